// The folder of a loaded shared object (GetModuleHandleEx with FROM_ADDRESS, then
// GetModuleFileName): where a library finds the libraries installed beside it.
#pragma once

#include <string>

namespace platform {

// The folder, with a trailing '/', of the shared object (or program) that holds the address;
// empty when the address belongs to none.
std::string FolderOfModuleAt(const void* address);

}  // namespace platform
