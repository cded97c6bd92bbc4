// The first step of every library wrapper's load: the library the wrapper binds into the server is
// loaded, its Init and Uninit entry points (and whatever else the wrapper takes from it) are found
// by name, and the library then stays loaded until the process ends, whatever follows: its threads
// may run on after the wrapper is gone, and the product never unloads its libraries.
//
// Called once by the wrapper being created, on the creating thread, before the wrapper is shared.
#pragma once

#include <functional>
#include <string>

#include "platform/Module.h"

namespace Sarvon {

enum class LibraryLoad {
  kLoaded,        // loaded, with every entry point found
  kNotLoaded,     // the library did not load; the last error says why
  kEntryMissing,  // loaded (and kept loaded), but an entry point is missing
};

// Loads the library at path (see platform::Module::Load), lets find take its entry points and then
// keeps the library loaded. find returns whether it found everything it needs.
LibraryLoad LoadKeptLibrary(const std::string& path,
                            const std::function<bool(const platform::Module&)>& find);

template <typename Init, typename Uninit>
struct LibraryEntries {
  // Loads the library at path and finds initName and uninitName in it; more finds the further
  // entry points the wrapper needs (null: none).
  LibraryLoad Load(const std::string& path,
                   const char* initName,
                   const char* uninitName,
                   const std::function<bool(const platform::Module&)>& more = nullptr) {
    return LoadKeptLibrary(path, [&](const platform::Module& library) {
      init = library.FindFunction<Init>(initName);
      uninit = library.FindFunction<Uninit>(uninitName);
      const bool found = !more || more(library);
      return init != nullptr && uninit != nullptr && found;
    });
  }

  Init init = nullptr;
  Uninit uninit = nullptr;
};

}  // namespace Sarvon
