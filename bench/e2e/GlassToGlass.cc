// Glass to glass of one whole session, and the server's CPU and memory while it runs (run by hand,
// as root: the program makes its own network namespace).
//
// The real server runs as the demo runs it (stand-in launcher, agent and video module, Xvfb,
// PulseAudio, headless Chromium on the client page), at 60 frames a second. A small square at the
// top left of the display changes colour every 200 ms (plus a little jitter, so the changes fall
// anywhere in the server's frame interval); the page watches that point in every frame it shows
// and reports when a frame with the new colour was decoded. Per size:
//  - glass to glass: the colour change on the display to its frame decoded in Chromium (the last
//    packet's arrival plus decoding, as the video element reports them) and to its frame shown,
//    median and p99; it holds the wait for the server's next frame (half an interval on average),
//    the module's capture and encoding, the server, the network (loopback) and the receiver's
//    decoding, which the page's statistics give apart, so the sender's share is what is left;
//  - the sending process: CPU share of one core and resident size (peak) over the run.
//
// The same measurement is then made of a bare GStreamer webrtcbin pipeline sending the same display
// and sound to the same page (bench/rtc/BareSender.cc), so the server's own overhead reads as a
// ratio.
//
//   bench/glass_to_glass_bench [seconds per size and sender, default 60]
#include <X11/Xlib.h>
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/audio/tests/PulseDaemon.h"
#include "rtc/tests/session/ChromiumProcess.h"
#include "rtc/tests/session/PrivateNetwork.h"
#include "tests/e2e/PageMessage.h"
#include "tests/support/LineProgram.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using e2e::PageMessage;

constexpr int kFps = 60;
constexpr int kSquare = 64;
constexpr int kFlipMs = 200;

double NowEpochMs() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty())
    return NAN;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  return values[index];
}

struct ProcessSample {
  double cpuSeconds = 0;
  long rssKb = 0;
};

ProcessSample Sample(pid_t pid) {
  ProcessSample sample;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14)
        utime = std::stol(field);
      if (i == 15)
        stime = std::stol(field);
    }
    sample.cpuSeconds = static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      sample.rssKb = std::stol(line.substr(6));
  }
  return sample;
}

// The server's process: the launcher's child.
pid_t ChildOf(pid_t parent) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent)
      return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

void Page(testing_support::LineProgram& agent, const Json::Value& message) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  agent.Command("page " + Json::writeString(builder, message));
}

struct Figures {
  size_t changes = 0, seen = 0;
  double decodedMedian = NAN, decodedP99 = NAN, shownMedian = NAN, shownP99 = NAN;
  double decodeMs = 0, jitterMs = 0, fps = 0;
  int framesDecoded = 0, frameWidth = 0, frameHeight = 0;
  double cpuPercent = 0, peakRssMb = 0;
};

