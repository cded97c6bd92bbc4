// The stand-in launcher: starts the server with its own window handle, answers the server's
// launcher-link messages and prints each as one line on its standard output, and sends the
// server a session key, a TURN list or the close request when told so on its standard input.
// Launcher --help tells how it is used.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/SessionKey.h"
#include "platform/IniFile.h"
#include "platform/MessageWindow.h"
#include "platform/Mutex.h"
#include "platform/Process.h"
#include "platform/ThreadAnnotations.h"
#include "platform/ThreadMessageQueue.h"

namespace {

constexpr char kHelp[] =
    "usage: Launcher.exe [--quiet] <server program> [more server arguments]\n"
    "       Launcher.exe --help\n"
    "\n"
    "The stand-in launcher: starts the server program with the launcher's window handle as its\n"
    "first argument (the server's own arguments follow), answers the server's launcher-link\n"
    "messages and prints each as a line. It ends when the server ends.\n"
    "\n"
    "  --quiet   for a person typing commands: the server's own output goes to\n"
    "            server-output.log beside the server program instead of this terminal, and\n"
    "            heartbeat lines are not printed\n"
    "\n"
    "Standard output:\n"
    "  launcher window <h> | start-status window=<h> status=<s> session=<id>\n"
    "  heartbeat window=<h> | client-connected window=<h> | client-disconnected window=<h>\n"
    "  text value=<v> text=<t>   (a session key in \"recv sk : <key>\" shows its first 8\n"
    "                             characters, as the server logs it)\n"
    "  sent <kind> ok|failed | server exited <code>\n"
    "Standard input, one command a line:\n"
    "  key <key>                  hand the server a session key\n"
    "  turns <list>               hand the server a TURN list\n"
    "  turns-length <n> <text>    a TURN record whose length field is n, whatever the text\n"
    "  close                      ask the server to close\n"
    "  from-stranger              a close request from a window that is not the launcher's\n"
    "The end of standard input does not stop the launcher or the server: send \"close\", or\n"
    "end the server.\n";

// The server's text that carries the session key back.
constexpr char kKeyText[] = "recv sk : ";

// Output lines come from three threads (the message loop, the stdin reader and the server waiter),
// and this lock keeps each line whole.
platform::Mutex g_outputLock;  // one line at a time on standard output

// Set once by --quiet before the server starts.
bool g_quiet = false;

void Print(const std::string& line) EXCLUDES(g_outputLock) {
  platform::MutexLock hold(&g_outputLock);
  // endl flushes every line, so a test reading this pipe sees each event at once.
  std::cout << line << std::endl;
}

uint32_t U32(const uint8_t* bytes) {
  uint32_t value;
  // memcpy reads a 32-bit value in host byte order from a possibly unaligned offset.
  memcpy(&value, bytes, 4);
  return value;
}

intptr_t OnMessage(const platform::CopyDataMessage& message) {
  const uint8_t* bytes = static_cast<const uint8_t*>(message.data);
  std::ostringstream line;
  switch (message.kind) {
    case 0:
      // Messages shorter than their layout are answered with 0 and not printed. Kind 0 prints the
      // words at offsets 0, 4 and 12 and skips the one at 8.
      if (message.size < 16)
        return 0;
      line << "start-status window=" << U32(bytes) << " status=" << U32(bytes + 4)
           << " session=" << U32(bytes + 12);
      break;
    case 1:
    case 2:
    case 3:
      if (message.size < 4)
        return 0;
      // In quiet mode heartbeats are still answered with 1, just not printed.
      if (message.kind == 3 && g_quiet)
        return 1;
      line << (message.kind == 1   ? "client-connected"
               : message.kind == 2 ? "client-disconnected"
                                   : "heartbeat")
           << " window=" << U32(bytes);
      break;
    case 7: {
      // Bytes 8 to 11 hold the text length. The size is checked first so that size - 12 cannot
      // wrap. Example: size 20 with length 8 takes the text from bytes 12 to 19.
      if (message.size < 12 || U32(bytes + 8) > message.size - 12)
        return 0;
      std::string text(reinterpret_cast<const char*>(bytes + 12), U32(bytes + 8));
      // rfind at position 0 is a prefix test; sizeof counts the terminating NUL, hence the - 1.
      if (text.rfind(kKeyText, 0) == 0) {
        const size_t start = sizeof(kKeyText) - 1;
        text = kKeyText + Sarvon::SessionKeyForLog(text.substr(start));
      }
      line << "text value=" << U32(bytes + 4) << " text=" << text;
      break;
    }
    default:
      // Unknown kinds are still printed and answered with 1.
      line << "unknown kind " << message.kind;
  }
  Print(line.str());
  return 1;
}

void AppendU32(std::vector<uint8_t>* out, uint32_t value) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
  // Writes host byte order, matching U32 on the other side.
  out->insert(out->end(), bytes, bytes + 4);
}

// The server's window: the one it published in Running.ini.
platform::WindowHandle ServerWindow(const std::string& runningIni) {
  // Running.ini is read again at each send, so a server window published after startup is found. A
  // missing key gives handle 0.
  return static_cast<platform::WindowHandle>(
      platform::IniFile(runningIni).ReadInt("running", "sarvonw", 0));
}

