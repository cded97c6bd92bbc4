/*
 * Watches for listed programs on a thread of its own. Run reads processlist.cfg once and parses it
 * with ParseList. Then, every checkMs_, it looks each name up and passes whether any was found to
 * the callback. Start and Stop share stopping_ under lock_, and Stop's notify wakes the wait so
 * the thread ends without sitting out the interval.
 */
#include "server/core/ProcessMonitor.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/Log.h"
#include "common/Utility.h"
#include "platform/LastError.h"

namespace Sarvon {

std::vector<std::string> ProcessMonitor::ParseList(const std::string& text) {
  std::vector<std::string> names;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Strips the carriage return that CRLF files leave, so names are compared as written.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] == '!')
      continue;
    names.push_back(line);
  }
  return names;
}

void ProcessMonitor::Start() {
  platform::MutexLock hold(&lock_);
  if (thread_.joinable())
    return;
  stopping_ = false;
  thread_ = std::thread(&ProcessMonitor::Run, this);
}

void ProcessMonitor::Stop() {
  {
    platform::MutexLock hold(&lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joining from the monitor's own thread would deadlock, so a Stop made from inside the callback
  // skips the join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
    thread_.join();
}

void ProcessMonitor::Run() {
  const std::string path = GetModuleDirA() + "processlist.cfg";
  WriteLog(kLogGreen, "INFO", "3d process monitor cfg file : %s. ", path.c_str());
  // Read only: the monitor never writes the list.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    WriteLog(kLogGreen, "INFO", "3D process monitor can not find cfg file : %u. ",
             platform::ErrorFromErrno(errno));
    return;
  }
  std::stringstream text;
  text << file.rdbuf();
  std::vector<std::string> names = ParseList(text.str());
  printf("[Core]3d Process Check list: ");
  for (const std::string& name : names)
    printf("%s ", name.c_str());
  printf("\n");
  if (names.empty()) {
    WriteLog(kLogGreen, "INFO", "3d process monitor file list empty. ");
    return;
  }
  WriteLog(kLogGreen, "INFO", " start 3d process check. ");
  platform::MutexLock hold(&lock_);
  while (!stopping_) {
    // The lock is released while scanning and calling back, so Stop is not blocked behind them.
    hold.Unlock();
    bool running = false;
    for (const std::string& name : names) {
      // A FindProcess result of 0 counts as running, and the first match ends the scan.
      if (FindProcess(AnsiToWide(name)) == 0) {
        running = true;
        break;
      }
    }
    if (setCursorHidden_)
      setCursorHidden_(running);
    hold.Lock();
    hold.WaitFor(&wake_, std::chrono::milliseconds(checkMs_),
                 [this]() REQUIRES(lock_) { return stopping_; });
  }
}

}  // namespace Sarvon
