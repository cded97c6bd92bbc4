// The folder of the running program (GetModuleFileName plus splitting on Windows): where the
// product finds its libraries and its configuration files.
#pragma once

#include <string>

namespace platform {

// The running program's folder with a trailing '/', taken from /proc/self/exe; empty when the
// path cannot be read, so that callers fall back to names relative to the current folder.
std::string ProgramFolder();

// The folder part of a program path, with its trailing '/'; empty when the path has no folder.
std::string FolderOfPath(const std::string& path);

}  // namespace platform
