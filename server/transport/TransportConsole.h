// Diagnostic lines of a channel: standard output unless a sink replaces it (tests collect the
// lines). Lines that a peer's traffic can cause at datagram rate go through a throttle of
// their own, so that a lossy link or a hostile peer cannot flood the console.
// Thread-safe.
#pragma once

#include <functional>
#include <string>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "server/transport/ConsoleThrottle.h"

namespace Sarvon {

class TransportConsole {
 public:
  using Sink = std::function<void(const std::string& line)>;

  void SetSink(Sink sink) EXCLUDES(lock_);

  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // At most one line a second through `throttle`, with the count of lines held back.
  void PrintLimited(ConsoleThrottle& throttle, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

 private:
  void Emit(const std::string& line) EXCLUDES(lock_);

  platform::Mutex lock_;
  Sink sink_ GUARDED_BY(lock_);
};

}  // namespace Sarvon
