/*
 * Drives the display settings through a display.cfg file under a scoped platform root. With no
 * readable file the display is 1920x1080 at 60 Hz. Otherwise the file's "mode" lines give the
 * offered modes and its "current" line gives the active one. ParseDisplayState and
 * FormatDisplayState convert between text and a DisplayState, and ReadDisplayState reads the file.
 * ChangeDisplayMode picks an offered mode and writes it back, where other threads and processes
 * see it.
 */
#include "platform/DisplaySettings.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/support/ScopedPlatformRoot.h"
#include "platform/tests/support/ToolProcess.h"
#include "tests/support/FileText.h"

namespace platform {
namespace {

class DisplaySettingsTest : public ::testing::Test {
 protected:
  // Writes the state file that the functions under test read; each test's root starts without one.
  void WriteState(const std::string& text) { std::ofstream(root_.path() + "/display.cfg") << text; }
  std::string ReadFile() { return testing_support::ReadFileText(root_.path() + "/display.cfg"); }
  std::vector<DisplayMode> AllModes() {
    std::vector<DisplayMode> modes;
    DisplayMode m;
    // EnumDisplayMode fails for the first index past the last mode, which ends the loop.
    for (uint32_t i = 0; EnumDisplayMode(i, &m); ++i)
      modes.push_back(m);
    return modes;
  }
  test::ScopedPlatformRoot root_;
};

DisplayModeRequest SizeOnly(uint32_t w, uint32_t h) {
  // Only width and height are flagged as given, so the request's rate and depth fields are not
  // used.
  return DisplayModeRequest{kDmPelsWidth | kDmPelsHeight, w, h, 0, 0};
}

TEST_F(DisplaySettingsTest, WithoutAFileTheDisplayIs1920x1080At60) {
  EXPECT_EQ(GetScreenWidth(), 1920);
  EXPECT_EQ(GetScreenHeight(), 1080);
  DisplayMode current;
  ASSERT_TRUE(GetCurrentDisplayMode(&current));
  // A depth of 32 is filled in wherever a mode gives none.
  EXPECT_EQ(current, (DisplayMode{1920, 1080, 60, 32}));
  const auto modes = AllModes();
  EXPECT_GE(modes.size(), 2u);
  // The default current mode is also one of the enumerated modes.
  EXPECT_NE(std::find(modes.begin(), modes.end(), current), modes.end());
}

TEST_F(DisplaySettingsTest, AFifoInTheFilesPlaceReadsAsNoFile) {
  // Opening a FIFO for reading would wait for a writer for ever.
  ASSERT_EQ(mkfifo((root_.path() + "/display.cfg").c_str(), 0600), 0);
  EXPECT_EQ(GetScreenWidth(), 1920);
  EXPECT_EQ(GetScreenHeight(), 1080);
}

TEST_F(DisplaySettingsTest, TheFileGivesModesInItsOrderAndTheCurrentOne) {
  // The comment line is skipped and the CRLF ending is accepted; enumeration follows the order of
  // the file.
  WriteState(
      "# a test machine\n"
      "mode 1920 1080 60\n"
      "mode 1920 1080 144 32\r\n"
      "mode 1280 720 60\n"
      "mode 1280 1024 75 32\n"
      "current 1920 1080 144\n");
  EXPECT_EQ(
      AllModes(),
      (std::vector<DisplayMode>{
          {1920, 1080, 60, 32}, {1920, 1080, 144, 32}, {1280, 720, 60, 32}, {1280, 1024, 75, 32}}));
  DisplayMode current;
  ASSERT_TRUE(GetCurrentDisplayMode(&current));
  EXPECT_EQ(current.refreshHz, 144u);
  DisplayMode past;
  // Index 4 is one past the four modes given.
  EXPECT_FALSE(EnumDisplayMode(4, &past));
}

TEST(DisplayStateTest, LinesThatDoNotParseAreIgnored) {
  // The first eight lines are rejected: a zero width, a missing rate, depth 12, an extra field, a
  // negative or overflowing number, an unknown keyword and a current line that does not parse. The
  // second 800x600 line equals the first once the default depth is filled in, so it is dropped.
  const DisplayState state = ParseDisplayState(
      "mode 0 1080 60\n"
      "mode 1920 1080\n"
      "mode 1920 1080 60 12\n"
      "mode 1920 1080 60 32 extra\n"
      "mode -1280 720 60\n"
      "mode 99999999999999999999 720 60\n"
      "modes 800 600 60\n"
      "current x\n"
      "mode 800 600 60\n"
      "mode 800 600 60 32\n"  // the same mode again
      "mode 1024 768 70 16\n");
  EXPECT_EQ(state.modes, (std::vector<DisplayMode>{{800, 600, 60, 32}, {1024, 768, 70, 16}}));
  EXPECT_EQ(state.current, (DisplayMode{800, 600, 60, 32})) << "no current line: the first mode";
}

TEST(DisplayStateTest, TheCurrentModeIsAlwaysOffered) {
  // A current mode that no mode line offers is appended to the offered modes.
  DisplayState state = ParseDisplayState("mode 1280 720 60\ncurrent 2560 1440 120\n");
  EXPECT_EQ(state.modes, (std::vector<DisplayMode>{{1280, 720, 60, 32}, {2560, 1440, 120, 32}}));
  state = ParseDisplayState("mode 1280 720 60\nmode 1920 1080 60\n");
  EXPECT_EQ(state.current, (DisplayMode{1920, 1080, 60, 32}));
  // Formatting the state and parsing it again gives the same offered modes.
  EXPECT_EQ(ParseDisplayState(FormatDisplayState(state)).modes, state.modes);
}

TEST_F(DisplaySettingsTest, AModeChangeKeepsRateAndDepthWhereItCanAndIsStored) {
  WriteState(
      "mode 1920 1080 60\nmode 1920 1080 144\nmode 1280 720 60\nmode 1280 720 30\n"
      "mode 1280 1024 75\nmode 1280 1024 60\ncurrent 1920 1080 60\n");
  // The cases run in order, and each one starts from the mode the previous case left.
  struct Case {
    const char* what;
    DisplayModeRequest request;
    int32_t result;
    DisplayMode after;
  } cases[] = {
      {"size only", SizeOnly(1280, 720), kDispChangeSuccessful, {1280, 720, 60, 32}},
      {"same mode", SizeOnly(1280, 720), kDispChangeSuccessful, {1280, 720, 60, 32}},
      {"size no mode offers", SizeOnly(1234, 567), kDispChangeBadMode, {1280, 720, 60, 32}},
      {"rate only", {kDmDisplayFrequency, 0, 0, 30, 0}, kDispChangeSuccessful, {1280, 720, 30, 32}},
      {"rate not offered: highest",
       SizeOnly(1280, 1024),
       kDispChangeSuccessful,
       {1280, 1024, 75, 32}},
      {"rate that size lacks",
       {kDmPelsWidth | kDmPelsHeight | kDmDisplayFrequency, 1280, 720, 144, 0},
       kDispChangeBadMode,
       {1280, 1024, 75, 32}},
      {"no fields", {0, 1920, 1080, 60, 32}, kDispChangeBadParam, {1280, 1024, 75, 32}},
      {"depth not offered", {kDmBitsPerPel, 0, 0, 0, 16}, kDispChangeBadMode, {1280, 1024, 75, 32}},
  };
  // Trace of "rate not offered": the rate is 30 when 1280x1024 is asked for, and that size lacks
  // 30, so its highest rate, 75, is chosen instead.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A failing change must leave the current mode as it was, which the check after it confirms.
    EXPECT_EQ(ChangeDisplayMode(c.request), c.result) << c.what;
    DisplayMode now;
    ASSERT_TRUE(GetCurrentDisplayMode(&now));
    EXPECT_EQ(now, c.after) << c.what;
  }
  EXPECT_EQ(GetScreenWidth(), 1280);
  EXPECT_EQ(GetScreenHeight(), 1024);
  EXPECT_EQ(AllModes().size(), 6u) << "the offered modes stay";
  // The change is stored in the file with the depth written out.
  EXPECT_NE(ReadFile().find("current 1280 1024 75 32\n"), std::string::npos);

