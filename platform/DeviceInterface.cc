/*
 * Registers and finds device interfaces through files in the platform's "interfaces" folder, and
 * talks to a device over a Unix socket. A registration keeps a lock on "<GUID>.<name>.iface",
 * whose content is the device's socket path. PresentDeviceInterfaces lists a class's files in name
 * order and returns the paths of those whose lock is still held. DeviceHandle connects to a path,
 * and each IoControl call sends one request message and reads one reply.
 */
#include "platform/DeviceInterface.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/DeviceIoWire.h"
#include "platform/LastError.h"
#include "platform/PlatformRoot.h"

namespace platform {
namespace {

constexpr char kSuffix[] = ".iface";

// "{8-4-4-4-12}" hex digits, upper-cased; empty when it is not a GUID.
std::string CanonicalGuid(const std::string& text) {
  // 38 characters are the two braces plus 36 inside. Positions 9, 14, 19 and 24 must be hyphens
  // and the rest hex digits. Upper-casing makes lowercase and uppercase spellings name the same
  // files.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}')
    return std::string();
  std::string upper;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
    if (hyphen ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
      return std::string();
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return "{" + upper + "}";
}

// Up to 32 letters, digits, hyphens or underscores, so a name cannot add a separator or a dot to
// the file names built from it.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 32)
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A send of 0 bytes also
    // counts as failure.
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<std::string> PresentDeviceInterfaces(const std::string& classGuid) {
  std::vector<std::string> paths;
  const std::string guid = CanonicalGuid(classGuid);
  const std::string folder = PlatformFolder("interfaces");
  // An invalid GUID or a missing folder gives an empty list without setting an error.
  if (guid.empty() || folder.empty())
    return paths;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr)
    return paths;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Only names with the "<GUID>." prefix and the ".iface" suffix count. The size check keeps the
    // suffix compare in range.
    if (name.rfind(guid + ".", 0) == 0 && name.size() > std::strlen(kSuffix) &&
        name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) == 0) {
      names.push_back(name);
    }
  }
  closedir(dir);
  // Sorted so callers get name order rather than directory order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const int fd = open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      continue;
    // Present while the registering process holds its lock on the file.
    const bool present = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    char path[512];
    // If the lister's own lock succeeds, no registrant holds the file, so it is stale and skipped;
    // close releases that lock again.
    const ssize_t n = present ? pread(fd, path, sizeof path, 0) : -1;
    close(fd);
    // A file caught between creation and its write reads as empty and is left out.
    if (n > 0)
      paths.emplace_back(path, static_cast<size_t>(n));
  }
  return paths;
}

std::unique_ptr<DeviceInterfaceRegistration> DeviceInterfaceRegistration::Register(
    const std::string& classGuid,
    const std::string& name) {
  const std::string guid = CanonicalGuid(classGuid);
  if (guid.empty() || !IsPlainName(name)) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  const std::string folder = PlatformFolder("interfaces");
  if (folder.empty())
    return nullptr;
  const std::string devicePath = folder + "/" + name + ".sock";
  // sun_path is a fixed array, so a longer path could not be bound as a socket address.
  if (devicePath.size() >= sizeof(sockaddr_un{}.sun_path)) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  const std::string file = folder + "/" + guid + "." + name + kSuffix;
  // No O_EXCL: a file left by a registrant that died is reused, since its lock went with that
  // process.
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  // A live registrant's shared lock makes this non-blocking exclusive lock fail, which reports the
  // name as taken.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    SetLastError(kErrorAlreadyExists);  // another live device has this name
    return nullptr;
  }
  // Truncating first stops a shorter path from leaving old bytes behind it.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, devicePath.data(), devicePath.size(), 0) !=
                                   static_cast<ssize_t>(devicePath.size())) {
    SetLastError(ErrorFromErrno(errno));
    close(fd);
    return nullptr;
  }
  // Held as a shared lock from now on, so listers can test it without taking it for good.
  flock(fd, LOCK_SH);
  // The object owns fd_, and with it the lock, until it is destroyed.
  return std::unique_ptr<DeviceInterfaceRegistration>(
      new DeviceInterfaceRegistration(file, devicePath, fd));
}

DeviceInterfaceRegistration::~DeviceInterfaceRegistration() {
  // The file is removed while the lock is still held; closing then releases the lock.
  unlink(file_.c_str());
  close(fd_);
}

std::unique_ptr<DeviceHandle> DeviceHandle::Open(const std::string& devicePath) {
  const DeviceSocket device = OpenDeviceSocket(devicePath, kErrorFileNotFound);
  if (device.fd < 0)
    return nullptr;
  // A device that exists but does not accept the connection is reported as file not found, like a
  // missing one.
  if (connect(device.fd, reinterpret_cast<const sockaddr*>(&device.address),
              sizeof device.address) != 0) {
    close(device.fd);
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  return std::unique_ptr<DeviceHandle>(new DeviceHandle(device.fd));
}

DeviceHandle::~DeviceHandle() {
  close(fd_);
}

bool DeviceHandle::IoControl(uint32_t code,
                             const void* in,
                             uint32_t inSize,
                             void* out,
                             uint32_t outSize,
                             uint32_t* returned) {
  // Cleared first, so every failure path reports 0 bytes.
  if (returned != nullptr)
    *returned = 0;
  // Both sizes are bounded by kMaxDeviceRequest, and a non-zero size needs a buffer.
  if (inSize > kMaxDeviceRequest || outSize > kMaxDeviceRequest || (inSize > 0 && in == nullptr) ||
      (outSize > 0 && out == nullptr)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // One message a request: header then input.
  std::vector<uint8_t> message(sizeof(DeviceIoRequestHeader) + inSize);
  // The header tells the device how much input follows and how much output the caller can take.
  const DeviceIoRequestHeader header{code, inSize, outSize};
  std::memcpy(message.data(), &header, sizeof header);
  if (inSize > 0)
    std::memcpy(message.data() + sizeof header, in, inSize);
  if (!WriteAll(fd_, message.data(), message.size())) {
    SetLastError(kErrorNotReady);
    return false;
  }
  // The reply buffer holds the header plus at most outSize bytes of output.
  std::vector<uint8_t> reply(sizeof(DeviceIoReplyHeader) + outSize);
  ssize_t n;
  do {
    n = recv(fd_, reply.data(), reply.size(), 0);
  } while (n < 0 && errno == EINTR);
  // Fewer bytes than a header, including 0 from a closed socket, is reported as not ready.
  if (n < static_cast<ssize_t>(sizeof(DeviceIoReplyHeader))) {
    SetLastError(kErrorNotReady);
    return false;
  }
  DeviceIoReplyHeader answer{};
  std::memcpy(&answer, reply.data(), sizeof answer);
  const uint32_t got = static_cast<uint32_t>(n) - sizeof(DeviceIoReplyHeader);
  // A non-zero device status becomes the last error, and nothing is copied out.
  if (answer.status != 0) {
    SetLastError(answer.status);
    return false;
  }
  // The smallest of the claimed, received and room counts is copied. For example, a claim of 100
  // with 40 bytes received and outSize 64 copies and reports 40.
  const uint32_t count = std::min({answer.returned, got, outSize});
  if (count > 0)
    std::memcpy(out, reply.data() + sizeof(DeviceIoReplyHeader), count);
  if (returned != nullptr)
    *returned = count;
  return true;
}

}  // namespace platform
