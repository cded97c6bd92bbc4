// Interrupt levels, locks, dispatcher objects, pool, objects and handles, user memory.
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "model/ModelInternal.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace kmodel {
namespace {

// Interrupt level of the calling thread. Each thread starts at passive level, and only the Ke and
// Ex routines below change it.
thread_local KIRQL t_irql = PASSIVE_LEVEL;
// Process the calling thread acts for, set and restored by ProcessScope. Null means no user
// process, so handle lookups and user-mode copies fail.
thread_local Process* t_process = nullptr;

// Violations reported and not yet taken.
struct ViolationLog {
  platform::Mutex lock;
  std::vector<std::string> list GUARDED_BY(lock);
};
// This function-local static and the ones below are built on first use, so they exist whatever
// order other files' static initialisers run in.
ViolationLog& Violations() {
  static ViolationLog v;
  return v;
}

// The dispatcher lock and its condition: every waitable object's state changes under it. What
// it guards lies in the kernel's own structures (DISPATCHER_HEADER and those that embed it),
// which keep the kernel's layout and carry no annotation.
platform::Mutex& DispatcherMutex() {
  static platform::Mutex m;
  return m;
}
std::condition_variable& DispatcherCondition() {
  static std::condition_variable c;
  return c;
}

// Header.Type values the model gives its dispatcher objects; Signalled and Consume choose each
// object's behaviour from them.
enum : UCHAR {
  kEventNotification = 0,
  kEventSynchronization = 1,
  kSemaphoreType = 5,
  kTimerType = 8
};

struct PoolBlock {
  ULONG tag;
  size_t size;
  POOL_TYPE type;
};
// The blocks allocated and not freed, and the allocation a test has made fail.
struct Pool {
  platform::Mutex lock;
  // Keyed by block address so ExFreePoolWithTag can find the tag, size and type a block was
  // allocated with.
  std::map<void*, PoolBlock> blocks GUARDED_BY(lock);
  // failSkip counts the matching allocations still to succeed before one fails, and -1 means
  // disarmed. An empty failTag matches every tag.
  int failSkip GUARDED_BY(lock) = -1;
  std::string failTag GUARDED_BY(lock);
};
Pool& ThePool() {
  static Pool p;
  return p;
}

struct ObjectEntry {
  ObjectKind kind;
  // refs starts at 1 for the creator's reference; destroy runs when it reaches zero.
  long refs;
  std::function<void()> destroy;
};
struct ObjectTable {
  platform::Mutex lock;
  std::map<void*, ObjectEntry> entries GUARDED_BY(lock);
};
ObjectTable& Objects() {
  static ObjectTable t;
  return t;
}

ULONG g_major = 10;
ULONG g_minor = 0;

// Copies the tag's four bytes in memory order and adds a terminator, so a zero byte inside the tag
// ends the text early.
std::string TagText(ULONG tag) {
  char t[5];
  std::memcpy(t, &tag, 4);
  t[4] = 0;
  return t;
}

// Steady-clock time in 100 ns units. Timer due times use the same clock and units, so they compare
// with it directly.
int64_t NowHundredNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

// Gives each thread a distinct nonzero number (1, 2, 3, ...) on its first call. Lock words store
// it as the owner, so 0 stays the free value.
long ThreadToken() {
  static std::atomic<long> next{1};
  thread_local long token = next++;
  return token;
}

}  // namespace

// Prints at once and also queues the text for TakeViolations, so a test can assert on it.
void ReportViolation(const std::string& what) {
  std::fprintf(stderr, "kernel model: violation: %s\n", what.c_str());
  ViolationLog& log = Violations();
  platform::MutexLock lock(&log.lock);
  log.list.push_back(what);
}

std::vector<std::string> TakeViolations() {
  ViolationLog& log = Violations();
  platform::MutexLock lock(&log.lock);
  std::vector<std::string> out;
  // Swapping with an empty vector hands over the list and leaves the log empty, so each violation
  // is returned once.
  out.swap(log.list);
  return out;
}

void CheckIrql(KIRQL maxIrql, const char* what) {
  // Only a level above maxIrql is reported, and the caller still goes on.
  if (t_irql > maxIrql) {
    ReportViolation(std::string(what) + " at interrupt level " + std::to_string(t_irql));
  }
}

