/*
 * Tests that AgentTrust::Check trusts the signalling agent only when the sockets and process
 * involved belong to our own user or to root. Each test writes /proc-style net/tcp and net/tcp6
 * tables, and optionally per-process folders, under a temporary root and passes that root to
 * Check. Check then reports a verdict and fills `why`, whose wording the tests match by substring.
 * One test instead runs the plain overload against the machine's real tables.
 */
#include "signal/AgentTrust.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace Sarvon {
namespace {

// The uid Check is told is our own; rows owned by it or by 0 count as allowed.
constexpr uid_t kSelf = 1000;
constexpr char kHeader[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

// Builds one line in the /proc/net/tcp column order (slot, local, remote, state, queues, timers,
// retransmits, uid, timeout, inode, then the rest), so only the fields Check reads vary.
std::string Row(const std::string& local,
                const std::string& remote,
                const std::string& state,
                unsigned uid,
                unsigned long inode) {
  return "   0: " + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) + " 0 " +
         std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

constexpr char kLoop9002[] = "0100007F:232A";
constexpr char kAny9002[] = "00000000:232A";
constexpr char kLoop9003[] = "0100007F:232B";
constexpr char kNobody[] = "00000000:0000";
constexpr char kClient40000[] = "0100007F:9C40";
constexpr char kAny6_9002[] = "00000000000000000000000000000000:232A";
constexpr char kNobody6[] = "00000000000000000000000000000000:0000";

class AgentTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    root_ = folder_.path();
    std::filesystem::create_directories(root_ + "/net");
  }

  void Tables(const std::string& tcp, const std::string& tcp6 = "") {
    std::ofstream(root_ + "/net/tcp") << kHeader << tcp;
    std::ofstream(root_ + "/net/tcp6") << kHeader << tcp6;
  }
  // A process holding socket `inode` and running as `uid`.
  void Process(int pid, unsigned long inode, unsigned uid) {
    std::string dir = root_ + "/" + std::to_string(pid);
    std::filesystem::create_directories(dir + "/fd");
    std::filesystem::create_symlink("socket:[" + std::to_string(inode) + "]", dir + "/fd/3");
    std::ofstream(dir + "/status")
        << "Name:\tagent\nUid:\t" << uid << "\t" << uid << "\t" << uid << "\t" << uid << "\n";
  }
  // Port 9002 is the agent's; 40000 is our side of the connection, which catches an accepted
  // socket of another user.
  bool Check(std::string* why) { return AgentTrust::Check(9002, 40000, kSelf, root_, why); }

  testing_support::TempFolder folder_{"agent-trust-"};
  std::string root_;
};

TEST_F(AgentTrustTest, ListenerOwnerDecides) {
  struct Case {
    const char* name;
    std::string tcp;
    std::string tcp6;
    bool trusted;
    const char* reasonPart;
  } cases[] = {
      {"same user", Row(kLoop9002, kNobody, "0A", kSelf, 11), "", true, ""},
      {"root", Row(kLoop9002, kNobody, "0A", 0, 11), "", true, ""},
      {"other user", Row(kLoop9002, kNobody, "0A", 1234, 11), "", false, "uid 1234"},
      {"nobody listens", "", "", false, "no listening socket"},
      {"only another port", Row(kLoop9003, kNobody, "0A", kSelf, 11), "", false,
       "no listening socket"},
      {"wildcard listener of another user",
       Row(kLoop9002, kNobody, "0A", kSelf, 11) + Row(kAny9002, kNobody, "0A", 1234, 12), "", false,
       "uid 1234"},
      {"IPv6 wildcard listener of another user", "", Row(kAny6_9002, kNobody6, "0A", 1234, 13),
       false, "uid 1234"},
      {"our connection accepted by another user's socket",
       Row(kLoop9002, kNobody, "0A", kSelf, 11) + Row(kLoop9002, kClient40000, "01", 1234, 14), "",
       false, "uid 1234"},
      {"another user's connection elsewhere is no matter",
       Row(kLoop9002, kNobody, "0A", kSelf, 11) + Row(kLoop9003, kClient40000, "01", 1234, 15), "",
       true, ""},
  };
  // Each case rewrites both tables, so no row leaks into the next; an empty reasonPart is found at
  // offset 0, so trusted cases check only the verdict.
  for (const Case& c : cases) {
    Tables(c.tcp, c.tcp6);
    std::string why;
    EXPECT_EQ(c.trusted, Check(&why)) << c.name;
    EXPECT_NE(std::string::npos, why.find(c.reasonPart)) << c.name << ": " << why;
  }
}

TEST_F(AgentTrustTest, ProcessHoldingTheSocketMustRunAsAnAllowedUser) {
  // The socket was made as root, but the process holding it now runs as another user.
  Tables(Row(kLoop9002, kNobody, "0A", 0, 77));
  Process(4242, 77, 1234);
  std::string why;
  EXPECT_FALSE(Check(&why));
  EXPECT_NE(std::string::npos, why.find("process 4242")) << why;

  // Without removing 4242, it would still hold inode 77 and the check would fail again.
  std::filesystem::remove_all(root_ + "/4242");
  Process(4243, 77, kSelf);
  EXPECT_TRUE(Check(&why)) << why;
}

TEST_F(AgentTrustTest, RealTablesOfThisMachineCanBeRead) {
  // With nothing listening on port 1 the real check refuses rather than trusting blindly.
  std::string why;
  EXPECT_FALSE(AgentTrust::Check(1, 40000, &why));
  EXPECT_NE(std::string::npos, why.find("no listening socket")) << why;
}

}  // namespace
}  // namespace Sarvon
