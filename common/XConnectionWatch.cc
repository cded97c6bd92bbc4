#include "common/XConnectionWatch.h"

#include <X11/Xlib.h>

#include <map>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace common {
namespace {

struct Watches {
  platform::Mutex lock;
  std::map<Display*, std::atomic<bool>*> watched GUARDED_BY(lock);
  // The handler that was there before ours, given back at unload and called for connections
  // that are not ours.
  XIOErrorHandler previousHandler GUARDED_BY(lock) = nullptr;
  bool handlerSet GUARDED_BY(lock) = false;
};

// Made when the program or library holding this file is loaded, released when it is unloaded
// (ReleaseAtUnload). Not a static object: connections owned by other static objects are closed
// while the process exits, after this file's static objects would be gone but before the unload.
Watches* watches = new Watches;

// Returning lets Xlib go on to the connection's exit handler, which marks it lost.
int OnIoError(Display* display) {
  XIOErrorHandler previous = nullptr;
  {
    platform::MutexLock guard(&watches->lock);
    if (watches->watched.count(display) != 0)
      return 0;
    previous = watches->previousHandler;
  }
  return previous != nullptr ? previous(display) : 0;
}

// Runs at dlclose, or at the process's end after every static object. Xlib may stay loaded
// without this copy of the code, so it gets back the handler that was there before.
__attribute__((destructor)) void ReleaseAtUnload() {
  {
    platform::MutexLock guard(&watches->lock);
    if (watches->handlerSet) {
      const XIOErrorHandler current = XSetIOErrorHandler(watches->previousHandler);
      if (current != &OnIoError)
        XSetIOErrorHandler(current);  // someone else's since: theirs stays
    }
  }
  delete watches;
  watches = nullptr;
}

}  // namespace

void WatchXConnection(Display* display, std::atomic<bool>* lost) {
  platform::MutexLock guard(&watches->lock);
  if (watches->watched.empty()) {
    const XIOErrorHandler previous = XSetIOErrorHandler(&OnIoError);
    if (previous != &OnIoError)
      watches->previousHandler = previous;
    watches->handlerSet = true;
  }
  watches->watched[display] = lost;
  XSetIOErrorExitHandler(
      display,
      [](Display* lostDisplay, void* flag) {
        static_cast<std::atomic<bool>*>(flag)->store(true);
        // Runs on the thread whose call met the loss, holding the display lock that Xlib's error
        // path took for it and never gives back (an XLockDisplay of its own); only this thread
        // can release it. Every report takes it once more, so each is balanced here.
        XUnlockDisplay(lostDisplay);
      },
      lost);
}

void CloseXConnection(Display* display) {
  std::atomic<bool>* lost = nullptr;
  {
    platform::MutexLock guard(&watches->lock);
    auto it = watches->watched.find(display);
    if (it != watches->watched.end())
      lost = it->second;
  }
  // Still watched while it closes: the close of a lost connection meets the loss again.
  XCloseDisplay(display);
  platform::MutexLock guard(&watches->lock);
  // Another thread's connection may have been given the freed address and be watched already.
  auto it = watches->watched.find(display);
  if (it != watches->watched.end() && it->second == lost)
    watches->watched.erase(it);
}

}  // namespace common
