/*
 * Answers the console-user queries from the calling process itself. The token is a duplicate of
 * the process token moved into the requested session. The environment is built from the real uid's
 * password entry, a fixed PATH and a few inherited variables.
 */
#include "platform/ConsoleUser.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/LastError.h"
#include "platform/PlatformRoot.h"
#include "platform/WindowsSession.h"

namespace platform {

std::unique_ptr<AccessToken> QueryUserToken(uint32_t session) {
  if (session == kNoConsoleSession) {
    SetLastError(1008);  // ERROR_NO_TOKEN
    return nullptr;
  }
  std::unique_ptr<AccessToken> own = AccessToken::OpenProcessToken();
  // Duplicating first leaves the process's own token in its original session.
  std::unique_ptr<AccessToken> token = own ? own->Duplicate() : nullptr;
  if (!token || !token->SetSessionId(session))
    return nullptr;
  return token;
}

// The token is not consulted; the entries come from getuid.
std::vector<std::string> UserEnvironment(const AccessToken&) {
  std::vector<std::string> environment;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // If the lookup fails, or the entry does not fit the buffer, the four user variables are left
  // out, while PATH and the inherited ones remain.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found) {
    environment.push_back(std::string("HOME=") + found->pw_dir);
    environment.push_back(std::string("USER=") + found->pw_name);
    environment.push_back(std::string("LOGNAME=") + found->pw_name);
    environment.push_back(std::string("SHELL=") + found->pw_shell);
  }
  environment.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  for (const char* name : {"DISPLAY", "XDG_RUNTIME_DIR", kPlatformRootVariable}) {
    // Variables unset in the caller are omitted rather than given empty values.
    if (const char* value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

}  // namespace platform
