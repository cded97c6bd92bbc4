/*
 * Reads and writes keys of an INI profile on disk, leaving the parsing and editing of its text to
 * IniText. A read loads the whole file on every call and falls back to the caller's value on any
 * failure. A write takes the "<path>.lock" lock, reads the current text, sets the key, and
 * replaces the file through a temporary file renamed over it, keeping the old permission bits.
 * Failures set the last error, mapping a missing file or folder to 3.
 */
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/IniText.h"
#include "platform/LastError.h"
#include "platform/TextConversion.h"

namespace platform {
namespace {

// Reads the whole file; false with errno set when it cannot be read (ENOENT when missing).
bool ReadWholeFile(const std::string& path, std::string* text, mode_t* mode) {
  // Non-blocking open so that a FIFO in the file's place cannot stall the caller.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return false;
  struct stat info {};
  const bool known = fstat(fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    // Only regular files are profiles: a folder, FIFO or device (which may never end) is not.
    const int saved = known ? EISDIR : errno;
    close(fd);
    errno = saved;
    return false;
  }
  // The permission bits, including setuid, setgid and sticky, are handed on so the replacement
  // file gets the same mode.
  if (mode)
    *mode = info.st_mode & 07777;
  text->clear();
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      const int saved = errno;
      close(fd);
      errno = saved;
      return false;
    }
    if (got == 0)
      break;
    text->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

// A write that returns 0 counts as a failure so the loop cannot spin without progress.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
      return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Examples: "a/b.ini" gives "a", "/b.ini" gives "/", and "b.ini" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes `text` to a temporary file beside `path` and renames it over `path`.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
  // mkostemp needs a writable NUL-terminated template ending in six 'X' characters, which it
  // replaces with a unique name in the same folder, so the rename stays within one file system.
  std::vector<char> name(path.begin(), path.end());
  const std::string suffix = ".XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    return false;
  // The mode is set before the text is written, and fsync runs before the rename, so the name
  // never points at a file that is incomplete or has the wrong mode.
  const bool written = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  const int saved = errno;
  if (close(fd) != 0 || !written || rename(name.data(), path.c_str()) != 0) {
    // When the text was written, the failure came from close or rename and errno still holds it;
    // otherwise the errno saved right after the write steps is reported.
    const int failure = written ? errno : saved;
    unlink(name.data());
    errno = failure;
    return false;
  }
  // Make the rename itself durable.
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

// Holds an exclusive lock on "<path>.lock" for the life of the object.
class WriteLock {
 public:
  // The lock lives on a file of its own because the profile is replaced by rename: a lock taken on
  // the profile would stay with its old inode.
  explicit WriteLock(const std::string& path)
      : fd_(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0)
      return;
    // An interrupted wait is retried; any other failure leaves the lock not held, with errno set
    // for the caller.
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~WriteLock() {
    if (fd_ >= 0)
      close(fd_);  // closing releases the lock
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A missing file or folder on the path maps to 3 (path not found); every other errno goes through
// ErrorFromErrno.
uint32_t WriteError(int errnum) {
  return errnum == ENOENT || errnum == ENOTDIR ? kErrorPathNotFound : ErrorFromErrno(errnum);
}

}  // namespace

IniFile::IniFile(const std::wstring& path) : path_(WideToUtf8(path)) {}

std::string IniFile::ReadString(const std::string& section,
                                const std::string& key,
                                const std::string& fallback) const {
  std::string text;
  if (!ReadWholeFile(path_, &text, nullptr))
    return fallback;
  std::string value;
  return IniText(std::move(text)).Find(section, key, &value) ? value : fallback;
}

int IniFile::ReadInt(const std::string& section, const std::string& key, int fallback) const {
  std::string text;
  if (!ReadWholeFile(path_, &text, nullptr))
    return fallback;
  std::string value;
  // Only an empty value falls back; a value such as "abc" is parsed and gives 0.
  if (!IniText(std::move(text)).Find(section, key, &value) || value.empty())
    return fallback;
  return ParseInt(value);
}

bool IniFile::WriteString(const std::string& section,
                          const std::string& key,
                          const std::string& value) const {
  // An empty path fails with 87 before any lock file is created.
  if (path_.empty() || !IniText::IsStorable(section, key, value)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // The lock is held across the read, the edit and the replace, so each writer starts from the
  // text the previous one left.
  WriteLock lock(path_);
  if (!lock.Held()) {
    SetLastError(WriteError(errno));
    return false;
  }
  std::string text;
  // A file that does not yet exist is created with mode 0644.
  mode_t mode = 0644;
  const bool existed = ReadWholeFile(path_, &text, &mode);
  // A missing file means an empty profile to create; any other read failure stops the write.
  if (!existed && errno != ENOENT) {
    SetLastError(WriteError(errno));
    return false;
  }
  IniText ini(text);
  ini.Set(section, key, value);
  // When the text is unchanged, the file is left as it is; a new file always differs, since Set
  // adds a line.
  if (existed && ini.Text() == text)
    return true;
  if (!ReplaceFile(path_, ini.Text(), mode)) {
    SetLastError(WriteError(errno));
    return false;
  }
  return true;
}

// Examples: " +7x" gives 7, "-12" gives 0, "" gives 0, and "4294967297" wraps to 1.
int IniFile::ParseInt(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
    ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-'))
    negative = text[at++] == '-';
  uint32_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + static_cast<uint32_t>(text[at] - '0');
  }
  // Negating in unsigned arithmetic, then casting to int32_t, gives two's-complement results, so a
  // wrapped value can land on either sign.
  const int32_t result = static_cast<int32_t>(negative ? 0u - value : value);
  return result < 0 ? 0 : result;
}

}  // namespace platform
