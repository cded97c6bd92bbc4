/*
 * Checks LocalAppDataFolder against XDG_DATA_HOME and HOME, which each case sets through
 * ScopedVariable and restores when the case ends.
 */
#include "platform/KnownFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace platform {
namespace {

// Sets or clears one variable for the life of the object.
class ScopedVariable {
 public:
  // Only the pointer is kept in name_, so the name must outlive the object, as string literals do.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name))
      old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Restores the value seen at construction, or removes the variable if it had none.
  ~ScopedVariable() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(KnownFolderTest, LocalAppDataFollowsTheDataHomeThenTheHomeFolder) {
  struct Case {
    const char* dataHome;
    const char* home;
    const char* expected;
  };
  // An absolute data home is used as it is. A relative or empty one is ignored in favour of HOME
  // plus ".local/share", joined by one slash even when HOME already ends in one.
  const Case cases[] = {
      {"/data/me", "/home/me", "/data/me"},
      {"relative/data", "/home/me/", "/home/me/.local/share"},
      {nullptr, "/home/me", "/home/me/.local/share"},
      {"", "/", "/.local/share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedVariable data("XDG_DATA_HOME", c.dataHome);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(LocalAppDataFolder(), c.expected);
  }
}

}  // namespace
}  // namespace platform
