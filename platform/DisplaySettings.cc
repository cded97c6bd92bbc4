/*
 * Keeps the offered display modes and the current mode in a small text file under the platform
 * root, reading it afresh on every call. ReadDisplayState turns the file, or its absence, into a
 * state whose mode list is never empty and always holds the current mode. The enumeration and
 * screen-size calls answer from that state. ChangeDisplayMode takes an exclusive file lock and
 * picks an offered mode with Choose. It rewrites the file through a temporary file and a rename,
 * and only when the chosen mode differs from the current one.
 */
#include "platform/DisplaySettings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/LastError.h"
#include "platform/PlatformRoot.h"
#include "platform/SmallFile.h"

namespace platform {
namespace {

constexpr char kFileName[] = "display.cfg";
constexpr DisplayMode kDefaultMode{1920, 1080, 60, 32};
constexpr DisplayMode kDefaultModes[] = {
    {640, 480, 60, 32},   {800, 600, 60, 32},  {1024, 768, 60, 32}, {1280, 720, 60, 32},
    {1280, 1024, 60, 32}, {1366, 768, 60, 32}, {1600, 900, 60, 32}, {1920, 1080, 60, 32},
};

// Width and height must be 1 to 65535, the rate 1 to 1000, and the depth 8, 16, 24 or 32; zero
// values, which pass ParseMode's range check, are rejected here.
bool Plausible(const DisplayMode& m) {
  return m.width > 0 && m.width <= 65535 && m.height > 0 && m.height <= 65535 && m.refreshHz > 0 &&
         m.refreshHz <= 1000 &&
         (m.bitsPerPixel == 8 || m.bitsPerPixel == 16 || m.bitsPerPixel == 24 ||
          m.bitsPerPixel == 32);
}

// "<width> <height> <hz> [<bits>]" with nothing after it.
bool ParseMode(std::istringstream& in, DisplayMode* mode) {
  // Values are read as signed 64-bit, so negative or huge numbers fail the range check instead of
  // wrapping; for example, "1024 768 60" with no depth takes 32.
  long long w = -1, h = -1, hz = -1, bits = 32;
  if (!(in >> w >> h >> hz))
    return false;
  if (!(in >> bits)) {
    // Reaching the end means the depth was left out; any other failure, such as a word where the
    // depth goes, rejects the line.
    if (!in.eof())
      return false;
    bits = 32;
  }
  std::string rest;
  // Anything after the last number rejects the line.
  if (in >> rest)
    return false;
  if (w < 0 || h < 0 || hz < 0 || bits < 0 || w > 65535 || h > 65535 || hz > 1000 || bits > 32) {
    return false;
  }
  *mode = DisplayMode{static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(hz),
                      static_cast<uint32_t>(bits)};
  return Plausible(*mode);
}

std::string StatePath() {
  const std::string root = PlatformRoot();
  return root.empty() ? std::string() : root + "/" + kFileName;
}

bool Offered(const DisplayState& state, const DisplayMode& m) {
  for (const DisplayMode& offered : state.modes) {
    if (offered == m)
      return true;
  }
  return false;
}

// The best offered mode of that size: the wanted rate and depth when offered, else the highest.
bool Choose(const DisplayState& state, const DisplayModeRequest& r, DisplayMode* out) {
  const DisplayMode& cur = state.current;
  // Fields the request leaves out take the current mode's values. For example, asking only for
  // 1280x720 while the current mode runs at 60 Hz and 32 bits wants that rate and depth.
  const uint32_t w = (r.fields & kDmPelsWidth) ? r.width : cur.width;
  const uint32_t h = (r.fields & kDmPelsHeight) ? r.height : cur.height;
  const bool hzFixed = (r.fields & kDmDisplayFrequency) != 0;
  const bool bitsFixed = (r.fields & kDmBitsPerPel) != 0;
  const uint32_t hz = hzFixed ? r.refreshHz : cur.refreshHz;
  const uint32_t bits = bitsFixed ? r.bitsPerPixel : cur.bitsPerPixel;
  bool found = false;
  int bestScore = -1;
  for (const DisplayMode& m : state.modes) {
    if (m.width != w || m.height != h)
      continue;
    if (hzFixed && m.refreshHz != hz)
      continue;
    if (bitsFixed && m.bitsPerPixel != bits)
      continue;
    // Keeping the current rate and depth first, then higher ones.
    const int score = (m.bitsPerPixel == bits ? 2 : 0) + (m.refreshHz == hz ? 1 : 0);
    if (!found || score > bestScore ||
        (score == bestScore &&
         (m.bitsPerPixel > out->bitsPerPixel ||
          (m.bitsPerPixel == out->bitsPerPixel && m.refreshHz > out->refreshHz)))) {
      *out = m;
      bestScore = score;
      found = true;
    }
  }
  return found;
}

// The state file's text, at most its first 64 KiB (a display file is a few lines). Only a
// regular file is read, and it is opened without waiting, so a FIFO or a device put in its place
// cannot stall the caller: anything else reads as no file.
void ReadStateText(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    char buf[65536];
    size_t got = 0;
    while (got < sizeof(buf)) {
      const ssize_t n = read(fd, buf + got, sizeof(buf) - got);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      got += static_cast<size_t>(n);
    }
    // A file longer than 64 KiB is cut at that size, and a read error keeps whatever was read
    // before it.
    text->assign(buf, got);
  }
  close(fd);
}

bool WriteState(const std::string& path, const DisplayState& state) {
  // Writing beside the file and renaming over it means a reader sees either the whole old file or
  // the whole new one.
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << FormatDisplayState(state);
    // The stream closes at the end of its block, so the file is complete before the rename.
    if (!out.flush())
      return false;
  }
  return rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

bool operator==(const DisplayMode& a, const DisplayMode& b) {
  return a.width == b.width && a.height == b.height && a.refreshHz == b.refreshHz &&
         a.bitsPerPixel == b.bitsPerPixel;
}

DisplayState ParseDisplayState(const std::string& text) {
  DisplayState state;
  bool haveCurrent = false;
  // Unknown words, '#' comments, blank lines and malformed mode lines are skipped rather than
  // failing the parse. A repeated mode is kept once, and the last good current line wins.
  for (std::string line : SplitLines(text)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#')
      continue;
    DisplayMode mode;
    if (word == "mode" && ParseMode(in, &mode)) {
      if (!Offered(state, mode))
        state.modes.push_back(mode);
    } else if (word == "current" && ParseMode(in, &mode)) {
      state.current = mode;
      haveCurrent = true;
    }
  }
  // With no usable mode line the built-in list is used; a current line from the file still counts,
  // and the check below adds it when it is not among the built-ins.
  if (state.modes.empty()) {
    state.modes.assign(std::begin(kDefaultModes), std::end(kDefaultModes));
    if (!haveCurrent)
      state.current = kDefaultMode;
  } else if (!haveCurrent) {
    // Without a current line, 1920x1080 at 60 Hz and 32 bits is used when offered, otherwise the
    // file's first mode.
    state.current = Offered(state, kDefaultMode) ? kDefaultMode : state.modes.front();
  }
  if (!Offered(state, state.current))
    state.modes.push_back(state.current);
  return state;
}

std::string FormatDisplayState(const DisplayState& state) {
  std::string text;
  char line[96];
  const DisplayMode& c = state.current;
  // The current line is written first; the parser takes lines in any order, so text from a parsed
  // state reads back as the same state.
  std::snprintf(line, sizeof(line), "current %u %u %u %u\n", c.width, c.height, c.refreshHz,
                c.bitsPerPixel);
  text += line;
  for (const DisplayMode& m : state.modes) {
    std::snprintf(line, sizeof(line), "mode %u %u %u %u\n", m.width, m.height, m.refreshHz,
                  m.bitsPerPixel);
    text += line;
  }
  return text;
}

DisplayState ReadDisplayState() {
  const std::string path = StatePath();
  std::string text;
  // With no platform root, the empty text yields the built-in modes.
  if (!path.empty())
    ReadStateText(path, &text);
  return ParseDisplayState(text);
}

bool EnumDisplayMode(uint32_t index, DisplayMode* mode) {
  const DisplayState state = ReadDisplayState();
  // Each call reads the file again, so indices follow the file as it stands at that call.
  if (index >= state.modes.size()) {
    SetLastError(kErrorNoMoreItems);
    return false;
  }
  *mode = state.modes[index];
  return true;
}

bool GetCurrentDisplayMode(DisplayMode* mode) {
  *mode = ReadDisplayState().current;
  return true;
}

int GetScreenWidth() {
  return static_cast<int>(ReadDisplayState().current.width);
}

int GetScreenHeight() {
  return static_cast<int>(ReadDisplayState().current.height);
}

int32_t ChangeDisplayMode(const DisplayModeRequest& request) {
  // A request naming none of the four fields is a bad parameter before any file is touched.
  if ((request.fields & (kDmPelsWidth | kDmPelsHeight | kDmDisplayFrequency | kDmBitsPerPel)) ==
      0) {
    return kDispChangeBadParam;
  }
  const std::string path = StatePath();
  if (path.empty())
    return kDispChangeFailed;
  // One change at a time across processes; readers see the old file or the new one.
  const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  int locked = -1;
  if (lock >= 0) {
    // flock is retried when a signal interrupts it; any other failure gives up.
    do {
      locked = flock(lock, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
  }
  if (lock < 0 || locked != 0) {
    if (lock >= 0)
      close(lock);
    return kDispChangeFailed;
  }
  // The state is read under the lock, so the choice is made against the very file the write will
  // replace.
  DisplayState state = ReadDisplayState();
  DisplayMode chosen{};
  int32_t result = kDispChangeSuccessful;
  if (!Choose(state, request, &chosen)) {
    // With no offered mode of the wanted size and fixed fields, the call returns bad mode and the
    // file is left alone.
    result = kDispChangeBadMode;
  } else if (!(chosen == state.current)) {
    state.current = chosen;
    if (!WriteState(path, state))
      result = kDispChangeFailed;
  }
  close(lock);
  return result;
}

}  // namespace platform