void SendCommand(const std::string& command,
                 platform::WindowHandle own,
                 const std::string& runningIni) {
  // The first word is the verb, and rest is the remainder after leading whitespace.
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  std::string rest;
  std::getline(in >> std::ws, rest);
  std::vector<uint8_t> payload;
  uint32_t kind;
  uint64_t from = own;
  std::unique_ptr<platform::MessageWindow> stranger;
  if (verb == "key") {
    // Payload: a zero 32-bit word, the key text and a terminating NUL.
    kind = 4;
    AppendU32(&payload, 0);
    payload.insert(payload.end(), rest.begin(), rest.end());
    payload.push_back(0);
  } else if (verb == "turns" || verb == "turns-length") {
    kind = 5;
    int32_t length = static_cast<int32_t>(rest.size());
    // Example: "turns-length 99 abc" sends length 99 with the three bytes "abc", 11 bytes in all,
    // without a NUL.
    if (verb == "turns-length") {
      std::istringstream fields(rest);
      fields >> length;
      std::getline(fields >> std::ws, rest);
    }
    AppendU32(&payload, 0);
    AppendU32(&payload, static_cast<uint32_t>(length));
    payload.insert(payload.end(), rest.begin(), rest.end());
  } else if (verb == "close") {
    kind = 6;
  } else if (verb == "from-stranger") {
    // A window of this process that the server was never told about.
    kind = 6;
    // The stranger window lives until this function returns, so its handle stays valid for the
    // send. If creation fails, the request goes out from handle 0.
    stranger = platform::MessageWindow::Create([](const platform::CopyDataMessage&) { return 0; });
    from = stranger ? stranger->handle() : 0;
  } else {
    Print("unknown command " + verb);
    return;
  }
  bool ok = platform::SendCopyData(ServerWindow(runningIni), from, kind, payload.data(),
                                   static_cast<uint32_t>(payload.size()), 2000);
  Print("sent " + std::to_string(kind) + (ok ? " ok" : " failed"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--help") {
    std::cout << kHelp;
    return 0;
  }
  int first = 1;  // the server program's place
  // --quiet is recognised only as the first argument, which moves the server program to argv[2].
  if (argc >= 2 && std::string(argv[1]) == "--quiet") {
    g_quiet = true;
    first = 2;
  }
  if (argc <= first) {
    std::cerr << "usage: Launcher.exe [--quiet] <server program> [arguments] (Launcher.exe "
                 "--help tells more)\n";
    return 2;
  }
  const std::string server = argv[first];
  const std::string runningIni =
      (std::filesystem::path(server).parent_path() / "Running.ini").string();

  platform::ThreadId mainThread = platform::GetCurrentThreadId();
  auto window = platform::MessageWindow::Create(&OnMessage);
  if (!window) {
    std::cerr << "cannot make the launcher's window\n";
    return 1;
  }
  const platform::WindowHandle own = window->handle();
  // Written before the server starts, so the server can find the launcher's window beside its own
  // program.
  platform::IniFile(runningIni).WriteString("running", "launcherw", std::to_string(own));
  Print("launcher window " + std::to_string(own));

  platform::ProcessStartInfo info;
  info.program = server;
  info.arguments.push_back(std::to_string(own));
  for (int i = first + 1; i < argc; ++i)
    info.arguments.push_back(argv[i]);
  // The commands on standard input are the launcher's own.
  int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  info.stdinFd = nothing;
  if (g_quiet) {
    const std::string log =
        (std::filesystem::path(server).parent_path() / "server-output.log").string();
    // Appends across runs; a new file is readable only by its owner. If the file cannot be opened,
    // the launcher ends before starting the server.
    const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (output < 0) {
      std::cerr << "cannot write " << log << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    info.stdoutFd = output;
    info.stderrFd = output;
    Print("the server's output goes to " + log);
  }
  std::unique_ptr<platform::Process> child = platform::Process::Start(info);
  if (!child) {
    std::cerr << "cannot start " << server << "\n";
    return 1;
  }

  // The reader captures main's locals by reference; main never returns normally, so they outlive
  // it. End of input just ends this thread.
  std::thread([&] {
    std::string line;
    while (std::getline(std::cin, line))
      if (!line.empty())
        SendCommand(line, own, runningIni);
  }).detach();
  std::thread([&] {
    child->Wait(platform::kInfinite);
    uint32_t code = 0;
    child->GetExitCode(&code);
    Print("server exited " + std::to_string(static_cast<int32_t>(code)));
    // The quit message ends the GetMessage loop on the main thread.
    platform::PostThreadMessage(mainThread, platform::kWmQuit, 0, 0);
  }).detach();

  platform::ThreadMessage message;
  while (platform::GetMessage(&message) > 0) {
  }
  // _Exit ends the process at once, even while the reader thread is still blocked in getline, and
  // runs no destructors under the threads still using main's locals. The exit status is 0 whatever
  // the server's code was.
  std::_Exit(0);
}
