// A second process for the platform tests. One command per run:
//   hold-mutex NAME          create the mutex, own it, print "held <wait result>", keep it until
//                            standard input closes
//   mutex-exists NAME        exit 0 when the mutex exists, 1 when not, 2 on another error
//   watch-event NAME N MS    open the event (it may not exist yet), then wait until it has been
//                            set N more times; print "sets <count seen>", exit 0 when N were seen
//   beat NAME                create a manual-reset event, print "made", set it once for every
//                            line on standard input until it closes
//   set-event NAME           open the event and set it once
//   addresses                print the adapter addresses, one "name address" line each
//   screen                   print the current display mode as "<width>x<height>@<hz>"
//   wait-stdin               do nothing until standard input closes
//   exit CODE                exit with that code
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/AdapterAddresses.h"
#include "platform/DisplaySettings.h"
#include "platform/LastError.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"

namespace {

void WaitForStdinClose() {
  char buf[64];
  while (read(0, buf, sizeof(buf)) > 0) {
  }
}

int HoldMutex(const std::string& name) {
  auto mutex = platform::NamedMutex::Create(name, false);
  if (!mutex)
    return 2;
  const uint32_t result = mutex->Wait(platform::kInfinite);
  std::printf("held %u\n", result);
  std::fflush(stdout);
  WaitForStdinClose();
  return 0;
}

int MutexExists(const std::string& name) {
  if (platform::NamedMutex::Open(name))
    return 0;
  return platform::GetLastError() == platform::kErrorFileNotFound ? 1 : 2;
}

int WatchEvent(const std::string& name, int sets, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_ptr<platform::NamedEvent> event;
  while (!(event = platform::NamedEvent::Open(name))) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::printf("no event %u\n", platform::GetLastError());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const uint64_t start = event->SetCount();  // before telling the test: later sets are counted
  std::printf("watching\n");
  std::fflush(stdout);
  uint64_t seen = start;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (seen - start >= static_cast<uint64_t>(sets) || left <= 0)
      break;
    event->WaitForSetCountAbove(seen, static_cast<uint32_t>(left), &seen);
  }
  std::printf("sets %llu\n", static_cast<unsigned long long>(seen - start));
  return seen - start >= static_cast<uint64_t>(sets) ? 0 : 1;
}

int Beat(const std::string& name) {
  auto event = platform::NamedEvent::Create(name, true, false);
  if (!event)
    return 2;
  std::printf("made\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) == 1) {
    if (c == '\n')
      event->Set();
  }
  return 0;
}

int SetEvent(const std::string& name) {
  auto event = platform::NamedEvent::Open(name);
  return event && event->Set() ? 0 : 1;
}

int Addresses() {
  std::vector<platform::AdapterAddress> list;
  if (!platform::ListAdapterIPv4Addresses(&list))
    return 2;
  for (const auto& a : list) {
    std::printf("%s %s\n", a.adapter.c_str(), platform::IPv4ToText(a.address).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const std::string name = argc > 2 ? argv[2] : "";
  if (command == "hold-mutex" && argc == 3)
    return HoldMutex(name);
  if (command == "mutex-exists" && argc == 3)
    return MutexExists(name);
  if (command == "watch-event" && argc == 5)
    return WatchEvent(name, std::atoi(argv[3]), std::atoi(argv[4]));
  if (command == "beat" && argc == 3)
    return Beat(name);
  if (command == "set-event" && argc == 3)
    return SetEvent(name);
  if (command == "addresses")
    return Addresses();
  if (command == "screen") {
    platform::DisplayMode mode;
    if (!platform::GetCurrentDisplayMode(&mode))
      return 2;
    std::printf("%ux%u@%u\n", mode.width, mode.height, mode.refreshHz);
    return 0;
  }
  if (command == "wait-stdin") {
    WaitForStdinClose();
    return 0;
  }
  if (command == "exit" && argc == 3)
    return std::atoi(argv[2]);
  std::fprintf(stderr, "unknown command\n");
  return 64;
}
