// The library wrappers' first step against real libraries of the install folder. Each case that
// loads takes a library of its own, so that "still loaded afterwards" is the case's own doing.
#include "server/core/LibraryEntries.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/LastError.h"
#include "tests/support/IsolatedRun.h"

namespace Sarvon {
namespace {

using Entry = void (*)();

// Whether the code at address belongs to a library that is still mapped, and which.
std::string MappedLibraryOf(Entry entry) {
  Dl_info info{};
  if (entry == nullptr || dladdr(reinterpret_cast<void*>(entry), &info) == 0 || !info.dli_fname)
    return "";
  const std::string path = info.dli_fname;
  return path.substr(path.find_last_of('/') + 1);
}

TEST(LibraryEntriesTest, FindsInitAndUninitAndKeepsWhatLoadedLoaded) {
  struct Case {
    const char* name;
    const char* library;
    const char* initName;
    const char* uninitName;
    bool furtherFound;
    LibraryLoad expected;
    bool uninitFound;
  };
  const Case cases[] = {
      {"no such library", "NoSuchLibrary.dll", "Init", "Uninit", true, LibraryLoad::kNotLoaded,
       false},
      {"no Uninit", "TolvaneData.dll", "InitSarvonData", "UninitNothing", true,
       LibraryLoad::kEntryMissing, false},
      {"a further entry missing", "TolvaneCursor.dll", "InitSarvonCursor", "UninitSarvonCursor",
       false, LibraryLoad::kEntryMissing, true},
      {"all found", "TolvaneAudio.dll", "InitSarvonAudio", "UninitSarvonAudio", true,
       LibraryLoad::kLoaded, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryEntries<Entry, Entry> entries;
    int furtherLookups = 0;
    const LibraryLoad load =
        entries.Load(testing_support::InstallFolder() + "/" + c.library, c.initName, c.uninitName,
                     [&](const platform::Module& library) {
                       ++furtherLookups;
                       return library.IsLoaded() && c.furtherFound;
                     });
    EXPECT_EQ(load, c.expected);
    if (load == LibraryLoad::kNotLoaded) {
      EXPECT_EQ(platform::GetLastError(), 126u);
      EXPECT_EQ(furtherLookups, 0);
      continue;
    }
    EXPECT_EQ(furtherLookups, 1);
    // Found entries point into the library, which stays mapped after the load returned.
    EXPECT_EQ(MappedLibraryOf(entries.init), c.library);
    EXPECT_EQ(MappedLibraryOf(entries.uninit), c.uninitFound ? c.library : "");
  }
}

}  // namespace
}  // namespace Sarvon
