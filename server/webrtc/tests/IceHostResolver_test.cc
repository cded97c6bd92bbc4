// IceHostResolver with a lookup of the test's own and the test's clock: a client never waits on a
// lookup, a name server that never answers costs a bounded wait and a single lookup, and old
// addresses are renewed in the background.
#include "server/webrtc/IceHostResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "tests/support/Wait.h"

namespace Sarvon {
namespace {

// Answers from a table the test changes (an empty address: the name does not resolve); a name
// marked hung blocks its lookup until Release.
class TestNames {
 public:
  // The lookups run on threads of their own that outlive the resolver: they are let go and
  // waited for here.
  ~TestNames() {
    std::unique_lock<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
    changed_.wait(hold, [&] { return running_ == 0; });
  }

  IceHostResolver::Lookup Lookup() {
    return [this](const std::string& name, std::string* address) {
      std::unique_lock<std::mutex> hold(lock_);
      ++lookups_[name];
      ++running_;
      changed_.wait(hold, [&] { return released_ || name != hung_; });
      --running_;
      changed_.notify_all();
      auto found = addresses_.find(name);
      if (found == addresses_.end() || found->second.empty())
        return false;
      *address = found->second;
      return true;
    };
  }
  void Set(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> hold(lock_);
    addresses_[name] = address;
  }
  void Hang(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    hung_ = name;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }
  int Lookups(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    return lookups_[name];
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, std::string> addresses_;
  std::map<std::string, int> lookups_;
  std::string hung_;
  bool released_ = false;
  int running_ = 0;
};

class IceHostResolverTest : public testing::Test {
 protected:
  IceHostResolverTest() : resolver_(names_.Lookup(), Timing(), [this] { return now_.load(); }) {}

  static IceHostResolver::Timing Timing() {
    IceHostResolver::Timing timing;
    timing.refreshMs = 300000;
    timing.retryMs = 30000;
    timing.lookupWaitMs = 100;
    return timing;
  }
  // Finds the name once it has the expected address (bounded).
  bool Resolves(const std::string& name, const std::string& expected) {
    return testing_support::WaitUntil(
        [&] {
          std::string address;
          return resolver_.Find(name, &address) && address == expected;
        },
        10000);
  }