bool HoldsSpinLock(PKSPIN_LOCK lock) {
  // The lock word equals this thread's token only if this thread stored it, so a relaxed read is
  // enough.
  return __atomic_load_n(lock, __ATOMIC_RELAXED) == static_cast<ULONG_PTR>(ThreadToken());
}

std::map<std::string, size_t> OutstandingPool() {
  Pool& pool = ThePool();
  platform::MutexLock lock(&pool.lock);
  std::map<std::string, size_t> out;
  // Sums sizes per tag: two 16-byte blocks with the same tag show as 32 bytes.
  for (auto& [p, block] : pool.blocks)
    out[TagText(block.tag)] += block.size;
  return out;
}

void FailPoolAllocation(int skip, const std::string& tag) {
  Pool& pool = ThePool();
  platform::MutexLock lock(&pool.lock);
  pool.failSkip = skip;
  pool.failTag = tag;
}

size_t LiveObjects() {
  ObjectTable& objects = Objects();
  platform::MutexLock lock(&objects.lock);
  // Counts every registered object whose last reference is not yet gone, of any kind.
  return objects.entries.size();
}

void SetSystemVersion(ULONG major, ULONG minor) {
  g_major = major;
  g_minor = minor;
}

void RegisterObject(void* object, ObjectKind kind, std::function<void()> destroy) {
  ObjectTable& objects = Objects();
  platform::MutexLock lock(&objects.lock);
  // Assigning replaces any entry at the same address and resets its count to 1.
  objects.entries[object] = ObjectEntry{kind, 1, std::move(destroy)};
}

bool ObjectKindOf(void* object, ObjectKind* kind) {
  ObjectTable& objects = Objects();
  platform::MutexLock lock(&objects.lock);
  auto it = objects.entries.find(object);
  if (it == objects.entries.end())
    return false;
  *kind = it->second.kind;
  return true;
}

Process::Process(bool privileged) : privileged_(privileged) {}

Process::~Process() {
  // Drops the reference each open handle holds, iterating over a copy of the table.
  auto handles = handles_;
  for (auto& [h, entry] : handles)
    ObfDereferenceObject(entry.first);
}

HANDLE Process::CreateSemaphore(LONG initial, LONG limit, ACCESS_MASK access) {
  platform::MutexLock lock(&mutex_);
  auto* s = new KSEMAPHORE;
  KeInitializeSemaphore(s, initial, limit);
  RegisterObject(s, ObjectKind::kSemaphore, [s] { delete s; });
  // Handles start at 4 and step by 4, so the first two are 4 and 8. Closed handle values are not
  // reused.
  HANDLE h = reinterpret_cast<HANDLE>(nextHandle_);
  nextHandle_ += 4;
  // The handle owns the creation reference registered above; CloseHandle or the destructor drops
  // it.
  handles_[reinterpret_cast<uintptr_t>(h)] = {s, access};
  return h;
}

HANDLE Process::CreateEvent(bool manualReset, ACCESS_MASK access) {
  platform::MutexLock lock(&mutex_);
  auto* e = new KEVENT;
  KeInitializeEvent(e, manualReset ? NotificationEvent : SynchronizationEvent, FALSE);
  RegisterObject(e, ObjectKind::kEvent, [e] { delete e; });
  HANDLE h = reinterpret_cast<HANDLE>(nextHandle_);
  nextHandle_ += 4;
  handles_[reinterpret_cast<uintptr_t>(h)] = {e, access};
  return h;
}

void Process::CloseHandle(HANDLE handle) {
  void* object;
  {
    platform::MutexLock lock(&mutex_);
    auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == handles_.end())
      return;
    object = it->second.first;
    handles_.erase(it);
  }
  // The dereference runs after the process lock is released, so an object's destroy never runs
  // under it.
  ObfDereferenceObject(object);
}

void* Process::Object(HANDLE handle) {
  platform::MutexLock lock(&mutex_);
  auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
  // No reference is taken, so the pointer stays valid only while something else holds one.
  return it == handles_.end() ? nullptr : it->second.first;
}

