#include "common/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/Utility.h"
#include "platform/Console.h"
#include "platform/DebugOutput.h"
#include "platform/Mutex.h"

namespace Sarvon {
namespace {

// The buffers are static so a line allocates nothing. The lock is constant-initialised, so it
// works before and after every static object of the process.
platform::Mutex g_logLock;
std::string g_path GUARDED_BY(g_logLock);
char g_message[32768] GUARDED_BY(g_logLock);
char g_line[65536] GUARDED_BY(g_logLock);

std::tm LocalTime(long* milliseconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  if (milliseconds)
    *milliseconds = now.tv_nsec / 1000000;
  return local;
}

void AppendToFile(const char* bytes, size_t length) REQUIRES(g_logLock) {
  if (g_path.empty())
    return;
  std::FILE* file = std::fopen(g_path.c_str(), "ab");
  if (file == nullptr)
    return;  // no log folder: console and debugger only
  std::fwrite(bytes, 1, length, file);
  std::fclose(file);
}

}  // namespace

void InitLog() {
  std::tm local = LocalTime(nullptr);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d.%d.%d.%d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour);
  std::string path = GetModuleDirA() + "log/Tolvane." + stamp + ".log";
  platform::MutexLock hold(&g_logLock);
  g_path = path;
}

std::string LogFilePath() {
  platform::MutexLock hold(&g_logLock);
  return g_path;
}

void WriteLog(uint16_t colour, const char* level, const char* format, ...) {
  platform::MutexLock hold(&g_logLock);

  g_message[0] = '\0';
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_message, sizeof g_message, format, args);
    va_end(args);
  }

  long milliseconds = 0;
  std::tm local = LocalTime(&milliseconds);
  char time[128];
  std::snprintf(time, sizeof time, "%d-%d-%d %d:%d:%d.%ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);

  int built =
      std::snprintf(g_line, sizeof g_line, "[%s][%s]%s \r\n", time, level ? level : "", g_message);
  size_t length = built < 0 ? 0 : static_cast<size_t>(built);
  if (length >= sizeof g_line) {
    // Only an absurd level text gets here: keep the line's ending.
    length = sizeof g_line - 1;
    std::memcpy(&g_line[length - 3], " \r\n", 3);
  }

  platform::SetConsoleTextColour(colour);
  std::fwrite(g_line, 1, length, stdout);
  std::fflush(stdout);
  platform::SetConsoleTextColour(kLogWhite);
  platform::OutputDebugText(std::string(g_line, length));
  AppendToFile(g_line, length);
}

// Takes the lock and returns holding it, which the analysis cannot follow across the interface.
void FlushLog() NO_THREAD_SAFETY_ANALYSIS {
  g_logLock.Lock();  // never released: the process ends next
  std::fflush(stdout);
}

}  // namespace Sarvon
