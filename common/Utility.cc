#include "common/Utility.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "platform/Clock.h"
#include "platform/ProcessList.h"
#include "platform/ProgramFolder.h"
#include "platform/TextConversion.h"

namespace Sarvon {
namespace {

// Counts per second of the performance counter, read on the first StartTimer.
std::atomic<int64_t> g_frequency{0};

// The conversions take their input as a NUL-terminated text and give their result up to the
// first NUL: callers hand them C strings and store the result as one.
template <typename Text>
Text UpToNul(Text text) {
  size_t end = text.find(typename Text::value_type(0));
  if (end != Text::npos)
    text.resize(end);
  return text;
}

}  // namespace

void StartTimer(int64_t* stamp) {
  if (g_frequency.load(std::memory_order_relaxed) == 0) {
    g_frequency.store(platform::PerformanceFrequency(), std::memory_order_relaxed);
  }
  *stamp = platform::PerformanceCounter();
}

double ElapsedMs(int64_t stamp) {
  int64_t frequency = g_frequency.load(std::memory_order_relaxed);
  // A stamp that did not come from StartTimer still measures with the real frequency rather than
  // dividing by zero.
  if (frequency == 0)
    frequency = platform::PerformanceFrequency();
  return static_cast<double>(platform::PerformanceCounter() - stamp) / frequency * 1000.0;
}

std::vector<std::string> SplitString(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  if (text.empty() || separator.empty())
    return pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t found = text.find(separator, start);
    if (found == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  return pieces;
}

std::wstring Utf8ToWide(const std::string& text) {
  return UpToNul(platform::Utf8ToWide(UpToNul(text)));
}

std::wstring AnsiToWide(const std::string& text) {
  return UpToNul(platform::AnsiToWide(UpToNul(text)));
}

std::string WideToAnsi(const std::wstring& text) {
  return UpToNul(platform::WideToAnsi(UpToNul(text)));
}

std::string GetModuleDirA() {
  return platform::ProgramFolder();
}

std::wstring GetModuleDirW() {
  return platform::Utf8ToWide(platform::ProgramFolder());
}

int FindProcess(const std::wstring& imageName) {
  std::vector<platform::ProcessEntry> processes;
  if (!platform::ListProcesses(&processes))
    return -1;
  const std::string wanted = platform::WideToAnsi(imageName);
  for (const platform::ProcessEntry& process : processes) {
    if (process.imageName == wanted)
      return 0;
    // Spreads the scan over time so that the once-a-second checks do not load the processor.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 1;
}

std::string NowString() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace Sarvon
