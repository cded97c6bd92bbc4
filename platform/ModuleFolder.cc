#include "platform/ModuleFolder.h"

#include <dlfcn.h>

#include "platform/ProgramFolder.h"

namespace platform {

std::string FolderOfModuleAt(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  const std::string path = info.dli_fname;
  // The main program is named by the path it was started with, which may be relative.
  if (path.find('/') == std::string::npos)
    return ProgramFolder();
  return FolderOfPath(path);
}

}  // namespace platform