// Flips the square for `seconds` while the page watches it; `page` is the program whose output
// carries the page's messages (and whose input takes "page <json>"), `measured` the sending
// process.
Figures Measure(Display* x,
                Window square,
                testing_support::LineProgram& page,
                pid_t measured,
                int seconds) {
  Figures figures;
  Json::Value watch;
  watch["type"] = "watch";
  XWindowAttributes geometry;
  XGetWindowAttributes(x, DefaultRootWindow(x), &geometry);
  watch["fx"] = (kSquare / 2.0) / geometry.width;
  watch["fy"] = (kSquare / 2.0) / geometry.height;
  Page(page, watch);

  // The colour changes: red, green, blue in turn.
  const unsigned long colours[3] = {0xFF0000, 0x00FF00, 0x0000FF};
  struct Flip {
    double at;
    int colour;
  };
  std::vector<Flip> flips;
  std::mt19937 random(42);
  const size_t from = page.LineCount();
  const ProcessSample start = Sample(measured);
  long peakRssKb = start.rssKb;
  const auto begin = std::chrono::steady_clock::now();
  const auto end = begin + std::chrono::seconds(seconds);
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    XSetWindowBackground(x, square, colours[i % 3]);
    XClearWindow(x, square);
    XSync(x, False);
    flips.push_back(Flip{NowEpochMs(), i % 3});
    peakRssKb = std::max(peakRssKb, Sample(measured).rssKb);
    std::this_thread::sleep_for(std::chrono::milliseconds(kFlipMs + random() % 17));
  }
  const ProcessSample stop = Sample(measured);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // The page's report of the last change.
  page.WaitForText("\"type\":\"seen\"", 1000, page.LineCount());

  struct Seen {
    double decodedAt;
    double shownAt;
    int colour;
  };
  std::vector<Seen> seen;
  Json::Value stats;
  const std::vector<std::string> lines = page.Lines();
  for (size_t i = from; i < lines.size(); ++i) {
    Json::Value message;
    if (PageMessage(lines[i], "seen", &message)) {
      const Json::Value& c = message["color"];
      const int r = c[0].asInt(), g = c[1].asInt(), b = c[2].asInt();
      const int colour = r > 128 && g < 100 && b < 100   ? 0
                         : g > 128 && r < 100 && b < 100 ? 1
                         : b > 128 && r < 100 && g < 100 ? 2
                                                         : -1;
      seen.push_back(Seen{message["decodedAt"].asDouble(), message["shownAt"].asDouble(), colour});
    } else if (PageMessage(lines[i], "stats", &message)) {
      stats = message;
    }
  }
  std::vector<double> decoded, shown;
  for (size_t i = 0; i < flips.size(); ++i) {
    const double next = i + 1 < flips.size() ? flips[i + 1].at : flips[i].at + 1000;
    for (const Seen& s : seen) {
      if (s.colour == flips[i].colour && s.shownAt >= flips[i].at && s.shownAt < next + 500) {
        decoded.push_back(s.decodedAt - flips[i].at);
        shown.push_back(s.shownAt - flips[i].at);
        break;
      }
    }
  }
  figures.changes = flips.size();
  figures.seen = decoded.size();
  figures.decodedMedian = Percentile(decoded, 0.5);
  figures.decodedP99 = Percentile(decoded, 0.99);
  figures.shownMedian = Percentile(shown, 0.5);
  figures.shownP99 = Percentile(shown, 0.99);
  figures.decodeMs = stats["decodeMs"].asDouble();
  figures.jitterMs = stats["jitterMs"].asDouble();
  figures.fps = stats["framesPerSecond"].asDouble();
  figures.framesDecoded = stats["framesDecoded"].asInt();
  figures.frameWidth = stats["frameWidth"].asInt();
  figures.frameHeight = stats["frameHeight"].asInt();
  figures.cpuPercent = (stop.cpuSeconds - start.cpuSeconds) / wall * 100;
  figures.peakRssMb = peakRssKb / 1024.0;
  return figures;
}

void Print(const char* what, const Figures& f) {
  std::printf("%s: %zu colour changes, %zu seen; frames %d at %dx%d, %.0f a second\n", what,
              f.changes, f.seen, f.framesDecoded, f.frameWidth, f.frameHeight, f.fps);
  std::printf("  glass to glass, change -> decoded: median %.1f ms, p99 %.1f ms\n", f.decodedMedian,
              f.decodedP99);
  std::printf("  glass to glass, change -> shown:   median %.1f ms, p99 %.1f ms\n", f.shownMedian,
              f.shownP99);
  // The decoded time is the last packet's arrival plus decoding: the jitter buffer's wait is in
  // "shown", not in "decoded".
  std::printf(
      "  receiver per frame: decoding %.1f ms, jitter buffer %.1f ms; the wait for the "
      "next frame is %.1f ms on average\n",
      f.decodeMs, f.jitterMs, 500.0 / kFps);
  std::printf("  sender side (capture, encoding, sending, loopback), median: %.1f ms\n",
              f.decodedMedian - f.decodeMs - 500.0 / kFps);
  std::printf("  sending process: CPU %.1f%% of one core, RSS peak %.1f MB\n", f.cpuPercent,
              f.peakRssMb);
}

