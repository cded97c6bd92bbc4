// The process heap. On Windows every thread of a program allocates from the one process heap;
// glibc instead gives threads that allocate at the same time arenas of their own (up to eight per
// core), and each arena keeps the pages its freed blocks leave behind.
#pragma once

namespace platform {

// Lets all threads share at most two heap arenas, as the Windows process heap is shared. A
// program that serves client after client starts and ends a set of media threads for each one;
// with an arena for each of them its resident memory grows with every client by what the arenas
// keep. Call once at the program's start, before it starts other threads.
void ShareProcessHeap();

// Gives the pages that the heap holds free back to the system (HeapCompact on Windows), so that
// what a finished client's threads freed stops counting as resident. Any thread; it takes the
// heap's locks for a few milliseconds.
void CompactProcessHeap();

}  // namespace platform
