/*
 * Checks that the last-error value is kept per thread and how errno values map to error codes.
 */
#include "platform/LastError.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(LastError, IsPerThread) {
  SetLastError(kErrorAlreadyExists);
  uint32_t seen_in_other = 1;
  std::thread other([&] {
    seen_in_other = GetLastError();
    SetLastError(kErrorModNotFound);
  });
  other.join();
  // A new thread starts at 0, and its own set leaves this thread's value untouched.
  EXPECT_EQ(seen_in_other, 0u);
  // kErrorAlreadyExists is 183, the same code the errno table below gives for EEXIST.
  EXPECT_EQ(GetLastError(), 183u);
  SetLastError(0);
  EXPECT_EQ(GetLastError(), 0u);
}

TEST(LastError, FromErrno) {
  struct Case {
    int errnum;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, 0},        {ENOENT, 2},  {EACCES, 5},    {EISDIR, 5},
      {EEXIST, 183}, {EINVAL, 87}, {ENOEXEC, 193}, {EIO, 31},
  };
  // EACCES and EISDIR both map to 5.
  for (const Case& c : cases)
    EXPECT_EQ(ErrorFromErrno(c.errnum), c.expected) << c.errnum;
}

}  // namespace
}  // namespace platform
