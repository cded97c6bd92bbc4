// Glass to glass of one whole session, and the server's CPU and memory while it runs (run by hand,
// as root: the program makes its own network namespace).
//
// The real server runs as the demo runs it (stand-in launcher, agent and video module, Xvfb,
// PulseAudio, headless Chromium on the client page), at 60 frames a second. A small square at the
// top left of the display changes colour every 200 ms (plus a little jitter, so the changes fall
// anywhere in the server's frame interval); the page watches that point in every frame it shows
// and reports when a frame with the new colour was decoded. The colour carries a counter (four
// levels in each of red, green and blue: 63 colours before one repeats, 12.6 s), so a frame is
// matched to its own change however late it comes; a run in which too few changes can be matched
// prints no figures. Per size:
//  - glass to glass: the colour change on the display to its frame decoded in Chromium (the last
//    packet's arrival plus decoding, as the video element reports them) and to its frame shown,
//    median and p99; it holds the wait for the server's next frame (half an interval on average),
//    the module's capture and encoding, the server, the network (loopback) and the receiver's
//    decoding, which the page's statistics give apart, so the sender's share is what is left;
//  - the sending process: CPU share of one core and resident size (peak) over the run.
//
// The same measurement is then made of a bare GStreamer webrtcbin pipeline sending the same display
// and sound to the same page (bench/rtc/BareSender.cc), so the server's own overhead reads as a
// ratio, printed per size at the end with the load average of the run.
//
//   bench/glass_to_glass_bench [--seconds N (per size and sender, default 60)]
//                              [--sizes WxH,... (640x480 to 2560x1440, default 1280x720,1920x1080)]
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

#include "bench/BenchFigures.h"
#include "modules/audio/tests/PulseDaemon.h"
#include "rtc/tests/session/ChromiumProcess.h"
#include "tests/e2e/PageMessage.h"
#include "tests/support/LineProgram.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using bench::Percentile;
using e2e::PageMessage;

constexpr int kFps = 60;
constexpr int kSquare = 64;
constexpr int kFlipMs = 200;
// The marker's counter runs 1..63 (0 is the black the square starts with); each of the three
// channels shows two of its bits as one of four levels.
constexpr int kCodes = 63;
constexpr int kLevel = 85;
// A frame is matched to a change only this long after it: a frame later than that has lost its
// place, and a wrong code read in passing cannot reach back to an old change.
constexpr double kMatchWindowMs = 5000;
// Fewer matched changes than this share and the run prints no figures. Under load the browser
// does not present every frame, so a change now and then is never shown at all.
constexpr double kMatchedShare = 0.5;

unsigned long MarkerColour(int code) {
  return static_cast<unsigned long>(((code >> 4) & 3) * kLevel) << 16 |
         static_cast<unsigned long>(((code >> 2) & 3) * kLevel) << 8 |
         static_cast<unsigned long>((code & 3) * kLevel);
}

// The counter a shown colour carries, or -1 when a channel is not near one of the levels (a
// frame caught between two colours, or one the encoder has not settled yet).
int MarkerCode(int r, int g, int b) {
  int code = 0;
  for (const int value : {r, g, b}) {
    const int level = (value + kLevel / 2) / kLevel;
    if (level > 3 || std::abs(value - level * kLevel) > 30)
      return -1;
    code = code << 2 | level;
  }
  return code;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %.1f %.1f", one, five, fifteen);
  return text;
}

double NowEpochMs() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

struct ProcessSample {
  double cpuSeconds = 0;
  long rssKb = 0;
  int threads = 0;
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
    if (line.rfind("Threads:", 0) == 0)
      sample.threads = std::stoi(line.substr(8));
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
  // matched: changes whose own frame was found; unreadable: frames shown between two colours;
  // stray: readable frames that matched no change in reach.
  size_t changes = 0, seen = 0, unreadable = 0, stray = 0;
  bool matched = false;
  std::string loadBefore, loadAfter;
  int threads = 0;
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

