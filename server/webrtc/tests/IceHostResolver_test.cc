// IceHostResolver with a lookup of the test's own and the test's clock: the resolver looks names up
// on its own when they are due, by the clock alone; a client never waits on a lookup nor changes
// what is due; a name server that never answers costs a single lookup and holds up nothing.
//
// What is due is decided from the test's clock only. The test moves the clock, then waits (bounded)
// for what the resolver does: a lookup starting or ending, or a pass of the resolver's thread at
// the new time (Settle).
#include "server/webrtc/IceHostResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "tests/support/Wait.h"

namespace Sarvon {
namespace {

constexpr int kWaitMs = 10000;

// Answers from a table the test changes (no or an empty address: the name does not resolve); a
// lookup of a name marked hung blocks until the test releases the name.
class TestNames {
 public:
  // The lookups run on threads of their own that may outlive the resolver and this object, and
  // only start to run some time after the resolver made their thread: they share the state here,
  // and whatever still hangs is let go.
  ~TestNames() {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->closing = true;
    state_->changed.notify_all();
  }

  IceHostResolver::Lookup Lookup() {
    return [state = state_](const std::string& name, std::string* address) {
      std::unique_lock<std::mutex> hold(state->lock);
      ++state->lookups[name];
      ++state->started;
      state->changed.wait(hold, [&] { return state->closing || state->hung.count(name) == 0; });
      auto found = state->addresses.find(name);
      if (found == state->addresses.end() || found->second.empty())
        return false;
      *address = found->second;
      return true;
    };
  }
  void Set(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->addresses[name] = address;
  }
  void Hang(const std::string& name) {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->hung.insert(name);
  }
  void Release(const std::string& name) {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->hung.erase(name);
    state_->changed.notify_all();
  }
  int Lookups(const std::string& name) {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->lookups[name];
  }
  int Started() {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->started;
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::string> addresses;
    std::map<std::string, int> lookups;
    std::set<std::string> hung;
    int started = 0;
    bool closing = false;
  };
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

IceHostResolver::Timing TestTiming() {
  IceHostResolver::Timing timing;
  timing.refreshMs = 300000;
  timing.retryMs = 30000;
  timing.lookupWaitMs = 5000;
  return timing;
}

class IceHostResolverTest : public testing::Test {
 protected:
  IceHostResolverTest()
      : resolver_(names_.Lookup(), TestTiming(), [this] { return now_.load(); }) {}

  // Moves the test's clock on, as time passing would; no client asks for anything.
  void Advance(uint64_t ms) {
    now_ += ms;
    resolver_.ClockMoved();
  }
  // Moves the clock on and returns once the resolver's thread has acted on the new time: a name
  // wanted after the move is looked up in the same pass as every other name due by then.
  void Settle(uint64_t ms) {
    Advance(ms);
    const std::string mark = "mark" + std::to_string(++marks_) + ".example";
    names_.Hang(mark);
    ASSERT_TRUE(resolver_.Want(mark));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return resolver_.Looking(mark); }, kWaitMs));
    resolver_.Forget(mark);
  }
  // The name's lookup number n has started.
  bool Started(const std::string& name, int n) {
    return testing_support::WaitUntil([&] { return names_.Lookups(name) == n; }, kWaitMs);
  }
  // The name's lookup, seen started, has ended and its answer is in.
  bool Ended(const std::string& name) {
    return testing_support::WaitUntil([&] { return !resolver_.Looking(name); }, kWaitMs);
  }
  // Finds the name once it has the expected address (bounded).
  bool Resolves(const std::string& name, const std::string& expected) {
    return testing_support::WaitUntil(
        [&] {
          std::string address;
          return resolver_.Find(name, &address) && address == expected;
        },
        kWaitMs);
  }

  TestNames names_;
  std::atomic<uint64_t> now_{1000};
  int marks_ = 0;
  IceHostResolver resolver_;
};

TEST_F(IceHostResolverTest, WantedNamesResolveInTheBackgroundAndFindOnlyReads) {
  names_.Set("stun.example", "192.0.2.1");
  names_.Hang("stun.example");
  ASSERT_TRUE(resolver_.Want("stun.example"));
  ASSERT_TRUE(Started("stun.example", 1));
  std::string address;
  EXPECT_FALSE(resolver_.Find("stun.example", &address));  // a client does not wait
  names_.Release("stun.example");
  EXPECT_TRUE(Resolves("stun.example", "192.0.2.1"));

  // Find asks for nothing: a name that is not wanted is not looked up.
  names_.Set("other.example", "192.0.2.4");
  names_.Hang("other.example");
  EXPECT_FALSE(resolver_.Find("other.example", &address));
  Settle(0);
  EXPECT_FALSE(resolver_.Looking("other.example"));
  EXPECT_EQ(names_.Lookups("other.example"), 0);

  for (const char* numeric : {"10.200.0.1", "2001:db8::1"}) {
    EXPECT_TRUE(resolver_.Want(numeric)) << numeric;
    ASSERT_TRUE(resolver_.Find(numeric, &address)) << numeric;
    EXPECT_EQ(address, numeric);
    EXPECT_EQ(names_.Lookups(numeric), 0) << numeric;
  }
  EXPECT_FALSE(resolver_.Find("", &address));
  EXPECT_EQ(names_.Lookups("stun.example"), 1);
}

