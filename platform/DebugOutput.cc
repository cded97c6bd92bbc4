#include "platform/DebugOutput.h"

#include <mutex>
#include <utility>

namespace platform {
namespace {

// Never destroyed: detached threads may still write log lines while the program exits.
std::mutex& SinkLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

DebugOutputSink& Sink() {
  static DebugOutputSink* sink = new DebugOutputSink;
  return *sink;
}

}  // namespace

void OutputDebugText(const std::string& text) {
  std::lock_guard<std::mutex> hold(SinkLock());
  if (Sink())
    Sink()(text);
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  std::lock_guard<std::mutex> hold(SinkLock());
  DebugOutputSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

}  // namespace platform
