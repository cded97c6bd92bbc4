#include "telemetry/Console.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace Sarvon {
namespace {

// Never destroyed: the library's threads may still print while the process exits.
std::mutex& SinkMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

ConsoleSink& Sink() {
  static ConsoleSink* sink = new ConsoleSink;
  return *sink;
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

  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) {
    Sink()(line);
    return;
  }
  // Flushed per line: the output often goes to a pipe, where it would otherwise sit in a buffer.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

ConsoleSink SetConsoleSink(ConsoleSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  ConsoleSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

}  // namespace Sarvon