  // The tool runs in its own process against the same root and prints the current mode as
  // WxH@rate.
  test::ToolProcess other({"screen"});  // another process sees the changed display
  EXPECT_EQ(other.ReadLine(10000), "1280x1024@75");
  EXPECT_EQ(other.Finish(10000), 0);
}

TEST_F(DisplaySettingsTest, ConcurrentChangesNeverShowATornState) {
  WriteState("mode 1920 1080 60\nmode 1280 720 60\ncurrent 1920 1080 60\n");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      // Each read must see a whole state, with one of the two modes current and both modes
      // offered, and never a partly written file.
      const DisplayState s = ReadDisplayState();
      const bool known = s.current == DisplayMode{1920, 1080, 60, 32} ||
                         s.current == DisplayMode{1280, 720, 60, 32};
      if (!known || s.modes.size() != 2)
        ++bad;
    }
  });
  std::vector<std::thread> changers;
  for (int t = 0; t < 3; ++t) {
    changers.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // The threads start out of step, so changes to both sizes are in flight at once.
        const bool big = (i + t) % 2 == 0;
        // Any nonzero result counts as a failure.
        if (ChangeDisplayMode(big ? SizeOnly(1920, 1080) : SizeOnly(1280, 720)) != 0)
          ++bad;
      }
    });
  }
  for (auto& c : changers)
    c.join();
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace platform
