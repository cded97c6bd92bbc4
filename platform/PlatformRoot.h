// The platform root: the folder that holds the state standing in for the machine (named objects,
// display modes, registry values, services, devices).
//
// By default it is a private per-user runtime folder ($XDG_RUNTIME_DIR/tolvane, else
// /tmp/tolvane-<uid>, mode 0700). The variable TOLVANE_PLATFORM_ROOT points it elsewhere, so each
// test gets its own machine in a temp folder; child processes inherit the variable and so share
// that machine.
#pragma once

#include <string>

namespace platform {

// The name of the variable that points the platform root elsewhere.
constexpr const char kPlatformRootVariable[] = "TOLVANE_PLATFORM_ROOT";

// The platform root without a trailing '/', created (mode 0700) when missing. Empty, with the
// last error set, when it cannot be created or when the default folder is not private to the
// user (owned by someone else, not a folder, or open to others).
std::string PlatformRoot();

// A folder below the platform root ("session-42", "display"), created (mode 0700) when missing;
// empty, with the last error set, on failure.
std::string PlatformFolder(const std::string& relative);

// Creates a folder and its missing parents with the given mode; true when it exists afterwards.
bool CreateFolderTree(const std::string& path, unsigned mode);

}  // namespace platform
