#include "common/LocalAddress.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/NetworkNamespace.h"

namespace Sarvon {
namespace {

// An address in network byte order from its four octets.
uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a | (b << 8) | (c << 16) | (d << 24);
}

TEST(LocalAddressTest, ChoiceTable) {
  struct Case {
    std::vector<uint32_t> list;
    int result;
    std::string address, kind;
  };
  const std::vector<Case> cases = {
      {{Ip(192, 168, 1, 5), Ip(10, 0, 0, 7)}, 0, "10.0.0.7", "1"},
      {{Ip(169, 254, 3, 4), Ip(172, 20, 0, 1), Ip(203, 0, 113, 9)}, 0, "203.0.113.9", "2"},
      {{Ip(169, 254, 3, 4)}, -1, "unchanged", "unchanged"},
      {{}, -1, "unchanged", "unchanged"},
      // the first public address wins and ends the walk
      {{Ip(8, 8, 8, 8), Ip(1, 1, 1, 1)}, 0, "8.8.8.8", "2"},
      // loopback and shared address space count as public
      {{Ip(10, 1, 1, 1), Ip(127, 0, 0, 1)}, 0, "127.0.0.1", "2"},
      {{Ip(100, 64, 0, 1), Ip(10, 1, 1, 1)}, 0, "100.64.0.1", "2"},
      // the edges of 172.16.0.0/12
      {{Ip(172, 15, 255, 255)}, 0, "172.15.255.255", "2"},
      {{Ip(172, 16, 0, 0)}, 0, "172.16.0.0", "1"},
      {{Ip(172, 31, 255, 255)}, 0, "172.31.255.255", "1"},
      {{Ip(172, 32, 0, 0)}, 0, "172.32.0.0", "2"},
      // 192.169 and 169.253 are not in the ranges
      {{Ip(192, 169, 0, 1)}, 0, "192.169.0.1", "2"},
      {{Ip(169, 253, 0, 1)}, 0, "169.253.0.1", "2"},
      {{Ip(11, 0, 0, 1)}, 0, "11.0.0.1", "2"},
      // a link-local address after the private ones neither replaces them nor ends the walk
      {{Ip(192, 168, 1, 5), Ip(10, 0, 0, 7), Ip(169, 254, 1, 1)}, 0, "10.0.0.7", "1"},
      {{Ip(10, 0, 0, 7), Ip(169, 254, 1, 1), Ip(192, 168, 1, 5)}, 0, "192.168.1.5", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases.data());
    std::string address = "unchanged", kind = "unchanged";
    EXPECT_EQ(ChooseLocalAddress(c.list, &address, &kind), c.result) << c.address;
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(kind, c.kind) << c.address;
  }
}

// This machine's list holds no loopback and no 0.0.0.0, and the choice over it agrees with
// PickLocalAddress.
TEST(LocalAddressTest, MachineListAndPick) {
  std::vector<uint32_t> list = {1, 2, 3};
  GetLocalIPv4List(&list);
  for (uint32_t address : list) {
    EXPECT_NE(address, 0u);
    EXPECT_NE(address & 0xFF, 127u);
  }
  std::string chosen = "unchanged", chosenKind = "unchanged";
  int expected = ChooseLocalAddress(list, &chosen, &chosenKind);
  std::string address = "unchanged", kind = "unchanged";
  EXPECT_EQ(PickLocalAddress(&address, &kind), expected);
  EXPECT_EQ(address, chosen);
  EXPECT_EQ(kind, chosenKind);
}

// In a network namespace of its own the machine has no adapter address: -1, the outputs stay as
// they were, and the console gets its line. Runs in a child process, which alone leaves the
// machine's network.
TEST(LocalAddressTest, NoAddressPrintsItsLineAndLeavesOutputs) {
  if (geteuid() != 0)
    GTEST_SKIP() << "a network namespace needs root";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  std::fflush(stdout);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!testing_support::EnterNetworkNamespace())
      _exit(2);  // loopback stays down
    dup2(out[1], STDOUT_FILENO);
    std::string address = "unchanged", kind = "unchanged";
    int result = PickLocalAddress(&address, &kind);
    std::fflush(stdout);
    _exit(result == -1 && address == "unchanged" && kind == "unchanged" ? 0 : 1);
  }
  close(out[1]);
  std::string printed;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    printed.append(buffer, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2)
    GTEST_SKIP() << "no network namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(printed, "can not find any invalid ip. ");
}

}  // namespace
}  // namespace Sarvon
