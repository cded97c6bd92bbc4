#include "tests/support/DisplayNumberLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace testing_support {
namespace {

constexpr char kFolder[] = "/tmp";

// A lock request on byte `number` (l_pid stays 0, as open file description locks want).
struct flock Byte(short type, int number) {
  struct flock byte {};
  byte.l_type = type;
  byte.l_whence = SEEK_SET;
  byte.l_start = number;
  byte.l_len = 1;
  return byte;
}

}  // namespace

DisplayNumberLock::~DisplayNumberLock() {
  Release();
}

bool DisplayNumberLock::Take(int from, int to) {
  Release();
  const int fd = open(kFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  // Between the look and the take no other taker may look: two takers that both saw the byte free
  // would both hold it.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return false;
    }
  }
  for (int n = from; n < to && number_ < 0; ++n) {
    // A write lock conflicts with any hold, so the kernel's answer names a holder or none.
    struct flock look = Byte(F_WRLCK, n);
    struct flock hold = Byte(F_RDLCK, n);
    if (fcntl(fd, F_OFD_GETLK, &look) == 0 && look.l_type == F_UNLCK &&
        fcntl(fd, F_OFD_SETLK, &hold) == 0)
      number_ = n;
  }
  flock(fd, LOCK_UN);
  if (number_ < 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void DisplayNumberLock::Release() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
  number_ = -1;
}

}  // namespace testing_support