bool Process::LookupHandle(HANDLE handle, void** object, ACCESS_MASK* access) {
  platform::MutexLock lock(&mutex_);
  auto it = handles_.find(reinterpret_cast<uintptr_t>(handle));
  if (it == handles_.end())
    return false;
  *object = it->second.first;
  *access = it->second.second;
  return true;
}

uint8_t* Process::AllocUser(size_t size, long faultAt) {
  platform::MutexLock lock(&mutex_);
  // A zero size still allocates one byte so the region has a distinct base; its recorded size
  // stays 0.
  Region r{std::make_unique<uint8_t[]>(size ? size : 1), size, faultAt};
  std::memset(r.bytes.get(), 0, size ? size : 1);
  uint8_t* p = r.bytes.get();
  regions_.push_back(std::move(r));
  return p;
}

bool Process::UserRange(const void* p, size_t len, size_t* faultOffset) {
  platform::MutexLock lock(&mutex_);
  auto a = reinterpret_cast<uintptr_t>(p);
  for (auto& r : regions_) {
    auto base = reinterpret_cast<uintptr_t>(r.bytes.get());
    // Skips regions that do not hold the whole range. The last test rejects a length whose end
    // wraps past the address space.
    if (a < base || a + len > base + r.size || a + len < a)
      continue;
    *faultOffset = len;
    if (r.faultAt >= 0) {
      uintptr_t f = base + static_cast<uintptr_t>(r.faultAt);
      if (f >= a && f < a + len)
        *faultOffset = f - a;
    }
    return true;
  }
  return false;
}

// Saves the previous process so scopes nest and the outer one returns when an inner scope ends.
ProcessScope::ProcessScope(Process* process) : previous_(t_process) {
  t_process = process;
}
ProcessScope::~ProcessScope() {
  t_process = previous_;
}
Process* CurrentProcess() {
  return t_process;
}

namespace {

// Called with the dispatcher lock held. A timer becomes signalled the first time it is checked at
// or after its due time, and DueTime 0 means not set.
bool Signalled(DISPATCHER_HEADER* h) {
  if (h->Type == kTimerType) {
    auto* t = reinterpret_cast<KTIMER*>(h);
    if (!h->SignalState && t->DueTime && NowHundredNs() >= t->DueTime)
      h->SignalState = 1;
  }
  return h->SignalState > 0;
}

// Notification events and timers stay signalled for every waiter. A synchronization event resets
// so only one waiter takes it, and a semaphore gives up one count.
void Consume(DISPATCHER_HEADER* h) {
  if (h->Type == kEventSynchronization)
    h->SignalState = 0;
  if (h->Type == kSemaphoreType)
    h->SignalState--;
}

// Number of threads inside Wait, counted from entry to return; BlockedKernelWaits reads it.
std::atomic<size_t> g_blocked{0};

// Waits on the dispatcher lock's condition and re-checks the object after each wake. Every
// signalling routine calls notify_all, so each waiter re-tests its own object. A zero timeout
// polls once. Returns true once the object was signalled and consumed.
bool Wait(DISPATCHER_HEADER* h, int64_t timeout100ns /* <0: forever */) {
  platform::MutexLock lock(&DispatcherMutex());
  struct Blocked {
    Blocked() { ++g_blocked; }
    ~Blocked() { --g_blocked; }
  } blocked;
  // timeout100ns is in 100 ns units, so 50000 puts the deadline 5 ms away.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(timeout100ns * 100);
  for (;;) {
    if (Signalled(h)) {
      Consume(h);
      return true;
    }
    if (timeout100ns == 0)
      return false;
    auto until = deadline;
    // Nothing notifies when a timer's due time passes, so a timer wait sleeps only until its due
    // time (or the deadline, if earlier) and then checks itself.
    if (h->Type == kTimerType) {
      auto* t = reinterpret_cast<KTIMER*>(h);
      // DueTime counts from the steady clock's epoch, as NowHundredNs does, so it converts
      // straight to a time point.
      auto due = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t->DueTime * 100));
      if (t->DueTime && (timeout100ns < 0 || due < until))
        until = due;
    }
    // Only an endless wait on a non-timer object sleeps without a limit. A timed wake returns
    // false only once the deadline itself has passed and the object is still unsignalled; an early
    // wake at a timer's due time loops back.
    if (timeout100ns < 0 && h->Type != kTimerType) {
      lock.Wait(&DispatcherCondition());
    } else if (lock.WaitUntil(&DispatcherCondition(), until) == std::cv_status::timeout &&
               timeout100ns > 0 && std::chrono::steady_clock::now() >= deadline && !Signalled(h)) {
      return false;
    }
  }
}

}  // namespace

