// Clang's thread-safety attributes, so that what a lock guards is stated in a form the compiler
// checks: a field says which lock guards it (GUARDED_BY), a function which locks it needs or must
// not hold (REQUIRES, EXCLUDES), a lock type what it is (CAPABILITY, SCOPED_CAPABILITY). The
// clang-tsa preset builds the tree with -Wthread-safety -Werror; other compilers see nothing.
// Locks from the standard library are not annotated here: guarded fields use platform::Mutex.
#pragma once

#if defined(__clang__)
#define TOLVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TOLVANE_THREAD_ANNOTATION(x)
#endif

// On a class: objects of it are locks (`name` is what diagnostics call them).
#define CAPABILITY(name) TOLVANE_THREAD_ANNOTATION(capability(name))
#define LOCKABLE CAPABILITY("mutex")
// On a class: an object of it holds a lock from its construction to its destruction.
#define SCOPED_CAPABILITY TOLVANE_THREAD_ANNOTATION(scoped_lockable)

// On a field: read and written only with the lock held (shared for reads of a shared lock).
#define GUARDED_BY(lock) TOLVANE_THREAD_ANNOTATION(guarded_by(lock))
// On a pointer field: what it points to is read and written only with the lock held.
#define PT_GUARDED_BY(lock) TOLVANE_THREAD_ANNOTATION(pt_guarded_by(lock))
// On a lock: the order in which it is taken relative to others.
#define ACQUIRED_BEFORE(...) TOLVANE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TOLVANE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On a function: the caller holds the locks (exclusively, or at least shared).
#define REQUIRES(...) TOLVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TOLVANE_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: it takes the locks and returns holding them; with no argument, `this`.
#define ACQUIRE(...) TOLVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TOLVANE_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// On a function: it releases locks the caller held.
#define RELEASE(...) TOLVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TOLVANE_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) TOLVANE_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// On a function: it takes the locks when it returns `result`.
#define TRY_ACQUIRE(...) TOLVANE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// On a function: the caller must not hold the locks (the function takes them itself).
#define EXCLUDES(...) TOLVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it returns only when the calling thread holds the lock.
#define ASSERT_CAPABILITY(lock) TOLVANE_THREAD_ANNOTATION(assert_capability(lock))
// On a function: it returns a reference to the lock.
#define RETURN_CAPABILITY(lock) TOLVANE_THREAD_ANNOTATION(lock_returned(lock))
// On a function: its body is not analysed (say why where it is used).
#define NO_THREAD_SAFETY_ANALYSIS TOLVANE_THREAD_ANNOTATION(no_thread_safety_analysis)
