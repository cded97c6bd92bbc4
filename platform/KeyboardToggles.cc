/*
 * Stores the toggle keys in one small shared text file: readers take a shared lock, and the writer
 * takes an exclusive one while it reads the whole map, changes one key and rewrites the file. A
 * missing file or line reads as off.
 */
#include "platform/KeyboardToggles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "platform/PlatformRoot.h"
#include "platform/SmallFile.h"

namespace platform {
namespace {

bool IsToggleKey(int virtualKey) {
  return virtualKey == kVkCapital || virtualKey == kVkNumLock || virtualKey == kVkScroll;
}

std::string StatePath() {
  const std::string root = PlatformRoot();
  return root.empty() ? std::string() : root + "/keyboard-toggles";
}

// Skips lines without two integers or naming a key other than the three toggles; a later line for
// the same key wins, so "20 1" then "20 0" leaves Caps Lock off.
std::map<int, bool> Parse(const std::string& text) {
  std::map<int, bool> keys;
  for (const std::string& line : SplitLines(text)) {
    int key = 0;
    int on = 0;
    if (std::sscanf(line.c_str(), "%d %d", &key, &on) == 2 && IsToggleKey(key))
      keys[key] = on != 0;
  }
  return keys;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  // Reads by offset from the text's length, ignoring the file position; stops at end of file or on
  // an error.
  while ((n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > 4096)
      break;  // a few lines at most; anything longer is not ours
  }
  return text;
}

}  // namespace

int16_t GetKeyState(int virtualKey) {
  if (!IsToggleKey(virtualKey))
    return 0;
  const std::string path = StatePath();
  if (path.empty())
    return 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  flock(fd, LOCK_SH);
  const auto keys = Parse(ReadAll(fd));
  close(fd);
  const auto it = keys.find(virtualKey);
  return it != keys.end() && it->second ? 1 : 0;
}

bool SetKeyToggled(int virtualKey, bool on) {
  if (!IsToggleKey(virtualKey))
    return false;
  const std::string path = StatePath();
  if (path.empty())
    return false;
  // One file rewritten in place under an exclusive lock: readers hold a shared lock.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  // Holding the lock from read to rewrite keeps another writer's change from being lost.
  flock(fd, LOCK_EX);
  auto keys = Parse(ReadAll(fd));
  keys[virtualKey] = on;
  std::string text;
  for (const auto& [key, state] : keys)
    text += std::to_string(key) + " " + (state ? "1" : "0") + "\n";
  const bool written = ftruncate(fd, 0) == 0 &&
                       pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

}  // namespace platform
