/*
 * Saves whether and how the variable was set, overwrites it, then puts that earlier state back
 * when the object ends.
 */
#include "tests/support/ScopedEnvironmentVariable.h"

#include <stdlib.h>

namespace testing_support {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const std::string& name,
                                                     const std::string& value)
    : name_(name) {
  // A variable set to an empty value still counts as set, so it is restored rather than unset.
  if (const char* before = getenv(name_.c_str()))
    before_ = before;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (before_) {
    setenv(name_.c_str(), before_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace testing_support
