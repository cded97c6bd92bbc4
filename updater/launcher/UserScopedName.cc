/*
 * Builds a machine-wide kernel object name from a part and the current token's user identifier;
 * empty without one.
 */
#include "updater/launcher/UserScopedName.h"

#include "platform/AccessToken.h"

namespace updater {

std::string userScopedName(const std::string& part) {
  const auto token = platform::AccessToken::OpenProcessToken();
  if (!token || token->userSid().empty())
    return std::string();
  return "Global\\TolvaneUpdaterV2-" + part + "-" + token->userSid();
}

}  // namespace updater
