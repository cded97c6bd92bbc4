#include "platform/DebugOutput.h"

#include <mutex>
#include <utility>

namespace platform {
namespace {

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

DebugOutputSink& Sink() {
  static DebugOutputSink sink;
  return sink;
}

}  // namespace

void OutputDebugText(const std::string& text) {
  std::lock_guard<std::mutex> hold(SinkLock());
  if (Sink()) Sink()(text);
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  std::lock_guard<std::mutex> hold(SinkLock());
  DebugOutputSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

}  // namespace platform
