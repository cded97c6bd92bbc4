#include "platform/AdapterAddresses.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/tests/support/ToolProcess.h"

namespace platform {
namespace {

using test::TestToolPath;
using test::ToolProcess;

constexpr uint32_t kBound = 20000;

// Runs the tool's "addresses" in a network namespace of its own, set up by the given commands;
// the machine's own interfaces are never touched. Its output, or nothing when it cannot run.
std::string AddressesInOwnNetwork(const std::string& setup) {
  ToolProcess run({"-n", "/bin/sh", "-ec", setup + "\nexec \"$0\" addresses", TestToolPath()},
                  false, "/usr/bin/unshare");
  if (!run.started())
    return std::string();
  std::string out, line;
  while (!(line = run.ReadLine(kBound)).empty())
    out += line + "\n";
  // The exit code tells a failed network set-up (the shell's) from a tool that could not list.
  const int code = run.Finish(kBound);
  return code == 0 ? out : "failed with " + std::to_string(code) + ": " + out;
}

bool CanMakeNetworks() {
  return geteuid() == 0 && access("/usr/bin/unshare", X_OK) == 0 &&
         access("/usr/sbin/ip", X_OK) == 0;
}

TEST(AdapterAddressesTest, AdaptersInInterfaceOrderWithoutLoopbackOrDownOnes) {
  if (!CanMakeNetworks())
    GTEST_SKIP() << "needs root, unshare and ip";
  // zz0 is made first, so it comes first although its name sorts last; down2 is down.
  const std::string setup =
      "ip link set lo up\n"
      "ip link add zz0 type veth peer name zz0p\n"
      "ip link add aa1 type veth peer name aa1p\n"
      "ip link add down2 type veth peer name down2p\n"
      "ip link add br3 type bridge\n"
      "ip addr add 192.168.1.5/24 dev zz0\n"
      "ip addr add 10.0.0.7/8 dev zz0\n"
      "ip addr add 169.254.3.4/16 dev aa1\n"
      "ip addr add 203.0.113.9/24 dev aa1\n"
      "ip addr add 172.20.0.1/16 dev down2\n"
      "ip addr add 100.64.0.2/10 dev br3\n"
      "for dev in zz0 zz0p aa1 aa1p down2p br3; do ip link set $dev up; done\n";
  EXPECT_EQ(AddressesInOwnNetwork(setup),
            "zz0 192.168.1.5\n"
            "zz0 10.0.0.7\n"
            "aa1 169.254.3.4\n"
            "aa1 203.0.113.9\n"
            "br3 100.64.0.2\n");
}

TEST(AdapterAddressesTest, OnlyLoopbackGivesNothing) {
  if (!CanMakeNetworks())
    GTEST_SKIP() << "needs root, unshare and ip";
  EXPECT_EQ(AddressesInOwnNetwork("ip link set lo up"), "");
}

TEST(AdapterAddressesTest, AddressesAreInNetworkByteOrder) {
  in_addr a;
  ASSERT_EQ(inet_pton(AF_INET, "192.168.1.5", &a), 1);
  EXPECT_EQ(a.s_addr & 0xFF, 192u) << "first octet in the lowest byte";
  EXPECT_EQ(IPv4ToText(a.s_addr), "192.168.1.5");
  for (uint32_t address : LocalIPv4Addresses()) {
    EXPECT_NE(address & 0xFF, 127u) << "loopback is no adapter";
    EXPECT_NE(address, 0u);
  }
}

}  // namespace
}  // namespace platform
