// A device handle and its device server over the device socket, both in this process: a request
// and its answer, and the paths that cannot name a device on either side.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/DeviceInterface.h"
#include "platform/DeviceIoServer.h"
#include "platform/LastError.h"
#include "platform/Mutex.h"
#include "tests/support/TempFolder.h"

namespace platform {
namespace {

void IgnoreClose(uint64_t, uint32_t) {}

uint32_t AnswerNothing(const DeviceRequest&, std::vector<uint8_t>*) {
  return 0;
}

TEST(DeviceIoTest, ARequestReachesTheServerWithItsSenderAndTheAnswerComesBack) {
  testing_support::TempFolder folder("device-io-");
  const std::string path = folder.path() + "/device";
  // The server's thread and the test meet through a socket, which race detectors do not see as
  // an ordering: the lock makes it one.
  Mutex lock;
  DeviceRequest seen{};
  auto server = DeviceIoServer::Start(
      path,
      [&](const DeviceRequest& request, std::vector<uint8_t>* out) -> uint32_t {
        MutexLock hold(&lock);
        seen = request;
        if (request.code == 2)
          return 31;  // the device's own failure
        out->assign(request.input.rbegin(), request.input.rend());
        return 0;
      },
      IgnoreClose);
  ASSERT_NE(server, nullptr) << GetLastError();
  auto handle = DeviceHandle::Open(path);
  ASSERT_NE(handle, nullptr) << GetLastError();

  char out[8] = {};
  uint32_t returned = 0;
  ASSERT_TRUE(handle->IoControl(1, "abc", 3, out, sizeof out, &returned));
  EXPECT_EQ(std::string(out, returned), "cba");
  {
    MutexLock hold(&lock);
    EXPECT_EQ(seen.code, 1u);
    EXPECT_EQ(seen.processId, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(seen.outputCapacity, sizeof out);
  }
  EXPECT_FALSE(handle->IoControl(2, nullptr, 0, nullptr, 0, &returned));
  EXPECT_EQ(GetLastError(), 31u);
}

TEST(DeviceIoTest, APathThatNamesNoDeviceFailsWithEachSidesError) {
  testing_support::TempFolder folder("device-io-");
  struct Case {
    const char* name;
    std::string path;
    bool serverRefuses;  // a path the server cannot listen on either
  };
  const Case cases[] = {
      {"empty", "", true},
      {"longer than a socket address holds", folder.path() + "/" + std::string(120, 'd'), true},
      {"no device there", folder.path() + "/none", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeviceHandle::Open(c.path), nullptr);
    EXPECT_EQ(GetLastError(), kErrorFileNotFound);
    if (c.serverRefuses) {
      EXPECT_EQ(DeviceIoServer::Start(c.path, AnswerNothing, IgnoreClose), nullptr);
      EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    }
  }
}

}  // namespace
}  // namespace platform