// The STUN server and 32 TURN hosts whose name server never answers: every lookup starts at once,
// none waits behind another. A 34th name is refused until one is forgotten. A forgotten name's
// lookup still counts: names wanted in place of forgotten ones that hang wait for them, and each
// lookup that ends lets one more start, so no more than kMaxNames threads ever hang.
TEST_F(IceHostResolverTest, DueNamesAreLookedUpAtOnceButNoMoreThanKMaxNamesAtATime) {
  auto named = [](const char* prefix, size_t i) { return prefix + std::to_string(i) + ".example"; };
  for (size_t i = 0; i < IceHostResolver::kMaxNames; ++i) {
    names_.Hang(named("n", i));
    ASSERT_TRUE(resolver_.Want(named("n", i))) << named("n", i);
  }
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] { return names_.Started() == static_cast<int>(IceHostResolver::kMaxNames); }, kWaitMs))
      << names_.Started() << " lookups started";
  EXPECT_FALSE(resolver_.Want("extra.example"));

  // The new names sort before the old ones: the resolver, which starts due lookups in the order
  // of their names, gives a freed place to a0.example first.
  for (size_t i = 0; i < IceHostResolver::kMaxNames; ++i)
    resolver_.Forget(named("n", i));
  for (size_t i = 0; i < IceHostResolver::kMaxNames; ++i) {
    names_.Set(named("a", i), "192.0.2." + std::to_string(100 + i));
    names_.Hang(named("a", i));
    ASSERT_TRUE(resolver_.Want(named("a", i))) << named("a", i);
  }
  names_.Release("n0.example");
  ASSERT_TRUE(testing_support::WaitUntil([&] { return resolver_.Looking("a0.example"); }, kWaitMs));
  int beyondTheCap = 0;
  for (size_t i = 1; i < IceHostResolver::kMaxNames; ++i)
    beyondTheCap += resolver_.Looking(named("a", i)) ? 1 : 0;
  EXPECT_EQ(beyondTheCap, 0) << "lookups running beside the kMaxNames that hang";

  for (size_t i = 0; i < IceHostResolver::kMaxNames; ++i) {
    names_.Release(named("a", i));
    names_.Release(named("n", i));
  }
  for (size_t i = 0; i < IceHostResolver::kMaxNames; ++i)
    EXPECT_TRUE(Resolves(named("a", i), "192.0.2." + std::to_string(100 + i))) << named("a", i);
  EXPECT_EQ(names_.Lookups("n0.example"), 1);
}

// A name that did not resolve is looked up again retryMs after its lookup ended, with no client
// asking; a client's Find meanwhile changes nothing.
TEST_F(IceHostResolverTest, AFailedNameIsRetriedAfterRetryMsFromItsLookupsEnd) {
  names_.Hang("missing.example");
  ASSERT_TRUE(resolver_.Want("missing.example"));
  ASSERT_TRUE(Started("missing.example", 1));
  Advance(7000);  // past lookupWaitMs: given up on for now, still the only lookup
  names_.Release("missing.example");
  ASSERT_TRUE(Ended("missing.example"));

  names_.Hang("missing.example");  // a lookup started too early would show as running
  std::string address;
  Settle(TestTiming().retryMs - 1);
  EXPECT_FALSE(resolver_.Find("missing.example", &address));
  EXPECT_FALSE(resolver_.Looking("missing.example"));
  EXPECT_EQ(names_.Lookups("missing.example"), 1);

  names_.Set("missing.example", "192.0.2.6");
  Advance(1);
  ASSERT_TRUE(Started("missing.example", 2));
  names_.Release("missing.example");
  EXPECT_TRUE(Resolves("missing.example", "192.0.2.6"));
}