size_t BlockedKernelWaits() {
  return g_blocked.load();
}

bool WaitObject(void* object, uint32_t timeoutMs) {
  // Milliseconds become 100 ns units, so 5 ms gives 50000.
  return Wait(static_cast<DISPATCHER_HEADER*>(object), int64_t(timeoutMs) * 10000);
}

}  // namespace kmodel

using kmodel::CheckIrql;
using kmodel::ReportViolation;

// Interrupt level and spin locks.

KIRQL KeGetCurrentIrql() {
  return kmodel::t_irql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  // A raise to a lower level is reported but still applied.
  if (newIrql < kmodel::t_irql)
    ReportViolation("KeRaiseIrql to a lower level");
  *oldIrql = kmodel::t_irql;
  kmodel::t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  // A lower to a higher level is reported but still applied.
  if (newIrql > kmodel::t_irql)
    ReportViolation("KeLowerIrql to a higher level");
  kmodel::t_irql = newIrql;
}

// Zero marks the lock free; a held lock stores its owner's token.
void KeInitializeSpinLock(PKSPIN_LOCK lock) {
  *lock = 0;
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
  CheckIrql(DISPATCH_LEVEL, "KeAcquireSpinLock");
  ULONG_PTR self = static_cast<ULONG_PTR>(kmodel::ThreadToken());
  // A second acquire by the holder would spin forever, so it is reported and the process stops.
  if (__atomic_load_n(lock, __ATOMIC_RELAXED) == self) {
    ReportViolation("spin lock acquired twice by one thread (deadlock)");
    std::abort();
  }
  *oldIrql = kmodel::t_irql;
  kmodel::t_irql = DISPATCH_LEVEL;
  for (;;) {
    ULONG_PTR expected = 0;
    // Compare-and-swap from 0 to this thread's token; acquire ordering makes the previous holder's
    // writes visible.
    if (__atomic_compare_exchange_n(lock, &expected, self, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED)) {
      return;
    }
    sched_yield();
  }
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
  // The release goes ahead even after a wrong owner is reported.
  if (__atomic_load_n(lock, __ATOMIC_RELAXED) != static_cast<ULONG_PTR>(kmodel::ThreadToken())) {
    ReportViolation("spin lock released by a thread that does not hold it");
  }
  // Release ordering publishes the writes made under the lock before the level is restored.
  __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
  kmodel::t_irql = newIrql;
}

// Fast mutexes: a lock word, the owner, and the level to return to.

void ExInitializeFastMutex(PFAST_MUTEX mutex) {
  // Zeroing leaves Count at 0, the free state.
  std::memset(mutex, 0, sizeof(*mutex));
}

void ExAcquireFastMutex(PFAST_MUTEX mutex) {
  // Acquiring is allowed up to APC level, and the holder then runs at APC level until it releases.
  CheckIrql(APC_LEVEL, "ExAcquireFastMutex");
  long self = kmodel::ThreadToken();
  if (__atomic_load_n(&mutex->Count, __ATOMIC_RELAXED) == self) {
    ReportViolation("fast mutex acquired twice by one thread (deadlock)");
    std::abort();
  }
  for (;;) {
    LONG expected = 0;
    if (__atomic_compare_exchange_n(&mutex->Count, &expected, static_cast<LONG>(self), false,
                                    __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
      break;
    }
    // Sleeps 50 microseconds between tries instead of spinning.
    usleep(50);
  }
  // The old level is stored in the mutex only once it is owned, so a waiter cannot overwrite it.
  mutex->OldIrql = kmodel::t_irql;
  kmodel::t_irql = APC_LEVEL;
}

void ExReleaseFastMutex(PFAST_MUTEX mutex) {
  if (__atomic_load_n(&mutex->Count, __ATOMIC_RELAXED) != kmodel::ThreadToken()) {
    ReportViolation("fast mutex released by a thread that does not hold it");
  }
  // OldIrql is read before the store that frees the mutex, since a new owner may overwrite it at
  // once.
  KIRQL old = static_cast<KIRQL>(mutex->OldIrql);
  __atomic_store_n(&mutex->Count, 0, __ATOMIC_RELEASE);
  kmodel::t_irql = old;
}

// Dispatcher objects.

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  // Any type other than NotificationEvent becomes a synchronization event.
  event->Header.Type =
      type == NotificationEvent ? kmodel::kEventNotification : kmodel::kEventSynchronization;
  event->Header.SignalState = state ? 1 : 0;
  event->Header.Model = nullptr;
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
  CheckIrql(DISPATCH_LEVEL, "KeSetEvent");
  platform::MutexLock lock(&kmodel::DispatcherMutex());
  // Returns the earlier state. notify_all wakes every waiter, and Consume decides whether one or
  // all take the signal.
  LONG old = event->Header.SignalState;
  event->Header.SignalState = 1;
  kmodel::DispatcherCondition().notify_all();
  return old;
}