bool RunSize(int width, int height, int seconds) {
  std::printf("== %dx%d, %d frames a second, %d s each\n", width, height, kFps, seconds);
  testing_support::TempFolder folder("g2g-");
  const std::string bin = folder.path() + "/bin";
  fs::create_directories(bin);
  for (const char* name :
       {"TolvaneServer.exe", "TolvaneSignalClient.dll", "TolvaneAudio.dll", "TolvaneCursor.dll",
        "TolvaneInput.dll", "PadRelay.dll", "TolvaneData.dll", "TolvaneVideo.dll", "vhubctl.dll",
        "Launcher.exe", "SignalAgent.exe"}) {
    fs::copy_file(std::string(TOLVANE_BIN_DIR) + "/" + name, bin + "/" + name);
  }
  std::ofstream(bin + "/Server.ini") << "[config]\nretryTimes=4\nvideomode=1\n"
                                     << "stunServer=10.200.0.1\n";
  const std::string root = folder.path() + "/platform";
  fs::create_directories(root);
  setenv("TOLVANE_PLATFORM_ROOT", root.c_str(), 1);
  std::ofstream(root + "/display.cfg") << "current " << width << " " << height << " 60\n"
                                       << "mode " << width << " " << height << " 60\n";

  testing_support::LineProgram xvfb;
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  if (!xvfb.Start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}) ||
      xvfb.WaitForLine(
          [](const std::string& l) {
            return !l.empty() && l.find_first_not_of("0123456789") == std::string::npos;
          },
          10000) < 0) {
    std::printf("Xvfb did not start\n");
    return false;
  }
  const std::string display = ":" + xvfb.Lines()[0];
  setenv("DISPLAY", display.c_str(), 1);
  Display* x = XOpenDisplay(display.c_str());
  if (!x) {
    std::printf("cannot open %s\n", display.c_str());
    return false;
  }
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0;
  const Window square =
      XCreateWindow(x, DefaultRootWindow(x), 0, 0, kSquare, kSquare, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapWindow(x, square);
  XSync(x, False);

  testing_audio::PulseDaemon pulse;
  std::string error;
  if (!pulse.Start(&error)) {
    std::printf("%s\n", error.c_str());
    return false;
  }
  setenv("PULSE_SERVER", pulse.Server().c_str(), 1);

  bool ok = true;
  {
    // The server, as the launcher starts it, with the agent relaying for the page.
    testing_support::LineProgram agent;
    testing_support::LineProgram launcher;
    agent.Start(bin + "/SignalAgent.exe", {"--relay", TOLVANE_CLIENT_PAGE_DIR, "--size",
                                           std::to_string(width) + "x" + std::to_string(height),
                                           "--fps", "60", "--bitrate", "8000"});
    launcher.Start(bin + "/Launcher.exe", {bin + "/TolvaneServer.exe"}, {}, folder.path());
    ChromiumProcess chromium;
    if (agent.WaitForText(R"(sent "{\"sk\")", 20000) < 0 ||
        !chromium.Start("http://127.0.0.1:9002/") ||
        agent.WaitForText("\"framesDecoded\":1", 30000) < 0) {
      std::printf("the server's session did not come up\n");
      ok = false;
    } else {
      Print("server", Measure(x, square, agent, ChildOf(launcher.pid()), seconds));
    }
    launcher.Command("close");
    launcher.WaitForText("server exited", 10000);
  }
  {
    // The same display and sound through a bare webrtcbin pipeline.
    testing_support::LineProgram bare;
    ChromiumProcess chromium;
    if (!bare.Start(BARE_SENDER_PATH, {"--display", display, "--fps", "60", "--bitrate-kbps",
                                       "8000", "--port", "9003"}) ||
        bare.WaitForText("listening", 10000) < 0 || !chromium.Start("http://127.0.0.1:9003/") ||
        bare.WaitForText("\"framesDecoded\":1", 30000) < 0) {
      std::printf("the bare pipeline's session did not come up\n");
      ok = false;
    } else {
      Print("bare webrtcbin pipeline", Measure(x, square, bare, bare.pid(), seconds));
    }
  }
  XCloseDisplay(x);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  unsetenv("DISPLAY");
  std::string why;
  if (!EnterPrivateNetwork(&why)) {
    std::fprintf(stderr, "needs a private network namespace: %s\n", why.c_str());
    return 1;
  }
  bool ok = RunSize(1280, 720, seconds);
  ok = RunSize(1920, 1080, seconds) && ok;
  return ok ? 0 : 1;
}
