// Access tokens (OpenProcessToken, DuplicateTokenEx, Get/SetTokenInformation with TokenUser and
// TokenSessionId, ConvertSidToStringSidW on Windows): who a process runs as and in which Windows
// session (WindowsSession.h). A token is a plain value here; StartProcessAsUser
// (ProcessAsUser.h) starts a program with one.
//
// The user's security identifier is made from the Linux user: "S-1-5-18" (LocalSystem) for root,
// "S-1-5-21-<three numbers of this machine>-<uid>" for every other user, so one user has one
// identifier on one machine and different users never share one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class AccessToken {
 public:
  // The token of the calling process (its session is kNoConsoleSession for a process that was
  // neither recorded in a session nor started while someone was at the console).
  static std::unique_ptr<AccessToken> OpenProcessToken();

  // A copy (DuplicateTokenEx with TokenPrimary): changes to it leave this one as it is.
  std::unique_ptr<AccessToken> Duplicate() const;

  uint32_t sessionId() const { return sessionId_; }
  // Moves the token into a session; false with 87 (ERROR_INVALID_PARAMETER) for no session.
  bool SetSessionId(uint32_t session);

  // The string form of the user's security identifier.
  const std::string& userSid() const { return userSid_; }

  // The identifier of a Linux user, as described above.
  static std::string SidOfUser(uid_t uid);

 private:
  AccessToken(std::string userSid, uint32_t sessionId)
      : userSid_(std::move(userSid)), sessionId_(sessionId) {}

  std::string userSid_;
  uint32_t sessionId_;
};

}  // namespace platform
