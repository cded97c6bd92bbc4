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

// Closes the connection, lost or not, from any thread, and ends the watch. Xlib's path for a lost
// connection keeps the display locked for the thread whose call met the loss, so a close from
// another thread would wait for ever; the watch gives that lock back as soon as the loss is
// reported, and the close then frees all that Xlib holds for the connection.
void CloseXConnection(Display* display);

}  // namespace common
