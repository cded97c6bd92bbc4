#include "platform/DebugOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/LastError.h"
#include "platform/Mutex.h"
#include "platform/PlatformRoot.h"

namespace platform {
namespace {

// The process's sink. Never destroyed: detached threads may still write log lines while the
// program exits.
struct SinkState {
  Mutex lock;
  DebugOutputSink sink GUARDED_BY(lock);
};

SinkState& State() {
  static SinkState* state = new SinkState;
  return *state;
}

// Appends to the listener's file when it exists; never creates it.
void WriteToListener(const std::string& text) {
  const uint32_t error = GetLastError();  // as on Windows, debug output keeps the last error
  const std::string root = PlatformRoot();
  const int fd = root.empty() ? -1
                              : open((root + "/debug-output.log").c_str(),
                                     O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    std::string record = std::to_string(getpid()) + "\t" + text;
    if (record.back() != '\n')
      record += '\n';
    if (write(fd, record.data(), record.size()) < 0) {
      // A debugger that went away loses the text, as on Windows.
    }
    close(fd);
  }
  SetLastError(error);
}

}  // namespace

std::string DebugOutputListenerFile() {
  const std::string root = PlatformRoot();
  return root.empty() ? std::string() : root + "/debug-output.log";
}

void OutputDebugText(const std::string& text) {
  SinkState& state = State();
  MutexLock hold(&state.lock);
  if (state.sink) {
    state.sink(text);
  } else {
    WriteToListener(text);
  }
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  SinkState& state = State();
  MutexLock hold(&state.lock);
  DebugOutputSink previous = std::move(state.sink);
  state.sink = std::move(sink);
  return previous;
}

}  // namespace platform
