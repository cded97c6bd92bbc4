// Sets an environment variable for the life of the object, then gives back what it held before:
// its old value, or no variable. Scopes nest: an inner one that ends leaves the outer one's value
// in force, never a bare environment (for the platform root that would be the machine's own).
// setenv is not thread-safe: make and end these on the test's thread while no other thread of the
// process reads the environment.
#pragma once

#include <optional>
#include <string>

namespace testing_support {

class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const std::string& name, const std::string& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  const std::string name_;
  std::optional<std::string> before_;  // none: the variable was not set
};

}  // namespace testing_support
