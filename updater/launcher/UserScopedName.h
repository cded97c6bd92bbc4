// Names of the updater's per-user kernel objects, shared by UpDate and RenewPanel:
// "Global\TolvaneUpdaterV2-" + part + "-" + the current user's security identifier. The name
// lies in the machine's namespace, so one user's updaters see each other from any session, and
// different users never share one.
#pragma once

#include <string>

namespace updater {

// Empty when the user cannot be determined. Any thread.
std::string userScopedName(const std::string& part);

}  // namespace updater
