// The user's local application data folder (SHGetKnownFolderPath with FOLDERID_LocalAppData on
// Windows): where a program keeps per-user files that do not roam. Here it is the user's data
// folder of the XDG base directories: $XDG_DATA_HOME when it is an absolute path, else
// <home>/.local/share, the home folder taken from $HOME or else the user database.
#pragma once

#include <string>

namespace platform {

// The folder without a trailing '/'; empty, with the last error 2 (ERROR_FILE_NOT_FOUND), when
// no home folder is known. The folder need not exist yet.
std::string LocalAppDataFolder();

}  // namespace platform
