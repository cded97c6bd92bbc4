// Threads of the library that were told to stop by their own code (a control released from
// inside one of its callbacks), or that were still inside a host callback when their control's
// release stopped waiting for them, and so could not be joined there. They are joined by the next
// control's start and, at the latest, when the library is unloaded: no thread of the library
// outlives its code.
#pragma once

#include <thread>

namespace Sarvon {

class ThreadReaper {
 public:
  // Takes a thread that is on its way out. Called on that thread, or by the owner that stopped
  // waiting for it.
  static void Adopt(std::thread thread);
  // Joins every adopted thread but the calling one. Called on any thread.
  static void JoinAll();
};

}  // namespace Sarvon
