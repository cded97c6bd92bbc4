// Thread message queues: the stand-in for PostThreadMessageW / GetMessageW / PeekMessageW.
//
// Every thread that asks for its id gets a queue first, so an id that has been handed out can
// always be posted to while its thread lives. A queue goes away with its thread (when its
// thread_local objects are destroyed); code that still runs on the thread after that, such as
// another thread_local's destructor or an exit handler on the main thread, finds no queue: posts
// to it fail with 1444 and its own GetMessage, GetMessageFor and PeekMessage return at once.
// Posting works only inside this process; nothing outside can reach a queue.
//
// Besides numbered messages a queue carries tasks: a task posted to a thread runs on that thread
// inside its GetMessage/GetMessageFor/PeekMessage, in posting order with the messages. This is how
// callbacks that arrive on foreign threads are moved onto the main thread.
//
// The queues are kept by the copy of this layer that the program links. A shared object that links
// its own copy sees the same thread ids but not the program's queues, so posting across that line
// fails with 1444; the libraries leave posting to the server's own code.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

using ThreadId = uint32_t;  // the kernel's thread id: never 0 for a real thread

struct ThreadMessage {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

// The quit message: GetMessage returns 0 when it takes one, as GetMessageW does.
constexpr uint32_t kWmQuit = 0x0012;
// The first message number free for a program's own use.
constexpr uint32_t kWmUser = 0x0400;

// The calling thread's id. Creates the thread's queue before returning, so no early post is lost.
ThreadId GetCurrentThreadId();

// Appends a message to the thread's queue. False with last error 1444 (ERROR_INVALID_THREAD_ID)
// when the thread has no queue (never created, or the thread has ended).
bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Appends a task to the thread's queue; it runs on that thread inside its GetMessage/PeekMessage.
// False with last error 1444 as for PostThreadMessage (the task is then destroyed unrun), and with
// last error 87 (ERROR_INVALID_PARAMETER) for an empty task.
bool PostThreadTask(ThreadId thread, std::function<void()> task);

// Posts kWmQuit with the exit code in wParam to the calling thread.
void PostQuitMessage(int exitCode);

// Waits for the next message of the calling thread, running posted tasks as they come.
// Returns 1 with a message, 0 with the quit message, -1 (last error 87) when msg is null and -1
// (last error 1444) when the thread's queue is gone.
int GetMessage(ThreadMessage* msg);

// As GetMessage, but waits at most timeoutMs (tasks that run count towards it). True with a message
// (including the quit message), false on time-out or when msg is null.
bool GetMessageFor(ThreadMessage* msg, uint32_t timeoutMs);

// Does not wait: runs the tasks queued ahead of the first message (all of them when there is no
// message), then gives that message and removes it when remove is true. False when no message.
bool PeekMessage(ThreadMessage* msg, bool remove);

}  // namespace platform
