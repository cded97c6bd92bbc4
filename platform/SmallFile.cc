/*
 * Whole-file reads, atomic replacement by write-then-rename, line splitting and hexadecimal
 * encoding for small state files; ReplaceFile is the only function here that sets the last error.
 */
#include "platform/SmallFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/LastError.h"

namespace platform {

bool ReadSmallFile(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buf[4096];
  text->clear();
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    text->append(buf, static_cast<size_t>(n));
  close(fd);
  // n is 0 only at end of file; a read error gives false, leaving the bytes read so far in text.
  return n == 0;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(start, end - start));
    // Example: "a\n\nb" gives "a", "" and "b". "a\n" gives only "a", since start then equals the
    // size. An empty text gives no lines.
    start = end + 1;
  }
  return lines;
}

bool ReplaceFile(const std::string& path, const std::string& text) {
  // The temporary name carries the process id, so writers in different processes do not share one
  // temporary file.
  const std::string temp = path + ".tmp." + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // errno is saved before close, which may change it, so the error reported is the write's. A
  // short write also counts as a failure.
  const int writeError = errno;
  close(fd);
  // rename replaces path in one step. On any failure the temporary is removed and path keeps its
  // old text.
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    SetLastError(ErrorFromErrno(written ? errno : writeError));
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::string HexText(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool HexBytes(const std::string& text, std::string* bytes) {
  if (text.size() % 2 != 0)
    return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = text[j];
      value <<= 4;
      // Only lower-case digits are accepted, as HexText writes them. "0f" gives 15, while "0F"
      // fails and leaves the bytes decoded so far in bytes.
      if (c >= '0' && c <= '9')
        value |= c - '0';
      else if (c >= 'a' && c <= 'f')
        value |= c - 'a' + 10;
      else
        return false;
    }
    *bytes += static_cast<char>(value);
  }
  return true;
}

}  // namespace platform
