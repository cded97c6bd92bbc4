#include "platform/NamedObject.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/LastError.h"
#include "platform/PlatformRoot.h"

namespace platform {
namespace {

constexpr char kGlobalPrefix[] = "Global\\";
constexpr char kLocalPrefix[] = "Local\\";

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

constexpr char kSessionPrefix[] = "Session\\";

// A name split into its namespace and the bare name: "Global\x" is the machine's, "Session\<sid>\x"
// names the namespace of another session (a watcher's way in), "Local\x" and "x" the caller's
// session. False for a "Session\" prefix without a session number.
bool SplitName(const std::string& name, std::string* space, std::string* bare) {
  if (StartsWith(name, kGlobalPrefix)) {
    *space = "global";
    *bare = name.substr(sizeof(kGlobalPrefix) - 1);
    return true;
  }
  if (StartsWith(name, kSessionPrefix)) {
    const size_t start = sizeof(kSessionPrefix) - 1;
    const size_t end = name.find('\\', start);
    if (end == std::string::npos || end == start || end - start > 9)
      return false;
    for (size_t i = start; i < end; ++i) {
      if (name[i] < '0' || name[i] > '9')
        return false;
    }
    *space = "session-" + std::to_string(std::stol(name.substr(start, end - start)));
    *bare = name.substr(end + 1);
    return true;
  }
  *space = "session-" + std::to_string(getsid(0));
  *bare = StartsWith(name, kLocalPrefix) ? name.substr(sizeof(kLocalPrefix) - 1) : name;
  return true;
}

// A file name for an object name: letters, digits, '-' and '_' stay, every other byte becomes
// %XX (names are case-sensitive, as the files are). Very long names keep a prefix and a hash.
std::string FileBase(const std::string& bare) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bare) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out.size() > 200) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a of the whole name
    for (unsigned char c : bare)
      hash = (hash ^ c) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof(tail), "~%016llx", static_cast<unsigned long long>(hash));
    out = out.substr(0, 180) + tail;
  }
  return out;
}

const char* KindText(NamedObject::Kind kind) {
  return kind == NamedObject::Kind::kMutex ? "mutex\n" : "event\n";
}

int OpenFile(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool Flock(int fd, int op) {
  int rc;
  do {
    rc = flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Holds the namespace folder's lock for one create, open or last close.
class GuardLock {
 public:
  explicit GuardLock(const std::string& folder) : fd_(OpenFile(folder + "/.guard")) {
    if (fd_ >= 0 && !Flock(fd_, LOCK_EX)) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~GuardLock() {
    if (fd_ >= 0)
      close(fd_);  // closing drops the lock
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool ReadKind(int fd, std::string* text) {
  char buf[16];
  const ssize_t n = pread(fd, buf, sizeof(buf), 0);
  if (n < 0)
    return false;
  text->assign(buf, static_cast<size_t>(n));
  return true;
}

bool WriteKind(int fd, NamedObject::Kind kind) {
  const std::string text = KindText(kind);
  return ftruncate(fd, 0) == 0 &&
         pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

std::string NamedObject::NamespaceFolder(const std::string& name) {
  std::string space, bare;
  if (!SplitName(name, &space, &bare)) {
    SetLastError(kErrorPathNotFound);
    return std::string();
  }
  return PlatformFolder(space);
}

std::unique_ptr<NamedObject> NamedObject::Create(const std::string& name,
                                                 Kind kind,
                                                 const Prepare& prepare,
                                                 bool* existed) {
  return Acquire(name, kind, &prepare, existed);
}

std::unique_ptr<NamedObject> NamedObject::Open(const std::string& name, Kind kind) {
  bool existed = false;
  return Acquire(name, kind, nullptr, &existed);
}

std::unique_ptr<NamedObject> NamedObject::Acquire(const std::string& name,
                                                  Kind kind,
                                                  const Prepare* prepare,
                                                  bool* existed) {
  std::string space, bare;
  if (!SplitName(name, &space, &bare)) {
    SetLastError(kErrorPathNotFound);
    return nullptr;
  }
  if (bare.empty()) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  if (bare.find('\\') != std::string::npos) {
    SetLastError(kErrorPathNotFound);
    return nullptr;
  }
  const std::string folder = PlatformFolder(space);
  if (folder.empty())
    return nullptr;
  const std::string base = folder + "/" + FileBase(bare);

  GuardLock guard(folder);
  if (!guard.ok()) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  const int presence = OpenFile(base + ".obj");
  if (presence < 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  auto fail = [presence](uint32_t error) -> std::unique_ptr<NamedObject> {
    close(presence);
    SetLastError(error);
    return nullptr;
  };

  // No handle anywhere holds a shared lock exactly when this exclusive try succeeds.
  *existed = !Flock(presence, LOCK_EX | LOCK_NB);
  if (*existed) {
    std::string text;
    if (!ReadKind(presence, &text))
      return fail(ErrorFromErrno(errno));
    if (text != KindText(kind))
      return fail(kErrorInvalidHandle);
  } else if (prepare == nullptr) {
    return fail(kErrorFileNotFound);
  } else if (!WriteKind(presence, kind)) {
    return fail(ErrorFromErrno(errno));
  }

  const int state = OpenFile(base + ".state");
  if (state < 0)
    return fail(ErrorFromErrno(errno));
  if (!*existed && !(*prepare)(state)) {
    const uint32_t error = GetLastError();
    close(state);
    return fail(error != 0 ? error : kErrorInvalidHandle);
  }
  // Now a handle: from exclusive (if we made it) to shared; the guard keeps others out meanwhile.
  if (!Flock(presence, LOCK_SH)) {
    close(state);
    return fail(ErrorFromErrno(errno));
  }
  return std::unique_ptr<NamedObject>(new NamedObject(folder, base, presence, state));
}

NamedObject::~NamedObject() {
  GuardLock guard(folder_);
  // The last handle anywhere removes the files, so the namespace does not fill up.
  if (guard.ok() && Flock(presenceFd_, LOCK_EX | LOCK_NB)) {
    unlink((base_ + ".state").c_str());
    unlink((base_ + ".obj").c_str());
  }
  close(stateFd_);
  close(presenceFd_);
}

}  // namespace platform
