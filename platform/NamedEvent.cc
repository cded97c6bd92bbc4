/*
 * Implements a cross-process event on the state file of a NamedObject. Create initialises that
 * file only when the object is new, and both Create and Open go through Map, which checks the
 * file's size and magic and keeps the mapping for the handle's life. Set raises the flag, counts
 * the set and bumps the sequence word, then wakes every futex sleeper. Wait and
 * WaitForSetCountAbove read the sequence before checking their condition and sleep only while it
 * is unchanged, so a set landing between the check and the sleep cannot be missed.
 */
#include "platform/NamedEvent.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>

#include "platform/LastError.h"

namespace platform {

// The mapped state, shared by every process with a handle. The sequence word changes at every
// set; waiters sleep on it with a futex (a shared one, since the mapping is a file).
struct NamedEvent::Shared {
  // Written last by Create's prepare step, so Map accepts only a file whose other fields are
  // already initialised.
  std::atomic<uint32_t> magic;
  std::atomic<uint32_t> manualReset;
  // 0 or 1; auto-reset waiters take it with a compare-exchange from 1 to 0, so only one of them
  // wins each set.
  std::atomic<uint32_t> signalled;
  // Only compared for change, so wrapping past 2^32 does no harm.
  std::atomic<uint32_t> sequence;
  std::atomic<uint64_t> setCount;
};

namespace {

constexpr uint32_t kMagic = 0x544E5645;  // "EVNT"
constexpr size_t kMapSize = 4096;

// The futex call works on a raw 32-bit word, so the atomic must be exactly that word.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex word must be plain");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "shared counters must be lock-free");

using Clock = std::chrono::steady_clock;

void WakeAll(std::atomic<uint32_t>* word) {
  // INT_MAX wakes every sleeper; auto-reset waiters then race on the compare-exchange and the
  // losers sleep again.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps while *word == seen, at most until the deadline (none when bounded is false).
// False once the deadline has passed.
bool SleepWhile(std::atomic<uint32_t>* word,
                uint32_t seen,
                bool bounded,
                Clock::time_point deadline) {
  struct timespec ts;
  struct timespec* timeout = nullptr;
  if (bounded) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
      return false;
    // FUTEX_WAIT takes a relative timeout: 1.5 s left gives ns 1500000000, so tv_sec 1 and tv_nsec
    // 500000000.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    timeout = &ts;
  }
  // When the word no longer equals seen, the kernel returns at once instead of sleeping.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, seen, timeout, nullptr, 0);
  return true;  // woken, changed already, interrupted or timed out: the caller looks again
}

}  // namespace

std::unique_ptr<NamedEvent> NamedEvent::Create(const std::string& name,
                                               bool manualReset,
                                               bool initialState) {
  bool existed = false;
  auto prepare = [manualReset, initialState](int fd) {
    // A new event: whatever a dead one left in the file is replaced.
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, kMapSize) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    void* map = mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    auto* shared = static_cast<Shared*>(map);
    shared->manualReset.store(manualReset ? 1 : 0);
    shared->signalled.store(initialState ? 1 : 0);
    shared->sequence.store(0);
    shared->setCount.store(0);
    shared->magic.store(kMagic);
    // The mapping here serves only initialisation; Map maps the file again for the handle.
    munmap(map, kMapSize);
    return true;
  };
  auto object = NamedObject::Create(name, NamedObject::Kind::kEvent, prepare, &existed);
  if (!object)
    return nullptr;
  auto event = Map(std::move(object));
  // Set only after Map succeeds, so a failure keeps the error Map recorded.
  if (event)
    SetLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
  return event;
}

std::unique_ptr<NamedEvent> NamedEvent::Open(const std::string& name) {
  auto object = NamedObject::Open(name, NamedObject::Kind::kEvent);
  if (!object)
    return nullptr;
  return Map(std::move(object));
}

std::unique_ptr<NamedEvent> NamedEvent::Map(std::unique_ptr<NamedObject> object) {
  struct stat st;
  if (fstat(object->stateFd(), &st) != 0 || st.st_size < static_cast<off_t>(kMapSize)) {
    SetLastError(kErrorInvalidHandle);  // not an event's state: never map past the file's end
    return nullptr;
  }
  void* map = mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, object->stateFd(), 0);
  if (map == MAP_FAILED) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  auto* shared = static_cast<Shared*>(map);
  if (shared->magic.load() != kMagic) {
    munmap(map, kMapSize);
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(object), shared));
}

NamedEvent::~NamedEvent() {
  munmap(shared_, kMapSize);
}

bool NamedEvent::Set() {
  // Flag and count are stored before the sequence moves, so a waiter woken by the new sequence
  // already sees both.
  shared_->signalled.store(1);
  shared_->setCount.fetch_add(1);
  shared_->sequence.fetch_add(1);
  WakeAll(&shared_->sequence);
  return true;
}

bool NamedEvent::Reset() {
  shared_->signalled.store(0);
  return true;
}

uint32_t NamedEvent::Wait(uint32_t timeoutMs) {
  const bool bounded = timeoutMs != kInfinite;
  // With kInfinite the deadline is never read; adding 0 avoids a huge duration.
  const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  // Read once per call, since it is fixed when the event is created.
  const bool manual = shared_->manualReset.load() != 0;
  for (;;) {
    const uint32_t seen = shared_->sequence.load();
    if (manual) {
      if (shared_->signalled.load() != 0)
        return kWaitObject0;
    } else {
      uint32_t expected = 1;
      if (shared_->signalled.compare_exchange_strong(expected, 0))
        return kWaitObject0;
    }
    // Every early return from the sleep loops back to check again; only a passed deadline ends in
    // kWaitTimeout, so timeoutMs 0 checks once and returns.
    if (!SleepWhile(&shared_->sequence, seen, bounded, deadline))
      return kWaitTimeout;
  }
}

bool NamedEvent::IsSet() const {
  return shared_->signalled.load() != 0;
}

uint64_t NamedEvent::SetCount() const {
  return shared_->setCount.load();
}

bool NamedEvent::WaitForSetCountAbove(uint64_t count, uint32_t timeoutMs, uint64_t* now) {
  const bool bounded = timeoutMs != kInfinite;
  const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  for (;;) {
    const uint32_t seen = shared_->sequence.load();
    const uint64_t current = shared_->setCount.load();
    // Written on every pass, so after a timeout *now holds the last count seen.
    if (now != nullptr)
      *now = current;
    if (current > count)
      return true;
    if (!SleepWhile(&shared_->sequence, seen, bounded, deadline))
      return false;
  }
}

}  // namespace platform
