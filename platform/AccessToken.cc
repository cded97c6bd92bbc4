/*
 * Builds access tokens as plain values. OpenProcessToken takes the identifier of the effective uid
 * from SidOfUser and the session from ProcessSessionId, Duplicate copies both fields, and
 * SetSessionId changes only the token it is called on. The machine part of every non-root
 * identifier is computed once per process from /etc/machine-id and then cached, so all identifiers
 * made in one process share it.
 */
#include "platform/AccessToken.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/LastError.h"
#include "platform/WindowsSession.h"

namespace platform {
namespace {

// Three sub-authorities from the machine id (FNV-1a of it), as Windows gives every machine its
// own domain part. A machine without an id gets a fixed one.
std::string MachinePart() {
  // The lambda runs on the first call only; later calls return the cached text. A missing or
  // unreadable id file leaves id empty, so the hash keeps its start value and every such machine
  // gets the same part.
  static const std::string part = [] {
    std::string id;
    const int fd = open("/etc/machine-id", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[64];
      const ssize_t n = read(fd, buf, sizeof(buf));
      if (n > 0)
        id.assign(buf, static_cast<size_t>(n));
      close(fd);
    }
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : id)
      hash = (hash ^ c) * 1099511628211ull;
    // The low and high halves of the hash give the first two numbers. The third is bits 17 to 48
    // of one more multiplication by the same multiplier.
    const uint32_t a = static_cast<uint32_t>(hash);
    const uint32_t b = static_cast<uint32_t>(hash >> 32);
    const uint32_t c = static_cast<uint32_t>((hash * 1099511628211ull) >> 17);
    return std::to_string(a) + "-" + std::to_string(b) + "-" + std::to_string(c);
  }();
  return part;
}

}  // namespace

std::string AccessToken::SidOfUser(uid_t uid) {
  // Root's identifier has no machine part, so it is the same on every machine.
  if (uid == 0)
    return "S-1-5-18";
  return "S-1-5-21-" + MachinePart() + "-" + std::to_string(uid);
}

std::unique_ptr<AccessToken> AccessToken::OpenProcessToken() {
  return std::unique_ptr<AccessToken>(
      new AccessToken(SidOfUser(geteuid()), ProcessSessionId(getpid())));
}

std::unique_ptr<AccessToken> AccessToken::Duplicate() const {
  return std::unique_ptr<AccessToken>(new AccessToken(userSid_, sessionId_));
}

bool AccessToken::SetSessionId(uint32_t session) {
  // A refused session leaves sessionId_ unchanged, so a token can never be moved into no session.
  if (session == kNoConsoleSession) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  sessionId_ = session;
  return true;
}

}  // namespace platform