void KeClearEvent(PRKEVENT event) {
  platform::MutexLock lock(&kmodel::DispatcherMutex());
  // Clearing needs no wake-up, as no wait completes on an unsignalled event.
  event->Header.SignalState = 0;
}

LONG KeResetEvent(PRKEVENT event) {
  platform::MutexLock lock(&kmodel::DispatcherMutex());
  LONG old = event->Header.SignalState;
  event->Header.SignalState = 0;
  return old;
}

LONG KeReadStateEvent(PRKEVENT event) {
  platform::MutexLock lock(&kmodel::DispatcherMutex());
  return event->Header.SignalState;
}

void KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit) {
  semaphore->Header.Type = kmodel::kSemaphoreType;
  semaphore->Header.SignalState = count;
  semaphore->Header.Model = nullptr;
  semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
  CheckIrql(DISPATCH_LEVEL, "KeReleaseSemaphore");
  platform::MutexLock lock(&kmodel::DispatcherMutex());
  LONG old = semaphore->Header.SignalState;
  // Compares without forming the sum. With old 3, limit 4 and adjustment 2, 3 > 2, so it is
  // reported and the count stays 3. A zero or negative adjustment is also reported.
  if (adjustment <= 0 || old > semaphore->Limit - adjustment) {
    // The kernel raises STATUS_SEMAPHORE_LIMIT_EXCEEDED here.
    ReportViolation("semaphore released past its limit");
    return old;
  }
  semaphore->Header.SignalState = old + adjustment;
  kmodel::DispatcherCondition().notify_all();
  return old;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore) {
  platform::MutexLock lock(&kmodel::DispatcherMutex());
  return semaphore->Header.SignalState;
}

void KeInitializeTimer(PKTIMER timer) {
  timer->Header.Type = kmodel::kTimerType;
  timer->Header.SignalState = 0;
  timer->DueTime = 0;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC) {
  platform::MutexLock lock(&kmodel::DispatcherMutex());
  // TRUE when a due time is set and the timer has not yet fired.
  BOOLEAN wasSet = timer->DueTime != 0 && !timer->Header.SignalState;
  int64_t now = kmodel::NowHundredNs();
  // A negative due time is relative, in 100 ns units, so -10000 is due 1 ms from now. Zero or
  // positive values make the timer due at once. The DPC argument is ignored.
  timer->DueTime = dueTime.QuadPart < 0 ? now - dueTime.QuadPart : now;
  timer->Header.SignalState = 0;
  return wasSet;
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
  platform::MutexLock lock(&kmodel::DispatcherMutex());
  BOOLEAN wasSet = timer->DueTime != 0 && !timer->Header.SignalState;
  // Only the due time is cleared; a timer that already fired stays signalled.
  timer->DueTime = 0;
  return wasSet;
}

