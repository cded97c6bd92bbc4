// The service manager's records, rights and failures. Starting and controlling a real service
// program is shown by the watchdog's tests, which run TolvaneDaemon.exe against this manager.
#include "platform/ServiceManager.h"

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "platform/ServiceDispatcher.h"
#include "platform/tests/support/ScopedPlatformRoot.h"

namespace platform {
namespace {

// Each test gets its own platform root and a manager handle with every manager right; Create fills
// in only the display name and image path of the configuration.
class ServiceManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<Service> Create(const std::string& name, const std::string& imagePath) {
    ServiceConfig config;
    config.displayName = "Display";
    config.imagePath = imagePath;
    return manager_->CreateService(name, config, kServiceAllAccess);
  }

  test::ScopedPlatformRoot root_;
  std::unique_ptr<ServiceManager> manager_ = ServiceManager::Open(kScManagerAllAccess);
};

TEST_F(ServiceManagerTest, NamesAreUniqueIgnoringCaseAndMustBePlain) {
  ASSERT_TRUE(Create("Svc", "/bin/true"));
  struct Case {
    const char* name;
    const char* imagePath;
    uint32_t error;
  } const cases[] = {
      {"SVC", "/bin/true", kErrorServiceExists}, {"", "/bin/true", kErrorInvalidName},
      {"a/b", "/bin/true", kErrorInvalidName},   {"a\\b", "/bin/true", kErrorInvalidName},
      {"..", "/bin/true", kErrorInvalidName},    {"other", "", kErrorInvalidParameter},
  };
  // Each refused Create must set its own error code, and SCOPED_TRACE tags any failure with the
  // name that caused it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Create(c.name, c.imagePath));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The lookup ignores case, so "svc" finds the service created as "Svc".
  EXPECT_TRUE(manager_->OpenService("svc", kServiceQueryStatus));
  EXPECT_FALSE(manager_->OpenService("missing", kServiceQueryStatus));
  EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
}

// A service handle carries only the rights passed to OpenService: status queries work, but Start
// and Delete report access denied even though the service exists.
TEST_F(ServiceManagerTest, HandlesOnlyDoWhatTheyWereOpenedFor) {
  ASSERT_TRUE(Create("svc", "/bin/true"));
  auto query = manager_->OpenService("svc", kServiceQueryStatus);
  ASSERT_TRUE(query);
  ServiceStatus status;
  EXPECT_TRUE(query->QueryStatus(&status));
  EXPECT_EQ(status.currentState, kServiceStopped);
  EXPECT_FALSE(query->Start());
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_FALSE(query->Delete());
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);

  auto connectOnly = ServiceManager::Open(kScManagerConnect);
  ServiceConfig config;
  config.imagePath = "/bin/true";
  // A manager opened only to connect lacks the right to create, whatever rights the new service
  // would be given.
  EXPECT_FALSE(connectOnly->CreateService("new", config, kServiceAllAccess));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST_F(ServiceManagerTest, StartFailsForAProgramThatIsNotAServiceOrIsMissing) {
  // The image path is a quoted program followed by an argument, and Start reports the quoted
  // program as not found.
  auto missing = Create("missing", "\"/nonexistent/x.exe\" arg");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->Start());
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  // Ends without connecting back as a dispatcher.
  auto plain = Create("plain", "/bin/true");
  ASSERT_TRUE(plain);
  // Start waits for the program to connect back as a dispatcher; /bin/true exits first, so Start
  // times out and the record stays stopped.
  EXPECT_FALSE(plain->Start());
  EXPECT_EQ(GetLastError(), kErrorServiceRequestTimeout);
  ServiceStatus status;
  ASSERT_TRUE(plain->QueryStatus(&status));
  EXPECT_EQ(status.currentState, kServiceStopped);
  // Stopping a service that is not running fails with not active instead of succeeding.
  EXPECT_FALSE(plain->Control(kServiceControlStop, &status));
  EXPECT_EQ(GetLastError(), kErrorServiceNotActive);
}

TEST_F(ServiceManagerTest, ADispatcherNotStartedByTheManagerIsRefused) {
  ASSERT_TRUE(Create("svc", "/bin/true"));
  bool ran = false;
  // This test process was not launched by the manager, so the dispatcher refuses to connect and
  // never calls the service body.
  EXPECT_FALSE(RunServiceDispatcher("svc", [&] { ran = true; }));
  EXPECT_EQ(GetLastError(), kErrorFailedServiceControllerConnect);
  EXPECT_FALSE(ran);
}

TEST_F(ServiceManagerTest, DeletingAStoppedServiceRemovesItAtOnce) {
  auto service = Create("svc", "/bin/true");
  ASSERT_TRUE(service);
  EXPECT_TRUE(service->Delete());
  // The first Delete removes the record, yet the same handle then reports marked for delete; the
  // name is free for a new service at once.
  EXPECT_FALSE(service->Delete());
  EXPECT_EQ(GetLastError(), kErrorServiceMarkedForDelete);
  EXPECT_FALSE(manager_->OpenService("svc", kServiceQueryStatus));
  EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
  EXPECT_TRUE(Create("svc", "/bin/true"));
}

}  // namespace
}  // namespace platform