  TestNames names_;  // outlives the resolver and its lookups
  std::atomic<uint64_t> now_{1000};
  IceHostResolver resolver_;
};

TEST_F(IceHostResolverTest, NamesResolveInTheBackgroundAndAddressesNeedNoLookup) {
  names_.Set("stun.example", "192.0.2.1");
  names_.Set("turn.example", "2001:db8::7");
  names_.Hang("stun.example");
  std::string address;
  // The first client finds nothing yet and does not wait for the lookup it started.
  EXPECT_FALSE(resolver_.Find("stun.example", &address));
  ASSERT_TRUE(
      testing_support::WaitUntil([&] { return names_.Lookups("stun.example") == 1; }, 10000));
  EXPECT_FALSE(resolver_.Find("stun.example", &address));
  names_.Release();
  EXPECT_TRUE(Resolves("stun.example", "192.0.2.1"));
  resolver_.Want("turn.example");
  EXPECT_TRUE(Resolves("turn.example", "2001:db8::7"));

  for (const char* numeric : {"10.200.0.1", "2001:db8::1"}) {
    ASSERT_TRUE(resolver_.Find(numeric, &address)) << numeric;
    EXPECT_EQ(address, numeric);
    EXPECT_EQ(names_.Lookups(numeric), 0) << numeric;
  }
  EXPECT_FALSE(resolver_.Find("", &address));
  EXPECT_EQ(names_.Lookups("stun.example"), 1);
}

// A name server that never answers: the resolver gives up on the name after its bounded wait and
// serves the other names; the hung name gets no second lookup while its first still runs, however
// many clients ask and however old it gets. Its late answer is taken when it comes.
TEST_F(IceHostResolverTest, ALookupThatNeverReturnsCostsOneLookupAndHoldsUpNothing) {
  names_.Set("silent.example", "192.0.2.9");
  names_.Set("turn.example", "192.0.2.2");
  names_.Hang("silent.example");
  resolver_.Want("silent.example");
  ASSERT_TRUE(
      testing_support::WaitUntil([&] { return names_.Lookups("silent.example") == 1; }, 10000));
  resolver_.Want("turn.example");
  EXPECT_TRUE(Resolves("turn.example", "192.0.2.2"));

  std::string address;
  for (int client = 0; client < 50; ++client) {
    now_ += 60000;
    EXPECT_FALSE(resolver_.Find("silent.example", &address));
  }
  // Another name's lookup after these shows that the resolver has seen every request above.
  names_.Set("late.example", "192.0.2.3");
  resolver_.Want("late.example");
  EXPECT_TRUE(Resolves("late.example", "192.0.2.3"));
  EXPECT_EQ(names_.Lookups("silent.example"), 1);

  names_.Release();
  EXPECT_TRUE(Resolves("silent.example", "192.0.2.9"));
  EXPECT_EQ(names_.Lookups("silent.example"), 1);
}

TEST_F(IceHostResolverTest, StopDoesNotWaitForAHungLookup) {
  names_.Hang("silent.example");
  resolver_.Want("silent.example");
  ASSERT_TRUE(
      testing_support::WaitUntil([&] { return names_.Lookups("silent.example") == 1; }, 10000));
  resolver_.Stop();  // returns within the bounded wait; a hang fails the test by its time limit
  std::string address;
  EXPECT_FALSE(resolver_.Find("silent.example", &address));
  EXPECT_EQ(names_.Lookups("silent.example"), 1);
}

// An address is renewed once older than the refresh time, and kept while it is: a client is given
// the old one meanwhile, and a renewal that fails keeps it too. A name that did not resolve is
// tried again only after the retry time.
TEST_F(IceHostResolverTest, OldAddressesAreRenewedAndFailedNamesRetriedLater) {
  names_.Set("stun.example", "192.0.2.1");
  EXPECT_TRUE(Resolves("stun.example", "192.0.2.1"));
  names_.Set("stun.example", "192.0.2.5");
  now_ += Timing().refreshMs - 1;
  EXPECT_TRUE(Resolves("stun.example", "192.0.2.1"));
  EXPECT_EQ(names_.Lookups("stun.example"), 1);
  now_ += 1;
  EXPECT_TRUE(Resolves("stun.example", "192.0.2.5"));
  EXPECT_EQ(names_.Lookups("stun.example"), 2);

  names_.Set("stun.example", "");
  now_ += Timing().refreshMs;
  std::string address;
  EXPECT_TRUE(resolver_.Find("stun.example", &address));
  ASSERT_TRUE(
      testing_support::WaitUntil([&] { return names_.Lookups("stun.example") == 3; }, 10000));
  EXPECT_TRUE(Resolves("stun.example", "192.0.2.5"));

  std::string none;
  EXPECT_FALSE(resolver_.Find("missing.example", &none));
  ASSERT_TRUE(
      testing_support::WaitUntil([&] { return names_.Lookups("missing.example") == 1; }, 10000));
  names_.Set("missing.example", "192.0.2.6");
  now_ += Timing().retryMs - 1;
  EXPECT_FALSE(resolver_.Find("missing.example", &none));
  now_ += 1;
  EXPECT_TRUE(Resolves("missing.example", "192.0.2.6"));
  EXPECT_EQ(names_.Lookups("missing.example"), 2);
}

TEST(IceHostResolverSystemTest, NumericTextsAndTheSystemsOwnNames) {
  struct {
    const char* host;
    bool numeric;
  } cases[] = {
      {"192.0.2.1", true}, {"2001:db8::1", true},       {"::1", true}, {"[2001:db8::1]", false},
      {"192.0.2", false},  {"stun.example.org", false}, {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(IceHostResolver::IsNumeric(c.host), c.numeric) << c.host;

  // "localhost" comes from the hosts file, with no name server asked.
  std::string address;
  ASSERT_TRUE(IceHostResolver::SystemLookup("localhost", &address));
  EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
}

}  // namespace
}  // namespace Sarvon
