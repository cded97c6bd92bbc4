/*
 * Builds a kernel object name that differs per user by appending the process user's SID, as
 * UTF-16, to a fixed prefix and the given part.
 */
#include "updater/core/UserScopedName.h"

#include "platform/AccessToken.h"
#include "platform/TextConversion.h"

namespace updater {

std::wstring userScopedName(const std::wstring& part) {
  const std::unique_ptr<platform::AccessToken> token = platform::AccessToken::OpenProcessToken();
  if (!token || token->userSid().empty())
    return std::wstring();
  return L"Global\\TolvaneUpdaterV2-" + part + L"-" + platform::Utf8ToWide(token->userSid());
}

}  // namespace updater
