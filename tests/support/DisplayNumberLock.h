// A display number held for a test's X server, seen as held by every process that shares the
// machine's /tmp (where Xvfb keeps /tmp/.X<n>-lock and /tmp/.X11-unix/X<n>), whatever network or
// mount namespace it is in.
//
// The hold is a lock on byte <n> of the /tmp folder itself, taken on an open file description of
// its own (F_OFD_SETLK): it makes no file, and the kernel drops it when the object lets go or the
// last process with the description ends, killed or not, so a number is never left held. An open
// folder takes only read locks, which do not exclude one another: takers look for a hold and take
// theirs under an exclusive flock of /tmp, held just for that.
// Not for use from several threads at once.
#pragma once

namespace testing_support {

class DisplayNumberLock {
 public:
  // Holds no number.
  DisplayNumberLock() = default;
  ~DisplayNumberLock();
  DisplayNumberLock(const DisplayNumberLock&) = delete;
  DisplayNumberLock& operator=(const DisplayNumberLock&) = delete;

  // Lets go of any number held, then holds the lowest number in [from, to) that no one holds.
  // False when none is free or /tmp cannot be opened.
  bool Take(int from, int to);
  // Lets go of the number; nothing when none is held.
  void Release();

  bool held() const { return fd_ >= 0; }
  // The number held, -1 when none is.
  int number() const { return number_; }

 private:
  int fd_ = -1;  // the description that holds the number's byte
  int number_ = -1;
};

}  // namespace testing_support