NTSTATUS KeWaitForSingleObject(PVOID object,
                               KWAIT_REASON,
                               KPROCESSOR_MODE,
                               BOOLEAN,
                               PLARGE_INTEGER timeout) {
  // A zero timeout only polls, so it is allowed at any level; any other wait is checked against
  // APC level.
  if (!timeout || timeout->QuadPart != 0)
    CheckIrql(APC_LEVEL, "KeWaitForSingleObject");
  int64_t t = -1;
  // A negative timeout is relative and becomes a positive wait length. Zero or positive becomes 0,
  // a single poll, and null waits forever.
  if (timeout)
    t = timeout->QuadPart < 0 ? -timeout->QuadPart : 0;
  return kmodel::Wait(static_cast<DISPATCHER_HEADER*>(object), t) ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

// Pool.

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag) {
  // Paged pool is allowed up to APC level and other types up to dispatch level; a breach is
  // reported, not refused.
  if (type == PagedPool)
    CheckIrql(APC_LEVEL, "paged pool allocation");
  else
    CheckIrql(DISPATCH_LEVEL, "pool allocation");
  kmodel::Pool& pool = kmodel::ThePool();
  platform::MutexLock lock(&pool.lock);
  // Only allocations with a matching tag count down the skip. When it reaches 0 that allocation
  // fails and the trap disarms. For example, skip 2 lets two matching allocations through and
  // fails the third.
  if (pool.failSkip >= 0 && (pool.failTag.empty() || pool.failTag == kmodel::TagText(tag))) {
    if (pool.failSkip == 0) {
      pool.failSkip = -1;
      return nullptr;
    }
    --pool.failSkip;
  }
  // A zero size still gets a block, so it can be recorded and freed like any other.
  void* p = std::malloc(size ? size : 1);
  // Fresh pool is not zeroed: fill it so reads of unset bytes show up.
  std::memset(p, 0xA5, size);
  pool.blocks[p] = kmodel::PoolBlock{tag, size, type};
  return p;
}

void ExFreePoolWithTag(PVOID p, ULONG tag) {
  kmodel::Pool& pool = kmodel::ThePool();
  platform::MutexLock lock(&pool.lock);
  auto it = pool.blocks.find(p);
  if (it == pool.blocks.end()) {
    ReportViolation("freeing memory that is not pool");
    return;
  }
  // A zero tag, as ExFreePool passes, skips the tag check.
  if (tag && it->second.tag != tag)
    ReportViolation("pool freed with another tag");
  // The level check uses the pool type recorded at allocation.
  if (it->second.type == PagedPool)
    CheckIrql(APC_LEVEL, "freeing paged pool");
  else
    CheckIrql(DISPATCH_LEVEL, "freeing pool");
  std::free(p);
  pool.blocks.erase(it);
}

void ExFreePool(PVOID p) {
  ExFreePoolWithTag(p, 0);
}

void RtlFreeUnicodeString(PUNICODE_STRING string) {
  // The buffer must have come from pool. The string is left empty either way, so a second call
  // frees nothing.
  if (string->Buffer)
    ExFreePool(string->Buffer);
  string->Buffer = nullptr;
  string->Length = string->MaximumLength = 0;
}

// Objects and handles.

static kmodel::ObjectKind g_semaphoreKind = kmodel::ObjectKind::kSemaphore;
static kmodel::ObjectKind g_eventKind = kmodel::ObjectKind::kEvent;
// Each object type is a pointer to an ObjectKind value, which ObReferenceObjectByHandle reads back
// through the pointer it receives.
static POBJECT_TYPE g_semaphoreType = reinterpret_cast<POBJECT_TYPE>(&g_semaphoreKind);
static POBJECT_TYPE g_eventType = reinterpret_cast<POBJECT_TYPE>(&g_eventKind);
POBJECT_TYPE* ExSemaphoreObjectType = &g_semaphoreType;
POBJECT_TYPE* ExEventObjectType = &g_eventType;

