/*
 * Loads a library and lets the caller's find callback take its entry points. The library is then
 * kept loaded whether or not they were found.
 */
#include "server/core/LibraryEntries.h"

namespace Sarvon {

LibraryLoad LoadKeptLibrary(const std::string& path,
                            const std::function<bool(const platform::Module&)>& find) {
  platform::Module library = platform::Module::Load(path);
  if (!library.IsLoaded())
    return LibraryLoad::kNotLoaded;
  const bool found = find(library);
  library.KeepLoaded();
  return found ? LibraryLoad::kLoaded : LibraryLoad::kEntryMissing;
}

}  // namespace Sarvon
