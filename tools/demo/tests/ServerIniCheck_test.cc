#include "tools/demo/ServerIniCheck.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TempFolder.h"

namespace demo {
namespace {

// A value the server would pass over (mediaPorts) or refuse only when a client comes (a STUN
// host) is named before the demo starts anything; what the server takes passes.
TEST(ServerIniCheckTest, NamesAValueTheServerCannotUse) {
  testing_support::TempFolder folder("server-ini-");
  const std::string path = folder.path() + "/Server.ini";
  const struct {
    std::string text;
    std::string problem;  // the beginning of the line, "" for none
  } cases[] = {
      {"[config]\nvideomode=banana\n", ""},  // the demo sets it
      {"[Config]\nmediaPorts = 50000-50099\nstunServer=stun.example.org\n", ""},
      {"[config]\nmediaPorts=1024 - 65535\nstunServer=\n", ""},
      {"[config]\nstunServer=192.0.2.7\n", ""},
      {"[config]\nstunServer=[2001:db8::1]\n", ""},
      {"[config]\nmediaPorts=70000-10\n", "mediaPorts=70000-10 is not a range"},
      {"[config]\nmediaPorts=50100-50000\n", "mediaPorts=50100-50000 is not a range"},
      {"[config]\nmediaPorts=80-90\n", "mediaPorts=80-90 is not a range"},
      {"[config]\nmediaPorts=50000\n", "mediaPorts=50000 is not a range"},
      {"[config]\nstunServer=:::bad:::\n", "stunServer=:::bad::: is not a host"},
      {"[config]\nstunServer=stun.example.org:3478\n", "stunServer=stun.example.org:3478 is"},
      {"[config]\nstunServer=[not-v6]\n", "stunServer=[not-v6] is not a host"},
      {"[config]\nstunServer=a b\n", "stunServer=a b is not a host"},
      {"[config]\nstunServer=-\n", "stunServer=- is not a host"},
      {"[config]\nstunServer=1.2.3\n", "stunServer=1.2.3 is not a host"},
  };
  for (const auto& c : cases) {
    std::ofstream(path) << c.text;
    const std::string problem = ServerIniProblem(path);
    if (c.problem.empty())
      EXPECT_EQ(problem, "") << c.text;
    else
      EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.text << " -> " << problem;
  }
}

}  // namespace
}  // namespace demo