NTSTATUS ObReferenceObjectByHandle(HANDLE handle,
                                   ACCESS_MASK access,
                                   POBJECT_TYPE type,
                                   KPROCESSOR_MODE mode,
                                   PVOID* object,
                                   POBJECT_HANDLE_INFORMATION) {
  CheckIrql(PASSIVE_LEVEL, "ObReferenceObjectByHandle");
  // The handle is looked up in the calling thread's current process; with none, every handle is
  // invalid.
  kmodel::Process* process = kmodel::t_process;
  void* o = nullptr;
  ACCESS_MASK granted = 0;
  if (!process || !process->LookupHandle(handle, &o, &granted))
    return STATUS_INVALID_HANDLE;
  kmodel::ObjectKind kind;
  // A handle whose object has already been destroyed counts as invalid.
  if (!kmodel::ObjectKindOf(o, &kind))
    return STATUS_INVALID_HANDLE;
  // A null type accepts any kind.
  if (type && kind != *reinterpret_cast<kmodel::ObjectKind*>(type)) {
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  // Rights are checked only for user-mode callers: granted 0x1 against a request for 0x3 is
  // denied.
  if (mode == UserMode && (granted & access) != access)
    return STATUS_ACCESS_DENIED;
  // The new reference belongs to the caller, who drops it with ObfDereferenceObject.
  ObfReferenceObject(o);
  *object = o;
  return STATUS_SUCCESS;
}

LONG_PTR ObfReferenceObject(PVOID object) {
  kmodel::ObjectTable& objects = kmodel::Objects();
  platform::MutexLock lock(&objects.lock);
  auto it = objects.entries.find(object);
  if (it == objects.entries.end()) {
    ReportViolation("reference to an object that does not exist");
    return 0;
  }
  return ++it->second.refs;
}

LONG_PTR ObfDereferenceObject(PVOID object) {
  std::function<void()> destroy;
  long refs;
  {
    kmodel::ObjectTable& objects = kmodel::Objects();
    platform::MutexLock lock(&objects.lock);
    auto it = objects.entries.find(object);
    if (it == objects.entries.end()) {
      ReportViolation("dereference of an object that does not exist");
      return 0;
    }
    // At zero the entry is removed and its destroy moved out, so destroy runs after the table lock
    // is released and may take that lock itself.
    refs = --it->second.refs;
    if (refs == 0) {
      destroy = std::move(it->second.destroy);
      objects.entries.erase(it);
    }
  }
  if (destroy)
    destroy();
  // Returns the remaining count, which is 0 after destruction.
  return refs;
}

BOOLEAN PsGetVersion(PULONG major, PULONG minor, PULONG build, PUNICODE_STRING) {
  // Null outputs are skipped, the build is a fixed number, and the result is FALSE in every case.
  if (major)
    *major = kmodel::g_major;
  if (minor)
    *minor = kmodel::g_minor;
  if (build)
    *build = 19045;
  return FALSE;
}

// The model's forms of the port routines that touch user memory and semaphores.

static NTSTATUS UserCopy(void* dst,
                         const void* src,
                         SIZE_T len,
                         KPROCESSOR_MODE mode,
                         bool toUser) {
  // Kernel-mode callers and zero lengths copy without checks; memmove allows overlapping buffers.
  if (mode == KernelMode || len == 0) {
    if (len)
      std::memmove(dst, src, len);
    return STATUS_SUCCESS;
  }
  CheckIrql(APC_LEVEL, "user memory access");
  kmodel::Process* process = kmodel::t_process;
  // Only the user-side pointer is checked against the process's regions.
  const void* user = toUser ? dst : src;
  size_t fault = 0;
  if (!process || !process->UserRange(user, len, &fault))
    return STATUS_ACCESS_VIOLATION;
  // Copies the bytes before the fault byte, then fails if the fault was reached. An 8-byte copy
  // with a fault 6 bytes in copies 6 and returns an access violation.
  if (fault)
    std::memmove(dst, src, fault);
  return fault == len ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

NTSTATUS KpCopyFromUser(void* dst, const void* src, SIZE_T len, KPROCESSOR_MODE mode) {
  return UserCopy(dst, src, len, mode, false);
}

NTSTATUS KpCopyToUser(void* dst, const void* src, SIZE_T len, KPROCESSOR_MODE mode) {
  return UserCopy(dst, src, len, mode, true);
}

BOOLEAN KpReleaseSemaphoreBounded(PKSEMAPHORE semaphore) {
  platform::MutexLock lock(&kmodel::DispatcherMutex());
  // Unlike KeReleaseSemaphore, reaching the limit is no violation here: it returns FALSE and
  // leaves the count unchanged.
  if (semaphore->Header.SignalState >= semaphore->Limit)
    return FALSE;
  semaphore->Header.SignalState++;
  kmodel::DispatcherCondition().notify_all();
  return TRUE;
}
