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

// The name without its namespace prefix.
std::string BareName(const std::string& name) {
  if (StartsWith(name, kGlobalPrefix)) return name.substr(sizeof(kGlobalPrefix) - 1);
  if (StartsWith(name, kLocalPrefix)) return name.substr(sizeof(kLocalPrefix) - 1);
  return name;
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
    for (unsigned char c : bare) hash = (hash ^ c) * 1099511628211ull;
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
    if (fd_ >= 0) close(fd_);  // closing drops the lock
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool ReadKind(int fd, std::string* text) {
  char buf[16];
  const ssize_t n = pread(fd, buf, sizeof(buf), 0);
  if (n < 0) return false;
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
  if (StartsWith(name, kGlobalPrefix)) return PlatformFolder("global");
  return PlatformFolder("session-" + std::to_string(getsid(0)));
}

std::unique_ptr<NamedObject> NamedObject::Create(const std::string& name, Kind kind,
                                                 const Prepare& prepare, bool* existed) {
  return Acquire(name, kind, &prepare, existed);
}

std::unique_ptr<NamedObject> NamedObject::Open(const std::string& name, Kind kind) {
  bool existed = false;
  return Acquire(name, kind, nullptr, &existed);
}

std::unique_ptr<NamedObject> NamedObject::Acquire(const std::string& name, Kind kind,
                                                  const Prepare* prepare, bool* existed) {
  const std::string bare = BareName(name);
  if (bare.empty()) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  if (bare.find('\\') != std::string::npos) {
    SetLastError(kErrorPathNotFound);
    return nullptr;
  }
  const std::string folder = NamespaceFolder(name);
  if (folder.empty()) return nullptr;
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
    if (!ReadKind(presence, &text)) return fail(ErrorFromErrno(errno));
    if (text != KindText(kind)) return fail(kErrorInvalidHandle);
  } else if (prepare == nullptr) {
    return fail(kErrorFileNotFound);
  } else if (!WriteKind(presence, kind)) {
    return fail(ErrorFromErrno(errno));
  }

  const int state = OpenFile(base + ".state");
  if (state < 0) return fail(ErrorFromErrno(errno));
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
