/*
 * Runs the demo end to end. Run checks the machine and builds, then prepares a private folder,
 * starts an Xvfb desktop with an xterm, a clock and a PulseAudio tone, and starts the telemetry
 * service, the signalling agent and the launcher that starts the server. It then either prints a
 * status line each second until Ctrl-C, or drives headless Chromium for a set number of seconds
 * and prints a summary. Children started through Start write NAME.out and NAME.err in the private
 * folder, and ReadOutputs tails the agent's and the launcher's outputs into agent_ and
 * serverExit_. Every wait goes through StopSignals, so a stop ends any phase and Run returns 128
 * plus the signal; Finish then copies the logs to build/demo/logs and removes the folder.
 */
#include "tools/demo/Demo.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/LocalAddress.h"
#include "platform/IniFile.h"
#include "tools/demo/DesktopLayout.h"
#include "tools/demo/LogProblems.h"
#include "tools/demo/MonotonicClock.h"
#include "tools/demo/StatusLine.h"

namespace demo {

namespace fs = std::filesystem;

namespace {

// What the session needs besides the build, with the Debian package of each.
const char* const kPrograms[][2] = {
    {"Xvfb", "xvfb"},
    {"xterm", "xterm"},
    {"xclock", "x11-apps"},
    {"xsetroot", "x11-xserver-utils"},
    {"pulseaudio", "pulseaudio"},
    {"pactl", "pulseaudio-utils"},
    {"pacat", "pulseaudio-utils"},
    {"gst-launch-1.0", "gstreamer1.0-tools"},
    {"chromium", "chromium"},
};

// The server, the libraries it loads and the stand-ins around it (CMakeLists.txt).
constexpr char kTarget[] = "install_folder";

// tools/demo.sh counts phases 1 to 3 (the network, the packages, the demo's program).
constexpr int kPhases = 6;

// CheckMachine requires both ports to be free before anything starts. StartServer checks them
// again when the program that needs one fails, to tell a port taken in the meantime.
constexpr int kAgentPort = 9002;
constexpr int kTelemetryPort = 18307;
// The client's asked-for bitrate: the agent's handshake default, in kbit/s.
constexpr int kTargetKbps = 8000;

// Looks in each PATH folder for an executable of that name, using /usr/bin:/bin when PATH is
// unset. Empty entries, as in "a::b", are skipped rather than read as the current folder.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

// True when something already listens on 127.0.0.1:port (a bind there fails as in use).
bool PortTaken(int port) {
  // A socket that cannot be made, or any bind failure other than EADDRINUSE, counts as free, so
  // only a definite conflict is reported.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  const int on = 1;
  // SO_REUSEADDR lets the bind succeed over connections left in TIME_WAIT, so only a live listener
  // makes it fail.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken =
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
  close(fd);
  return taken;
}

// late: taken between the demo's check and the start of the program that needs it.
std::string PortTakenText(int port, const char* who, bool late = false) {
  return "port " + std::to_string(port) + " (" + who + ") " +
         (late ? "was taken after the demo's check" : "is taken") +
         ": stop that program or free the port (ss -ltnp 'sport = :" + std::to_string(port) +
         "' names it)";
}

// Each random byte becomes two lowercase hex digits, high nibble first, so 16 bytes give 32
// characters. A short read or a getrandom failure gives "", which PrepareFolder treats as a
// failure.
std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (getrandom(raw.data(), bytes, 0) != static_cast<ssize_t>(bytes))
    return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : raw) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

// A missing or unreadable file reads as "".
std::string ReadWhole(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The last "[done/total]" of a Ninja log, or "".
std::string BuildProgress(const std::string& log) {
  // Finds the last line that starts with "[" and returns what lies before the next "]". For
  // example "...\n[37/120] Building" gives "37/120". A first line with no newline before it is not
  // found, and a "]" more than 24 characters away gives "".
  const size_t open = log.rfind("\n[");
  if (open == std::string::npos)
    return std::string();
  const size_t close = log.find(']', open);
  if (close == std::string::npos || close - open > 24)
    return std::string();
  return log.substr(open + 2, close - open - 2);
}

// Each digit adds 6 bits to value, and a byte is emitted whenever 8 or more are pending, so four
// digits give three bytes and leftover bits under 8 are dropped. "=" ends decoding, and any other
// character outside the alphabet, a newline included, fails. Bytes are appended to what bytes
// already holds, and nothing decoded gives false.
bool Base64Decode(const std::string& text, std::string* bytes) {
  int bits = 0;
  unsigned value = 0;
  for (char c : text) {
    int digit;
    if (c >= 'A' && c <= 'Z')
      digit = c - 'A';
    else if (c >= 'a' && c <= 'z')
      digit = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      digit = c - '0' + 52;
    else if (c == '+')
      digit = 62;
    else if (c == '/')
      digit = 63;
    else if (c == '=')
      break;
    else
      return false;
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes->push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return !bytes->empty();
}

// utime + stime of a process, in clock ticks; 0 when it is gone.
int64_t CpuTicks(pid_t pid) {
  // The command name in /proc/PID/stat may hold spaces or parentheses, so fields are counted from
  // the last ")". The text after ") " begins with field 3, the state. An unreadable file, as for a
  // process that has ended, gives 0.
  const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  int64_t utime = 0;
  int64_t stime = 0;
  // Fields after the command start at the state (3rd); utime and stime are the 14th and 15th.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14)
      utime = std::atoll(field.c_str());
    if (index == 15)
      stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

// VmRSS is in kB. atoi skips the spaces after the colon and stops at " kB". A gone process or an
// absent line gives 0.
int RssKb(pid_t pid) {
  std::istringstream status(ReadWhole("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atoi(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

// The two LineTails start on an empty path and are replaced in StartServer, once run_ names the
// private folder their files live in.
Demo::Demo(DemoOptions options, std::string root, StopSignals* signals, Supervisor* supervisor)
    : options_(std::move(options)),
      root_(std::move(root)),
      out_(root_ + "/build/demo"),
      signals_(signals),
      supervisor_(supervisor),
      agentTail_(std::string()),
      launcherTail_(std::string()) {}

Demo::~Demo() {
  // Closes the write ends of the command pipes StartServer opened; a negative fd, for a step not
  // reached, is skipped.
  for (int fd : {agentInput_, launcherInput_, telemetryInput_}) {
    if (fd >= 0)
      close(fd);
  }
}

void Demo::Phase(int number, const std::string& what) {
  Say("phase " + std::to_string(number) + " of " + std::to_string(kPhases) + ": " + what);
}

void Demo::Say(const std::string& line) {
  std::printf("demo: %s\n", line.c_str());
  std::fflush(stdout);
}

// Wait(0) returning 0 means no stop has arrived, so the message is printed only then. failed_ is
// set either way, and returning false lets callers write return Fail(...).
bool Demo::Fail(const std::string& line) {
  // After a stop nothing else is reported: the stop is the reason.
  if (signals_->Wait(0) == 0) {
    std::fprintf(stderr, "demo: %s\n", line.c_str());
    std::fflush(stderr);
  }
  failed_ = true;
  return false;
}

// After the plain message it adds the problems FirstProblems finds in launcher.err and then
// launcher.out, capped at 10 lines. Nothing is added after a stop or before the private folder
// exists.
bool Demo::FailWithLogs(const std::string& line) {
  Fail(line);
  if (signals_->Wait(0) != 0 || run_.empty())
    return false;
  // The server's output (its log and the WebRTC layer's lines) reaches the launcher's files.
  std::vector<std::string> shown;
  for (const char* name : {"launcher.err", "launcher.out"}) {
    for (const std::string& problem : FirstProblems(ReadWhole(run_ + "/" + name), 6))
      shown.push_back(std::string("  ") + name + ": " + problem);
  }
  if (shown.empty())
    return false;
  std::fprintf(stderr, "demo: the first errors and warnings of the server and the launcher:\n");
  for (size_t i = 0; i < shown.size() && i < 10; ++i)
    std::fprintf(stderr, "%s\n", shown[i].c_str());
  std::fflush(stderr);
  return false;
}

// True when the whole pause passed without a stop; false when Wait reports one.
bool Demo::Pause(int ms) {
  return signals_->Wait(ms) == 0;
}

// Reads the tailed outputs before each test of done, so conditions on agent_ or serverExit_ see
// the newest lines. It polls every 100 ms, so a 10000 ms timeout allows about 100 tries. A
// condition met after a stop still gives false.
template <typename Done>
bool Demo::WaitUntil(Done done, int timeoutMs) {
  const int64_t deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    ReadOutputs();
    if (done())
      return signals_->Wait(0) == 0;
    if (MonotonicMs() >= deadline || !Pause(100))
      return false;
  }
}

void Demo::ReadOutputs() {
  for (const std::string& line : agentTail_.Read())
    agent_.Feed(line);
  for (const std::string& line : launcherTail_.Read()) {
    // Only the first "server exited" line is kept, so the reason shown is the first exit; other
    // launcher lines are read and dropped.
    if (line.rfind("server exited", 0) == 0 && serverExit_.empty())
      serverExit_ = line;
  }
}

// The child's stdout and stderr go to NAME.out and NAME.err in run_, the files the LineTails and
// the failure messages refer to. On failure the Supervisor's reason is reported and the negative
// pid is returned.
pid_t Demo::Start(const std::string& name, const std::vector<std::string>& argv, int input) {
  std::string why;
  const pid_t pid =
      supervisor_->Start(argv, input, run_ + "/" + name + ".out", run_ + "/" + name + ".err", &why);
  if (pid < 0)
    Fail(why);
  return pid;
}

// Returns the exit code, or -1 when the program cannot start, misses the deadline or a stop
// arrives; in the last two cases StopGroup is called on it with 1000 ms. An empty log passes ""
// for both files.
int Demo::RunToEnd(const std::vector<std::string>& argv, const std::string& log, int timeoutMs) {
  std::string why;
  const pid_t pid = supervisor_->Start(argv, -1, log, log.empty() ? "" : log + ".err", &why);
  if (pid < 0)
    return -1;
  const int64_t deadline = MonotonicMs() + timeoutMs;
  while (supervisor_->Running(pid)) {
    if (MonotonicMs() >= deadline || !Pause(50)) {
      supervisor_->StopGroup(pid, 1000);
      return -1;
    }
  }
  return supervisor_->ExitCode(pid);
}

// --- the machine ------------------------------------------------------------------------------

bool Demo::CheckMachine() {
  // The server offers the browser only a non-loopback IPv4 address (the first public one, else
  // the last private one), and Chromium gathers no loopback candidates: without such an address
  // the two can never connect.
  std::vector<uint32_t> addresses;
  Sarvon::GetLocalIPv4List(&addresses);
  std::string kind;
  // A nonzero result means no address fits. Otherwise address_ holds the one the server will
  // offer, which the status messages print.
  if (Sarvon::ChooseLocalAddress(addresses, &address_, &kind) != 0) {
    return Fail(
        "this machine has no usable network address: the server and the browser connect only "
        "over a non-loopback IPv4 address that is up (a private one such as 192.168.x.x or "
        "10.x.x.x will do, link-local 169.254.x.x will not); bring up such an interface and "
        "run again");
  }
  Phase(4, "checking the machine and building the session's programs");
  if (!fs::exists(root_ + "/tools/deps.sh"))
    return Fail("no tools/deps.sh under " + root_);
  fs::create_directories(out_);
  // deps.sh gets 30 minutes. Its failure is only a warning, because the programs may already be
  // installed, and the check below decides.
  const int deps = RunToEnd({root_ + "/tools/deps.sh"}, out_ + "/deps.log", 30 * 60 * 1000);
  if (signals_->Wait(0) != 0)
    return false;
  if (deps != 0) {
    Say("could not install the Debian packages it needs (tools/deps.sh failed, log "
        "build/demo/deps.log; run it as root or with sudo)");
  }
  // Every missing program is reported before failing, so a single run lists them all.
  bool missing = false;
  for (const auto& program : kPrograms) {
    if (!OnPath(program[0])) {
      Fail(std::string("missing ") + program[0] + " (Debian package " + program[1] + ")");
      missing = true;
    }
  }
  if (missing)
    return Fail("install what is missing (tools/deps.sh does it as root) and run again");
  for (const auto& [port, who] : {std::pair<int, const char*>{kAgentPort, "the signalling agent"},
                                  {kTelemetryPort, "the telemetry service"}}) {
    if (PortTaken(port))
      return Fail(PortTakenText(port, who));
  }
  return true;
}

// Polls every 200 ms, so a stop returns false at once without waiting for the build to end.
bool Demo::Build() {
  const std::string log = out_ + "/build.log";
  const std::vector<std::string> argv = {root_ + "/tools/build.sh", "default", "--target", kTarget};
  Say(std::string("building the server and its stand-ins (target ") + kTarget +
      "; log: build/demo/build.log)");
  std::string why;
  const pid_t pid = supervisor_->Start(argv, -1, log, log + ".err", &why);
  if (pid < 0)
    return Fail(why);
  const int64_t started = MonotonicMs();
  int64_t lastLine = started;
  std::string shown;
  while (supervisor_->Running(pid)) {
    if (!Pause(200))
      return false;
    // A line every 10 s while the build runs, with Ninja's count of steps.
    const int64_t now = MonotonicMs();
    // The progress line is due every 10 s; until Ninja prints its first "[n/m]", it reads
    // "configuring".
    if (now - lastLine >= 10000) {
      const std::string progress = BuildProgress(ReadWhole(log));
      Say("building: " + (progress.empty() ? std::string("configuring") : progress + " steps") +
          ", " + std::to_string((now - started) / 1000) + " s so far");
      lastLine = now;
      shown = progress;
    }
  }
  if (supervisor_->ExitCode(pid) != 0) {
    std::istringstream lines(ReadWhole(log) + ReadWhole(log + ".err"));
    std::vector<std::string> all;
    std::string line;
    while (std::getline(lines, line))
      all.push_back(line);
    for (size_t i = all.size() > 20 ? all.size() - 20 : 0; i < all.size(); ++i)
      std::fprintf(stderr, "%s\n", all[i].c_str());
    return Fail("the build failed (whole log: build/demo/build.log)");
  }
  Say("built in " + std::to_string((MonotonicMs() - started) / 1000) + " s");
  return true;
}

// --- the private folder -----------------------------------------------------------------------

bool Demo::PrepareFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The pattern is built before TMPDIR is overwritten below, so
  // the folder lands under the user's temp folder, not inside itself.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvane-demo.XXXXXX";
  if (!mkdtemp(pattern.data()))
    return Fail("cannot make a private folder under " + pattern);
  run_ = pattern;
  std::error_code error;
  for (const char* sub : {"bin/log", "platform", "home", "pulse", "chromium/tmp"})
    fs::create_directories(run_ + "/" + sub, error);
  // The folder given to PulseAudio as XDG_RUNTIME_DIR is made owner-only.
  fs::permissions(run_ + "/pulse", fs::perms::owner_all, error);
  const std::string bin = root_ + "/build/bin";
  // Only every .dll and the four named executables are copied. A failed listing or copy leaves
  // error set, which is checked together with the server's presence below.
  for (const auto& entry : fs::directory_iterator(bin, error)) {
    const std::string name = entry.path().filename().string();
    const bool wanted = entry.path().extension() == ".dll" || name == "TolvaneServer.exe" ||
                        name == "Launcher.exe" || name == "SignalAgent.exe" ||
                        name == "TelemetryService.exe";
    if (wanted)
      fs::copy_file(entry.path(), run_ + "/bin/" + name, error);
  }
  if (error || !fs::exists(run_ + "/bin/TolvaneServer.exe"))
    return Fail("the programs are not in build/bin");
  // What the programs write in their current folder stays in the private folder.
  if (chdir(run_.c_str()) != 0)
    return Fail("cannot enter " + run_);
  // Every child started after this inherits these variables, so each sees the private HOME,
  // runtime folder, PulseAudio socket and temp folder.
  setenv("TOLVANE_PLATFORM_ROOT", (run_ + "/platform").c_str(), 1);
  setenv("HOME", (run_ + "/home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (run_ + "/pulse").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + run_ + "/pulse/native").c_str(), 1);
  setenv("TMPDIR", (run_ + "/chromium/tmp").c_str(), 1);

  // The machine the server sees: its display modes and its settings.
  const std::string size = std::to_string(options_.width) + " " + std::to_string(options_.height);
  std::ofstream modes(run_ + "/platform/display.cfg");
  // The requested size is the current mode at 60 Hz, listed again as a mode alongside two smaller
  // fixed ones.
  modes << "current " << size << " 60\nmode " << size << " 60\nmode 1024 576 60\nmode 640 360 60\n";
  modes.close();
  const std::string ini = run_ + "/bin/Server.ini";
  // A user's Server.ini is copied in first, so the settings written below are layered over it.
  if (!options_.serverIni.empty()) {
    fs::copy_file(options_.serverIni, ini, error);
    if (error)
      return Fail("cannot read --server-ini " + options_.serverIni + ": " + error.message());
  }
  platform::IniFile settings(ini);
  // No STUN server runs here and the browser is on this machine: host candidates do. A user's
  // Server.ini that names one keeps it.
  if (options_.serverIni.empty())
    settings.WriteString("config", "stunServer", "");
  // The same random secret goes into Server.ini and telemetry.secret, which the telemetry service
  // is given at start, so the two agree. An fps of 60 writes videomode 1, and any other fps writes
  // 2.
  const std::string secret = RandomHex(16);
  const bool written =
      !secret.empty() && settings.WriteString("config", "retryTimes", "4") &&
      settings.WriteString("config", "videomode", options_.fps == 60 ? "1" : "2") &&
      settings.WriteString("config", "OmrixVersion", "0") &&
      settings.WriteString("config", "OmrixTestHost", "127.0.0.1") &&
      settings.WriteString("config", "OmrixSignSecret", secret);
  if (!written)
    return Fail("cannot write " + ini);
  std::ofstream(run_ + "/telemetry.secret") << secret << "\n";
  return true;
}

// --- the desktop ------------------------------------------------------------------------------

bool Demo::StartDesktop() {
  const std::string w = std::to_string(options_.width);
  const std::string h = std::to_string(options_.height);
  // With -displayfd 1, Xvfb writes the display number it picked to its stdout, xvfb.out, which the
  // tail below reads; the last all-digit line wins.
  if (Start("xvfb", {"Xvfb", "-displayfd", "1", "-screen", "0", w + "x" + h + "x24", "-nolisten",
                     "tcp"}) < 0)
    return false;
  LineTail xvfb(run_ + "/xvfb.out");
  std::string number;
  if (!WaitUntil(
          [&] {
            for (const std::string& line : xvfb.Read()) {
              if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                number = line;
            }
            return !number.empty();
          },
          10000))
    return Fail("Xvfb did not start (build/demo/logs/xvfb.err)");
  display_ = ":" + number;
  // Setting DISPLAY here makes every later child, from xsetroot to Chromium, draw on this Xvfb.
  setenv("DISPLAY", display_.c_str(), 1);
  // The result is ignored: a failure only leaves the default background.
  RunToEnd({"xsetroot", "-solid", "#1d3557"}, "", 5000);
  const DesktopLayout layout = LayOut(options_.width, options_.height);
  if (Start("xterm", {"xterm", "-geometry", layout.TermGeometry(), "-fa", "DejaVu Sans Mono", "-fs",
                      "13", "-bg", "#f1faee", "-fg", "black", "-T", "Tolvane", "-e", "bash",
                      "--norc", "--noprofile", "-i"}) < 0 ||
      Start("xclock", {"xclock", "-geometry", layout.ClockGeometry(), "-update", "1"}) < 0)
    return false;
  // PulseAudio listens on an anonymous unix socket at the PULSE_SERVER path set in PrepareFolder.
  if (Start("pulseaudio",
            {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "-L",
             "module-null-sink", "-L",
             "module-native-protocol-unix auth-anonymous=1 socket=" + run_ + "/pulse/native"}) < 0)
    return false;
  // pactl info is retried up to 50 times, 200 ms apart plus each run's own time, until the daemon
  // answers.
  bool up = false;
  for (int i = 0; i < 50 && !up; ++i) {
    up = RunToEnd({"pactl", "info"}, "", 5000) == 0;
    if (!up && !Pause(200))
      return false;
  }
  if (!up)
    return Fail("PulseAudio did not start (build/demo/logs/pulseaudio.err)");
  // A live 440 Hz sine at 48 kHz, 16-bit stereo, is piped raw into pacat, so PulseAudio has sound
  // to play.
  return Start("tone", {"bash", "-c",
                        "gst-launch-1.0 -q audiotestsrc is-live=true wave=sine freq=440 "
                        "volume=0.3 ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! fdsink "
                        "fd=1 | pacat --raw --format=s16le --rate=48000 --channels=2 "
                        "--latency-msec=40"}) >= 0;
}

// --- the stand-ins and the server -------------------------------------------------------------

bool Demo::StartServer() {
  // Each stand-in reads its commands from a pipe the demo holds; when the demo ends, the pipe
  // closes and they end too.
  auto commandPipe = [](int* writeEnd) {
    // Both ends are close-on-exec, so no other child keeps a write end open, which would stop a
    // pipe from closing when the demo ends.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
      return -1;
    *writeEnd = ends[1];
    return ends[0];
  };
  const std::string bin = run_ + "/bin/";
  int readEnd = commandPipe(&telemetryInput_);
  // The secret goes in a file of the private folder, not on a command line others can read.
  const pid_t telemetry =
      Start("telemetry",
            {bin + "TelemetryService.exe", "--secret-file", run_ + "/telemetry.secret", "--address",
             "127.0.0.1", "--port", std::to_string(kTelemetryPort)},
            readEnd);
  // Only the write end stays with the demo; its copy of the read end is closed right after Start.
  close(readEnd);
  LineTail telemetryOut(run_ + "/telemetry.out");
  bool listening = false;
  // The service must print a line starting with "listening" within 10 s.
  if (telemetry < 0 || !WaitUntil(
                           [&] {
                             for (const std::string& line : telemetryOut.Read())
                               listening = listening || line.rfind("listening", 0) == 0;
                             return listening;
                           },
                           10000))
    // Taken between the check and now: another program listens there, not the service.
    return Fail(telemetry >= 0 && !supervisor_->Running(telemetry) && PortTaken(kTelemetryPort)
                    ? PortTakenText(kTelemetryPort, "the telemetry service", true)
                    : "the telemetry service did not start (build/demo/logs/telemetry.err)");

  readEnd = commandPipe(&agentInput_);
  // Set here, once run_ is known, so ReadOutputs feeds agent.out to agent_ while the wait below
  // runs.
  agentTail_ = LineTail(run_ + "/agent.out");
  const std::string size = std::to_string(options_.width) + "x" + std::to_string(options_.height);
  const pid_t agent =
      Start("agent",
            {bin + "SignalAgent.exe", "--relay", root_ + "/outside/client", "--size", size, "--fps",
             std::to_string(options_.fps), "--bitrate", std::to_string(kTargetKbps)},
            readEnd);
  close(readEnd);
  if (agent < 0 || !WaitUntil([&] { return agent_.listening(); }, 10000))
    return Fail(agent >= 0 && !supervisor_->Running(agent) && PortTaken(kAgentPort)
                    ? PortTakenText(kAgentPort, "the signalling agent", true)
                    : "the agent did not start (build/demo/logs/agent.err)");

  readEnd = commandPipe(&launcherInput_);
  launcherTail_ = LineTail(run_ + "/launcher.out");
  // The launcher is given the server's executable, and the server is then found as the launcher's
  // first child, polled for up to 5 s.
  launcher_ = Start("launcher", {bin + "Launcher.exe", bin + "TolvaneServer.exe"}, readEnd);
  close(readEnd);
  if (launcher_ < 0)
    return false;
  if (!WaitUntil(
          [&] {
            const std::vector<pid_t> children = Supervisor::ChildrenOf(launcher_);
            server_ = children.empty() ? -1 : children.front();
            return server_ > 0;
          },
          5000))
    return Fail("the launcher did not start the server (build/demo/logs/launcher.err)");
  // Either the agent's acknowledgement of the server's key or a "server exited" line ends the
  // wait; only the acknowledgement counts as success.
  if (!WaitUntil([&] { return agent_.serverReached() || !serverExit_.empty(); }, 20000) ||
      !agent_.serverReached()) {
    if (!serverExit_.empty())
      return FailWithLogs("the server ended at start: " + serverExit_ +
                          " (build/demo/logs/launcher.out)");
    return FailWithLogs(
        "the server did not reach the agent in 20 s (build/demo/logs/launcher.out)");
  }
  // The launcher hands over its session key, as it does after every start.
  const std::string key = "key " + RandomHex(16) + "\n";
  // The key line goes to the launcher's stdin pipe.
  if (write(launcherInput_, key.data(), key.size()) != static_cast<ssize_t>(key.size()))
    return Fail("the launcher does not take commands (build/demo/logs/launcher.err)");
  Say("server " + std::to_string(server_) + " is up; display " + display_ + " (" +
      std::to_string(options_.width) + "x" + std::to_string(options_.height) + "), " +
      std::to_string(options_.fps) + " frames a second; it offers " + address_);
  // A baseline, so the first status line's CPU figure covers only the time since startup.
  lastCpuTicks_ = CpuTicks(server_);
  return true;
}

void Demo::Page(const std::string& json) {
  // Each page command is one "page JSON" line on the agent's stdin; the write's result is ignored.
  const std::string line = "page " + json + "\n";
  (void)!write(agentInput_, line.data(), line.size());
}

std::string Demo::ServerExit() const {
  return serverExit_.empty() ? std::string("the server ended") : serverExit_;
}

void Demo::PrintStatus(double elapsed, bool client) {
  StatusFigures figures;
  figures.elapsedSeconds = elapsed;
  figures.client = client;
  figures.clientsSeen = agent_.pagesSeen();
  figures.stats = agent_.stats();
  // The interval since the last line is at least 0.05 s, so the divisions below never use a tiny
  // or zero interval.
  const double interval = elapsed - lastStatusAt_ > 0.05 ? elapsed - lastStatusAt_ : 0.05;
  if (figures.client) {
    const int64_t bytes = figures.stats.videoBytes;
    // For example, 1,000,000 more bytes over 1 s gives 8.0 Mbit/s; a counter that went down, as
    // with a new client, gives 0.
    figures.videoMbps =
        bytes >= lastVideoBytes_ ? (bytes - lastVideoBytes_) * 8.0 / interval / 1e6 : 0;
    lastVideoBytes_ = bytes;
  } else {
    // The next client's counters start from zero.
    lastVideoBytes_ = 0;
  }
  figures.framesPerSecond = FramesPerSecond(lastStats_, figures.stats);
  lastStats_ = figures.stats;
  figures.targetMbps = kTargetKbps / 1000.0;
  const int64_t ticks = CpuTicks(server_);
  const long perSecond = sysconf(_SC_CLK_TCK);
  // Ticks are turned into percent of one core: 50 ticks over 1 s at 100 ticks a second gives 50.
  // 100 ticks a second is assumed when sysconf fails.
  figures.serverCpu = static_cast<int>((ticks - lastCpuTicks_) * 100.0 /
                                       (perSecond > 0 ? perSecond : 100) / interval);
  lastCpuTicks_ = ticks;
  const int rss = RssKb(server_);
  // peakRssKb_ is kept for Driven's summary.
  if (rss > peakRssKb_)
    peakRssKb_ = rss;
  figures.serverMb = rss / 1024;
  lastStatusAt_ = elapsed;
  std::printf("%s\n", StatusText(figures).c_str());
  std::fflush(stdout);
}

// --- the session ------------------------------------------------------------------------------

int Demo::Interactive() {
  Say("the session is up. Open http://127.0.0.1:" + std::to_string(kAgentPort) +
      "/ in a browser on this machine; your keyboard and mouse drive the xterm, and the cursor "
      "shape follows.");
  Say("from another machine: ssh -L 9002:127.0.0.1:9002 <you>@<this machine> and open "
      "http://127.0.0.1:9002/ there; the media then flows over UDP between that browser and " +
      address_ + " (docs/settings-and-ports.md). Ctrl-C stops everything.");
  Say("a status line every second, labelled with the time since the server came up");
  const int64_t began = MonotonicMs();
  int64_t next = began + 1000;
  // Runs while the launcher lives and no "server exited" line has come.
  while (supervisor_->Running(launcher_) && serverExit_.empty()) {
    const int64_t now = MonotonicMs();
    if (now < next) {
      if (!Pause(static_cast<int>(next - now)))
        return 128 + signals_->received();
      continue;
    }
    // The cadence is kept against the clock: a late line does not push the next ones back.
    while (next <= now)
      next += 1000;
    ReadOutputs();
    PrintStatus((now - began) / 1000.0, agent_.openPages() > 0);
  }
  // The loop ends only when the server is gone, so this is always reported as a failure with code
  // 1.
  ReadOutputs();
  FailWithLogs(ServerExit());
  return 1;
}

int Demo::Driven() {
  const int64_t began = MonotonicMs();
  const pid_t chromium = Start(
      "chromium",
      {"chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
       "--no-first-run", "--no-default-browser-check", "--disable-extensions", "--mute-audio",
       "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + run_ + "/chromium",
       "--window-size=" + std::to_string(options_.width) + "," +
           std::to_string(options_.height + 40),
       "http://127.0.0.1:9002/"});
  if (chromium < 0)
    return 1;
  Say("headless Chromium opened http://127.0.0.1:9002/; waiting up to 30 s for its first "
      "picture, then a status line every second, labelled with the time since it opened");
  // The first picture means the data channel is open and at least one frame is decoded, within 30
  // s.
  if (!WaitUntil([&] { return agent_.stats().dcOpen && agent_.stats().framesDecoded > 0; },
                 30000)) {
    if (signals_->Wait(0) != 0)
      return 128 + signals_->received();
    const std::string ice = agent_.stats().iceState;
    FailWithLogs("the browser got no picture in 30 s (ICE " + (ice.empty() ? "unknown" : ice) +
                 "; see build/demo/logs: agent.out, launcher.out, server-log)");
    return 1;
  }
  const std::string line = "echo Hello from the browser, typed through Tolvane";
  int64_t next = MonotonicMs();
  // One turn a second for options_.seconds turns: turn 0 clicks, turn 1 types the line with its
  // newline, and every turn moves the pointer. At turn 5 the move goes to fx 0.35 and fy 0.65,
  // from 20 + 15 and 30 + (35 % 60).
  for (int t = 0; t < options_.seconds; ++t) {
    if (t == 0)
      Page(R"({"type":"click","fx":)" + std::to_string(kClickX) + R"(,"fy":)" +
           std::to_string(kClickY) + "}");
    if (t == 1)
      Page(R"({"type":"type-text","text":")" + line + R"(\n"})");
    // The pointer walks across the picture.
    Page(R"({"type":"move","fx":0.)" + std::to_string(20 + t * 3 % 70) + R"(,"fy":0.)" +
         std::to_string(30 + t * 7 % 60) + "}");
    // next advances from its start by 1000 each turn, so each pause absorbs the time the turn
    // took, and a late turn does not pause.
    next += 1000;
    const int64_t now = MonotonicMs();
    if (next > now && !Pause(static_cast<int>(next - now)))
      return 128 + signals_->received();
    ReadOutputs();
    PrintStatus((MonotonicMs() - began) / 1000.0, agent_.openPages() > 0);
    if (!supervisor_->Running(launcher_) || !serverExit_.empty()) {
      FailWithLogs(ServerExit());
      return 1;
    }
  }

  // A frame the browser decoded, with the typed line on it.
  const int before = agent_.snapshots();
  // The snapshot has up to 5 s to arrive; frame.png is written only if its PNG decodes.
  Page(R"({"type":"snapshot","png":true})");
  WaitUntil([&] { return agent_.snapshots() > before; }, 5000);
  const std::string png = out_ + "/frame.png";
  std::string bytes;
  // The old frame.png is removed first, so the summary and the exit code reflect only this run.
  fs::remove(png);
  if (agent_.snapshots() > before && Base64Decode(agent_.snapshotPng(), &bytes))
    std::ofstream(png, std::ios::binary) << bytes;

  // The page closes: the server ends the session; then the launcher closes the server.
  supervisor_->StopGroup(chromium, 2000);
  // Session ends are counted before Chromium stops; the wait then needs a new "ice_close" within
  // 20 s.
  const int ends = agent_.sessionEnds();
  const bool ended = WaitUntil([&] { return agent_.sessionEnds() > ends; }, 20000);
  (void)!write(launcherInput_, "close\n", 6);
  // After "close" on the launcher's stdin, the server has 15 s to be reported ended.
  WaitUntil([&] { return !serverExit_.empty(); }, 15000);
  if (signals_->Wait(0) != 0)
    return 128 + signals_->received();

  // Counts telemetry.out lines starting with "login ok" and with "report ".
  int logins = 0;
  int reports = 0;
  std::istringstream telemetry(ReadWhole(run_ + "/telemetry.out"));
  std::string entry;
  while (std::getline(telemetry, entry)) {
    logins += entry.rfind("login ok", 0) == 0;
    reports += entry.rfind("report ", 0) == 0;
  }
  const PageStats& s = agent_.stats();
  std::printf("\ndemo: summary\n");
  std::printf("  frames decoded   %lld at %dx%d\n", static_cast<long long>(s.framesDecoded),
              s.frameWidth, s.frameHeight);
  std::printf("  audio packets    %lld\n", static_cast<long long>(s.audioPackets));
  std::printf("  data channel     %lld records in (cursor), %lld out (input)\n",
              static_cast<long long>(s.dcIn), static_cast<long long>(s.dcOut));
  std::printf("  server peak RSS  %d MB\n", peakRssKb_ / 1024);
  std::printf("  telemetry        %d logins, %d reports\n", logins, reports);
  std::printf("  page closed      session ended on the server: %s\n", ended ? "yes" : "no");
  std::printf("  launcher close   %s\n",
              serverExit_.empty() ? "the server did not end in 15 s" : serverExit_.c_str());
  std::printf("  decoded frame    %s\n",
              fs::exists(png) ? "build/demo/frame.png" : "none (the page returned no picture)");
  std::printf("  logs             build/demo/logs/\n");
  std::fflush(stdout);
  // Success needs exactly "server exited 0", a session end seen on the server and a saved picture.
  return serverExit_ == "server exited 0" && ended && fs::exists(png) ? 0 : 1;
}

int Demo::Run() {
  int code = 1;
  // Each step runs only if the one before it succeeded.
  if (CheckMachine() && Build()) {
    Phase(5, "starting the desktop, the stand-ins and the server");
    if (PrepareFolder() && StartDesktop() && StartServer()) {
      Phase(6, options_.interactive ? "the session, until Ctrl-C"
                                    : "the session, " + std::to_string(options_.seconds) + " s");
      code = options_.interactive ? Interactive() : Driven();
    }
  }
  if (signals_->Wait(0) != 0)
    return 128 + signals_->received();
  // A Fail reported along the way turns a 0 into 1.
  return failed_ && code == 0 ? 1 : code;
}

void Demo::Finish() {
  // Without run_ no private folder was made and there is nothing to keep.
  if (run_.empty())
    return;
  std::error_code error;
  const std::string logs = out_ + "/logs";
  // Old logs are removed first, so build/demo/logs holds only this run's files, including the
  // server's own bin/log as server-log.
  fs::remove_all(logs, error);
  fs::create_directories(logs, error);
  for (const auto& entry : fs::directory_iterator(run_, error)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".out" || extension == ".err")
      fs::copy_file(entry.path(), logs + "/" + entry.path().filename().string(), error);
  }
  fs::copy(run_ + "/bin/log", logs + "/server-log", fs::copy_options::recursive, error);
  // Leaving the folder means it is not the current directory when it is removed.
  if (chdir(root_.c_str()) != 0) {
    // The folder is removed by path either way.
  }
  fs::remove_all(run_, error);
}

}  // namespace demo
