// Keeps Xlib from ending the process when the X server of a connection goes away. Xlib's own
// handler exits the process on a lost connection; a watched connection instead gets its flag set,
// the failing call returns, and its owner closes it and connects again later. Connections that
// are not watched keep the handler that was there before.
//
// Any thread; a connection is watched from after XOpenDisplay until before XCloseDisplay.
#pragma once

#include <atomic>

typedef struct _XDisplay Display;

namespace common {

void WatchXConnection(Display* display, std::atomic<bool>* lost);

// Ends the watch and closes the connection. A lost connection is not handed back to Xlib, whose
// close would wait for ever on the lock the failed call left held: only its socket is closed (the
// few bytes of its record stay).
void CloseXConnection(Display* display, bool lost);

}  // namespace common