// An address is renewed refreshMs after its lookup ended, with no client asking; clients are given
// the old one meanwhile, and a renewal that fails keeps it.
TEST_F(IceHostResolverTest, OldAddressesAreRenewedOnTheirOwnAndKeptWhenRenewalFails) {
  names_.Set("stun.example", "192.0.2.1");
  ASSERT_TRUE(resolver_.Want("stun.example"));
  ASSERT_TRUE(Resolves("stun.example", "192.0.2.1"));

  names_.Set("stun.example", "192.0.2.5");
  names_.Hang("stun.example");
  Settle(TestTiming().refreshMs - 1);
  EXPECT_FALSE(resolver_.Looking("stun.example"));
  Advance(1);
  ASSERT_TRUE(Started("stun.example", 2));
  std::string address;
  ASSERT_TRUE(resolver_.Find("stun.example", &address));
  EXPECT_EQ(address, "192.0.2.1");
  names_.Release("stun.example");
  EXPECT_TRUE(Resolves("stun.example", "192.0.2.5"));

  names_.Set("stun.example", "");
  Advance(TestTiming().refreshMs);
  ASSERT_TRUE(Started("stun.example", 3));
  ASSERT_TRUE(Ended("stun.example"));
  ASSERT_TRUE(resolver_.Find("stun.example", &address));
  EXPECT_EQ(address, "192.0.2.5");
}

// A name server that never answers: the hung name gets no second lookup while its first still
// runs, however old it gets, and holds up no other name. Its late answer is used, dated from when
// it came.
TEST_F(IceHostResolverTest, AHungLookupIsNeverDoubledAndItsLateAnswerCounts) {
  names_.Set("silent.example", "192.0.2.9");
  names_.Set("turn.example", "192.0.2.2");
  names_.Hang("silent.example");
  ASSERT_TRUE(resolver_.Want("silent.example"));
  ASSERT_TRUE(Started("silent.example", 1));
  ASSERT_TRUE(resolver_.Want("turn.example"));
  EXPECT_TRUE(Resolves("turn.example", "192.0.2.2"));

  std::string address;
  for (int client = 0; client < 10; ++client) {
    Advance(TestTiming().refreshMs);
    EXPECT_FALSE(resolver_.Find("silent.example", &address));
  }
  Settle(0);
  EXPECT_EQ(names_.Lookups("silent.example"), 1);

  names_.Release("silent.example");
  EXPECT_TRUE(Resolves("silent.example", "192.0.2.9"));
  names_.Hang("silent.example");
  Settle(TestTiming().refreshMs - 1);
  EXPECT_FALSE(resolver_.Looking("silent.example"));
  Advance(1);
  EXPECT_TRUE(Started("silent.example", 2));
}

// A forgotten name is no longer looked up and has no address. Forgotten while its lookup runs, it
// gets no second lookup before that one ends, even when wanted again; the answer counts only if
// it is.
TEST_F(IceHostResolverTest, AForgottenNameIsLeftAlone) {
  names_.Set("old.example", "192.0.2.1");
  ASSERT_TRUE(resolver_.Want("old.example"));
  ASSERT_TRUE(Resolves("old.example", "192.0.2.1"));
  resolver_.Forget("old.example");
  std::string address;
  EXPECT_FALSE(resolver_.Find("old.example", &address));
  names_.Hang("old.example");
  Settle(TestTiming().refreshMs);
  EXPECT_FALSE(resolver_.Looking("old.example"));

  names_.Set("back.example", "192.0.2.7");
  names_.Set("gone.example", "192.0.2.3");
  for (const char* name : {"back.example", "gone.example"}) {
    names_.Hang(name);
    ASSERT_TRUE(resolver_.Want(name));
    ASSERT_TRUE(Started(name, 1)) << name;
    resolver_.Forget(name);
  }
  ASSERT_TRUE(resolver_.Want("back.example"));
  Settle(0);
  EXPECT_EQ(names_.Lookups("back.example"), 1);
  names_.Release("back.example");
  names_.Release("gone.example");
  EXPECT_TRUE(Resolves("back.example", "192.0.2.7"));
  ASSERT_TRUE(Ended("gone.example"));
  EXPECT_FALSE(resolver_.Find("gone.example", &address));
}

TEST_F(IceHostResolverTest, StopDoesNotWaitForAHungLookup) {
  names_.Hang("silent.example");
  ASSERT_TRUE(resolver_.Want("silent.example"));
  ASSERT_TRUE(Started("silent.example", 1));
  resolver_.Stop();  // returns at once; a hang fails the test by its time limit
  std::string address;
  EXPECT_FALSE(resolver_.Find("silent.example", &address));
  EXPECT_FALSE(resolver_.Want("other.example"));
  EXPECT_EQ(names_.Lookups("silent.example"), 1);
}

// With the system's clock the resolver's thread wakes at the due time by itself.
TEST(IceHostResolverClockTest, WithTheSystemsClockAFailedNameIsRetriedOnItsOwn) {
  TestNames names;
  IceHostResolver::Timing timing = TestTiming();
  timing.retryMs = 1;
  IceHostResolver resolver(names.Lookup(), timing, nullptr);
  ASSERT_TRUE(resolver.Want("missing.example"));
  EXPECT_TRUE(
      testing_support::WaitUntil([&] { return names.Lookups("missing.example") >= 3; }, kWaitMs));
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
