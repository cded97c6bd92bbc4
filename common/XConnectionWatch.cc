#include "common/XConnectionWatch.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace common {
namespace {

// Never destroyed: connections owned by other static objects are closed during the process's
// exit, possibly after this file's own objects would have gone.
std::mutex& lock = *new std::mutex;
std::map<Display*, std::atomic<bool>*>& watched = *new std::map<Display*, std::atomic<bool>*>;
XIOErrorHandler previousHandler = nullptr;

// Returning lets Xlib go on to the connection's exit handler, which marks it lost.
int OnIoError(Display* display) {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (watched.count(display) != 0)
      return 0;
  }
  return previousHandler != nullptr ? previousHandler(display) : 0;
}

}  // namespace

void WatchXConnection(Display* display, std::atomic<bool>* lost) {
  std::lock_guard<std::mutex> guard(lock);
  if (watched.empty()) {
    const XIOErrorHandler previous = XSetIOErrorHandler(&OnIoError);
    if (previous != &OnIoError)
      previousHandler = previous;
  }
  watched[display] = lost;
  XSetIOErrorExitHandler(
      display, [](Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); },
      lost);
}

void CloseXConnection(Display* display, bool lost) {
  if (lost) {
    close(ConnectionNumber(display));
  } else {
    XCloseDisplay(display);
  }
  std::lock_guard<std::mutex> guard(lock);
  watched.erase(display);
}

}  // namespace common
