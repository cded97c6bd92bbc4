#include "server/core/PeerSessions.h"

#include <gtest/gtest.h>

#include "server/core/BitrateLimits.h"

namespace Sarvon {
namespace {

// The main thread's messages arrive in the order they were posted; each case is such an order.
TEST(PeerSessionsTest, StartAndCloseFollowTheirOwnClient) {
  PeerSessions sessions;
  EXPECT_FALSE(sessions.Authed(0));
  EXPECT_FALSE(sessions.Close(0));

  // One client: its peer starts; the agent's close and the ICE report close it once.
  uint64_t first = sessions.Begin();
  EXPECT_TRUE(sessions.Authed(first));
  EXPECT_EQ(sessions.peer(), first);
  EXPECT_TRUE(sessions.Close(first));
  EXPECT_FALSE(sessions.Close(first));
  EXPECT_TRUE(sessions.Closed(first));
  EXPECT_FALSE(sessions.Closed(first));
  EXPECT_EQ(sessions.peer(), 0u);

  // A client that leaves before its start message is taken never gets a peer.
  uint64_t gone = sessions.Begin();
  EXPECT_TRUE(sessions.Close(gone));
  EXPECT_FALSE(sessions.Authed(gone));
  EXPECT_FALSE(sessions.Closed(gone));

  // The close of a client that is taken after the next client's start stops only its own peer:
  // connect A, A's peer runs, A closes, B connects; then the main thread sees close(A), start(B).
  uint64_t a = sessions.Begin();
  ASSERT_TRUE(sessions.Authed(a));
  ASSERT_TRUE(sessions.Close(a));
  uint64_t b = sessions.Begin();
  EXPECT_TRUE(sessions.Closed(a));
  EXPECT_TRUE(sessions.Authed(b));
  // A late report from A's peer closes nothing of B's.
  EXPECT_FALSE(sessions.Close(a));
  EXPECT_FALSE(sessions.Closed(a));
  EXPECT_EQ(sessions.peer(), b);

  // A start message of an earlier client that comes after a newer client began is passed over.
  uint64_t c = sessions.Begin();
  EXPECT_FALSE(sessions.Authed(b));
  EXPECT_TRUE(sessions.Authed(c));

  // C left while its offer was on its way (nothing closes it), and D leaves before its start
  // message is taken: D's close stops C's peer.
  uint64_t d = sessions.Begin();
  ASSERT_TRUE(sessions.Close(d));
  EXPECT_FALSE(sessions.Authed(d));
  EXPECT_EQ(sessions.Closed(d), c);
  EXPECT_EQ(sessions.peer(), 0u);
}

TEST(BitrateLimitsTest, RegionLimits) {
  struct Case {
    int region;
    int request;
    int applied;
  } cases[] = {
      {65, 60000, 50000}, {65, 50000, 50000}, {65, 1999, 2000},  {65, 0, 2000},   {65, -5, -5},
      {65, 3000, 3000},   {0, 20000, 10000},  {0, 10000, 10000}, {0, 1500, 1500}, {0, 999, 2000},
      {0, 0, 2000},       {0, -5, 2000},      {1, 20000, 10000}, {1, -1, 2000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LimitBitrate(c.region, c.request), c.applied) << c.region << " " << c.request;
}

TEST(BitrateLimitsTest, SwitchMemoryTellsThePreviousSwitch) {
  BitrateSwitchMemory memory;
  auto first = memory.Record(8000, 1000000);
  EXPECT_EQ(first.lastBitrate, 0);
  EXPECT_EQ(first.minutes, 0);
  auto second = memory.Record(6000, 1000000 + 5 * 60000 + 59999);
  EXPECT_EQ(second.lastBitrate, 8000);
  EXPECT_EQ(second.minutes, 5);
  auto third = memory.Record(4000, 1000000 + 5 * 60000 + 60000);
  EXPECT_EQ(third.lastBitrate, 6000);
  EXPECT_EQ(third.minutes, 0);
}

}  // namespace
}  // namespace Sarvon
