#include "telemetry/Console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace Sarvon {
namespace {

struct SinkState {
  platform::Mutex mutex;
  ConsoleSink sink GUARDED_BY(mutex);
};

// Never destroyed: the library's threads may still print while the process exits.
SinkState& State() {
  static SinkState* state = new SinkState;
  return *state;
}

}  // namespace

void ConsolePrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line;
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    line.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(args);

  SinkState& state = State();
  platform::MutexLock lock(&state.mutex);
  if (state.sink) {
    state.sink(line);
    return;
  }
  // Flushed per line: the output often goes to a pipe, where it would otherwise sit in a buffer.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

ConsoleSink SetConsoleSink(ConsoleSink sink) {
  SinkState& state = State();
  platform::MutexLock lock(&state.mutex);
  ConsoleSink previous = std::move(state.sink);
  state.sink = std::move(sink);
  return previous;
}

}  // namespace Sarvon
