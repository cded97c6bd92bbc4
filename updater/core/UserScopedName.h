// Per-user names of the updater's kernel objects, shared by UpDate and RenewPanel: the Stage
// mutex that UpDate holds while it stages, and the UI mutex that the running window holds.
#pragma once

#include <string>

namespace updater {

// "Global\TolvaneUpdaterV2-" + part + "-" + the string form of the current process token's user
// SID; empty when the token cannot be read.
std::wstring userScopedName(const std::wstring& part);

}  // namespace updater