  struct Flip {
    double at;
    int code;
  };
  std::vector<Flip> flips;
  std::mt19937 random(42);
  const size_t from = page.LineCount();
  figures.loadBefore = LoadAverage();
  const ProcessSample start = Sample(measured);
  long peakRssKb = start.rssKb;
  const auto begin = std::chrono::steady_clock::now();
  const auto end = begin + std::chrono::seconds(seconds);
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    const int code = i % kCodes + 1;
    XSetWindowBackground(x, square, MarkerColour(code));
    XClearWindow(x, square);
    XSync(x, False);
    flips.push_back(Flip{NowEpochMs(), code});
    peakRssKb = std::max(peakRssKb, Sample(measured).rssKb);
    std::this_thread::sleep_for(std::chrono::milliseconds(kFlipMs + random() % 17));
  }
  const ProcessSample stop = Sample(measured);
  figures.threads = stop.threads;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  figures.loadAfter = LoadAverage();
  // The page's report of the last change, however late it comes within the match window.
  const int lastCode = flips.empty() ? -1 : flips.back().code;
  page.WaitForLine(
      [lastCode](const std::string& line) {
        Json::Value message;
        if (!PageMessage(line, "seen", &message))
          return false;
        const Json::Value& c = message["color"];
        return MarkerCode(c[0].asInt(), c[1].asInt(), c[2].asInt()) == lastCode;
      },
      static_cast<int>(kMatchWindowMs), from);

  struct Seen {
    double decodedAt;
    double shownAt;
    int code;
    bool used;
  };
  std::vector<Seen> seen;
  Json::Value stats;
  const std::vector<std::string> lines = page.Lines();
  for (size_t i = from; i < lines.size(); ++i) {
    Json::Value message;
    if (PageMessage(lines[i], "seen", &message)) {
      const Json::Value& c = message["color"];
      const int code = MarkerCode(c[0].asInt(), c[1].asInt(), c[2].asInt());
      if (code < 0)
        ++figures.unreadable;
      else if (seen.empty() || seen.back().code != code)  // a colour that settled is no news
        seen.push_back(
            Seen{message["decodedAt"].asDouble(), message["shownAt"].asDouble(), code, false});
    } else if (PageMessage(lines[i], "stats", &message)) {
      stats = message;
    }
  }
  // Each change to the first frame that shows its own counter after it.
  std::vector<double> decoded, shown;
  for (const Flip& flip : flips) {
    for (Seen& s : seen) {
      if (s.code == flip.code && s.shownAt >= flip.at && s.shownAt < flip.at + kMatchWindowMs) {
        s.used = true;
        decoded.push_back(s.decodedAt - flip.at);
        shown.push_back(s.shownAt - flip.at);
        break;
      }
    }
  }
  for (const Seen& s : seen)
    figures.stray += !s.used && s.code != 0;
  figures.changes = flips.size();
  figures.seen = decoded.size();
  figures.matched = !flips.empty() && decoded.size() >= kMatchedShare * flips.size();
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
  std::printf(
      "%s: load %s -> %s; %zu colour changes, %zu matched (%zu frames between colours, "
      "%zu unmatched); frames %d at %dx%d, %.0f a second\n",
      what, f.loadBefore.c_str(), f.loadAfter.c_str(), f.changes, f.seen, f.unreadable, f.stray,
      f.framesDecoded, f.frameWidth, f.frameHeight, f.fps);
  std::printf("  sending process: CPU %.1f%% of one core, RSS peak %.1f MB, %d threads\n",
              f.cpuPercent, f.peakRssMb, f.threads);
  if (!f.matched) {
    std::printf("  no glass-to-glass figures: fewer than %.0f%% of the changes were matched\n",
                kMatchedShare * 100);
    return;
  }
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
}

struct SizeResult {
  int width = 0, height = 0;
  bool ok = false;
  Figures server, bare;
};

SizeResult RunSize(int width, int height, int seconds) {
  SizeResult result;
  result.width = width;
  result.height = height;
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
    return result;
  }
  const std::string display = ":" + xvfb.Lines()[0];
  setenv("DISPLAY", display.c_str(), 1);
  Display* x = XOpenDisplay(display.c_str());
  if (!x) {
    std::printf("cannot open %s\n", display.c_str());
    return result;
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
    return result;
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
      const pid_t server = ChildOf(launcher.pid());
      std::printf("server pid %d\n", static_cast<int>(server));
      std::fflush(stdout);
      result.server = Measure(x, square, agent, server, seconds);
      Print("server", result.server);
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
      result.bare = Measure(x, square, bare, bare.pid(), seconds);
      Print("bare webrtcbin pipeline", result.bare);
    }
  }
  XCloseDisplay(x);
  result.ok = ok && result.server.matched && result.bare.matched;
  std::fflush(stdout);
  return result;
}

