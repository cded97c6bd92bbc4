/*
 * Keeps the clipboard text in one file under the platform root. An open object owns the descriptor
 * and its exclusive flock for its lifetime. Empty and SetText act through that descriptor, while
 * ReadText reads the file by path without opening the clipboard.
 */
#include "platform/Clipboard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/LastError.h"
#include "platform/PlatformRoot.h"
#include "platform/SmallFile.h"

namespace platform {
namespace {

std::string ClipboardPath() {
  std::string root = PlatformRoot();
  return root.empty() ? std::string() : root + "/clipboard.txt";
}

}  // namespace

Clipboard::Clipboard() {
  std::string path = ClipboardPath();
  // Without a platform root the object stays closed (fd_ is -1), and no last error is set here.
  if (path.empty())
    return;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return;
  }
  // LOCK_NB makes a second opener fail at once rather than wait for the first to close.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    SetLastError(5);  // ERROR_ACCESS_DENIED: another holder has it open
    return;
  }
  fd_ = fd;
}

Clipboard::~Clipboard() {
  if (fd_ >= 0)
    close(fd_);  // also drops the lock
}

bool Clipboard::Empty() {
  // Emptying is truncation to zero bytes. A closed object reports 1418 instead of an errno.
  if (fd_ < 0 || ftruncate(fd_, 0) != 0) {
    SetLastError(fd_ < 0 ? 1418 : ErrorFromErrno(errno));  // 1418: clipboard not open
    return false;
  }
  return true;
}

bool Clipboard::SetText(const std::string& text) {
  if (!Empty())
    return false;
  size_t done = 0;
  while (done < text.size()) {
    // pwrite at the running offset resumes after a partial write. A return of 0 counts as failure,
    // so the loop cannot spin forever.
    ssize_t n = pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n <= 0) {
      SetLastError(ErrorFromErrno(errno));
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string Clipboard::ReadText() {
  std::string text;
  ReadSmallFile(ClipboardPath(), &text);  // no clipboard file reads as an empty clipboard
  return text;
}

}  // namespace platform
