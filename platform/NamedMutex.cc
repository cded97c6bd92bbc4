#include "platform/NamedMutex.h"

#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/LastError.h"

namespace platform {
namespace {

constexpr uint32_t kErrorNotOwner = 288;  // ERROR_NOT_OWNER

using Clock = std::chrono::steady_clock;

constexpr size_t kMapSize = 4096;

}  // namespace

// The state file, mapped by every handle. The owner puts its pid in the mark when it takes the
// file lock and clears it when it releases: a pid left behind means the previous owner died
// holding the mutex. Kept in shared memory, so that taking and releasing cost no file write.
struct NamedMutex::Shared {
  std::atomic<uint32_t> ownerMark;
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the mark is a plain word in the shared file");

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, bool initialOwner) {
  bool existed = false;
  bool owned = false;
  // A new mutex is taken while its namespace is still closed to others, so that no process that
  // opens it at once can own it first.
  auto prepare = [initialOwner, &owned](int fd) {
    // Whatever a dead mutex left in the file is replaced by a clear mark.
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, kMapSize) != 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    if (initialOwner && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      const uint32_t mark = static_cast<uint32_t>(getpid());
      if (pwrite(fd, &mark, sizeof mark, 0) != static_cast<ssize_t>(sizeof mark)) {
        SetLastError(ErrorFromErrno(errno));
        flock(fd, LOCK_UN);
        return false;
      }
      owned = true;
    }
    return true;
  };
  auto object = NamedObject::Create(name, NamedObject::Kind::kMutex, prepare, &existed);
  if (!object)
    return nullptr;
  // On failure the object's files close with it, and with them a lock taken above.
  auto mutex = Map(std::move(object));
  if (!mutex)
    return nullptr;
  if (owned) {
    // Not shared with any thread yet; the lock only keeps the analysis simple.
    MutexLock hold(&mutex->lock_);
    mutex->claimed_ = true;
    mutex->owner_ = std::this_thread::get_id();
    mutex->depth_ = 1;
  }
  SetLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
  return mutex;
}

std::unique_ptr<NamedMutex> NamedMutex::Open(const std::string& name) {
  auto object = NamedObject::Open(name, NamedObject::Kind::kMutex);
  if (!object)
    return nullptr;
  return Map(std::move(object));
}

std::unique_ptr<NamedMutex> NamedMutex::Map(std::unique_ptr<NamedObject> object) {
  struct stat st;
  if (fstat(object->stateFd(), &st) != 0 || st.st_size < static_cast<off_t>(kMapSize)) {
    SetLastError(kErrorInvalidHandle);  // not a mutex's state: never map past the file's end
    return nullptr;
  }
  void* map = mmap(nullptr, kMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, object->stateFd(), 0);
  if (map == MAP_FAILED) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(object), static_cast<Shared*>(map)));
}

NamedMutex::~NamedMutex() {
  {
    MutexLock hold(&lock_);
    // Closing while owning: the mark stays, so the next owner learns it was abandoned.
    if (claimed_ && depth_ > 0)
      flock(object_->stateFd(), LOCK_UN);
  }
  munmap(shared_, kMapSize);
}

uint32_t NamedMutex::Wait(uint32_t timeoutMs) {
  const auto self = std::this_thread::get_id();
  const bool bounded = timeoutMs != kInfinite;
  const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  {
    MutexLock hold(&lock_);
    if (claimed_ && owner_ == self && depth_ > 0) {
      ++depth_;
      return kWaitObject0;
    }
    auto free = [this]() REQUIRES(lock_) { return !claimed_; };
    if (!bounded) {
      hold.Wait(&released_, free);
    } else if (!hold.WaitUntil(&released_, deadline, free)) {
      return kWaitTimeout;
    }
    claimed_ = true;
    owner_ = self;
    depth_ = 0;
  }
  uint32_t remaining = kInfinite;
  if (bounded) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    remaining = left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
  }
  const uint32_t result = LockFile(remaining);
  MutexLock hold(&lock_);
  if (result == kWaitObject0 || result == kWaitAbandoned) {
    depth_ = 1;
  } else {
    claimed_ = false;
    released_.notify_one();
  }
  return result;
}

uint32_t NamedMutex::LockFile(uint32_t timeoutMs) {
  const int fd = object_->stateFd();
  if (timeoutMs == kInfinite) {
    int rc;
    do {
      rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      SetLastError(ErrorFromErrno(errno));
      return kWaitFailed;
    }
  } else {
    // flock has no time-out: try, then look again in short steps until the deadline.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto pause = std::chrono::microseconds(200);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        SetLastError(ErrorFromErrno(errno));
        return kWaitFailed;
      }
      const auto now = Clock::now();
      if (now >= deadline)
        return kWaitTimeout;
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
  }
  const bool abandoned = shared_->ownerMark.exchange(static_cast<uint32_t>(getpid())) != 0;
  return abandoned ? kWaitAbandoned : kWaitObject0;
}

bool NamedMutex::Release() {
  MutexLock hold(&lock_);
  if (!claimed_ || owner_ != std::this_thread::get_id() || depth_ == 0) {
    SetLastError(kErrorNotOwner);
    return false;
  }
  if (--depth_ > 0)
    return true;
  shared_->ownerMark.store(0);
  flock(object_->stateFd(), LOCK_UN);
  claimed_ = false;
  released_.notify_one();
  return true;
}

}  // namespace platform