// "1280x720,1920x1080" into sizes; false with a line on standard error for anything else.
bool ParseSizes(const std::string& text, std::vector<std::pair<int, int>>* sizes) {
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    int width = 0, height = 0;
    char by = 0, extra = 0;
    if (std::sscanf(item.c_str(), "%d%c%d%c", &width, &by, &height, &extra) != 3 || by != 'x' ||
        width < 640 || width > 2560 || height < 480 || height > 1440 || width % 2 || height % 2) {
      std::fprintf(stderr, "size \"%s\": want WxH, even, from 640x480 to 2560x1440\n",
                   item.c_str());
      return false;
    }
    sizes->emplace_back(width, height);
  }
  return !sizes->empty();
}

// server / bare; "-" when either figure is missing.
std::string Ratio(double server, double bare, bool have) {
  if (!have || !(bare > 0) || std::isnan(server))
    return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", server / bare);
  return text;
}

void PrintRatios(const std::vector<SizeResult>& results) {
  std::printf("\n== server / bare webrtcbin pipeline, each size in one run\n");
  std::printf("%-10s %-16s %-22s %-22s %-22s %-22s %s\n", "size", "load", "CPU % (ratio)",
              "RSS MB (ratio)", "median ms (ratio)", "p99 ms (ratio)", "threads");
  for (const SizeResult& r : results) {
    const Figures& s = r.server;
    const Figures& b = r.bare;
    const bool both = s.matched && b.matched;
    char size[24], cpu[64], rss[64], median[64], p99[64];
    std::snprintf(size, sizeof size, "%dx%d", r.width, r.height);
    std::snprintf(cpu, sizeof cpu, "%.1f/%.1f (%s)", s.cpuPercent, b.cpuPercent,
                  Ratio(s.cpuPercent, b.cpuPercent, true).c_str());
    std::snprintf(rss, sizeof rss, "%.1f/%.1f (%s)", s.peakRssMb, b.peakRssMb,
                  Ratio(s.peakRssMb, b.peakRssMb, true).c_str());
    std::snprintf(median, sizeof median, "%.0f/%.0f (%s)", s.decodedMedian, b.decodedMedian,
                  Ratio(s.decodedMedian, b.decodedMedian, both).c_str());
    std::snprintf(p99, sizeof p99, "%.0f/%.0f (%s)", s.decodedP99, b.decodedP99,
                  Ratio(s.decodedP99, b.decodedP99, both).c_str());
    std::printf("%-10s %-16s %-22s %-22s %-22s %-22s %d/%d\n", size, s.loadBefore.c_str(), cpu, rss,
                median, p99, s.threads, b.threads);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  std::vector<std::pair<int, int>> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(5, std::atoi(argv[++i]));
    } else if (arg == "--sizes" && i + 1 < argc) {
      if (!ParseSizes(argv[++i], &sizes))
        return 2;
    } else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string::npos) {
      seconds = std::max(5, std::atoi(arg.c_str()));
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--sizes WxH,...]\n", argv[0]);
      return 2;
    }
  }
  if (sizes.empty())
    sizes = {{1280, 720}, {1920, 1080}};
  unsetenv("DISPLAY");
  std::string why;
  if (!testing_support::EnterPrivateNetwork(&why,
                                            testing_support::NetworkLinks::kLoopbackAndVethPair)) {
    std::fprintf(stderr, "needs a private network namespace: %s\n", why.c_str());
    return 1;
  }
  std::vector<SizeResult> results;
  bool ok = true;
  for (const auto& size : sizes) {
    results.push_back(RunSize(size.first, size.second, seconds));
    ok = results.back().ok && ok;
  }
  PrintRatios(results);
  return ok ? 0 : 1;
}
