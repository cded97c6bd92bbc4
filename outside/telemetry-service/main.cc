// The stand-in of the telemetry service as a program; TelemetryService --help tells how it is
// used. The login secret has no built-in value: whoever starts the service gives it, as the
// library's Server.ini does, preferably from a file or the environment, which other users cannot
// read in the process list as they can a command line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "outside/telemetry-service/TelemetryService.h"

namespace {

// Read only when neither --secret nor --secret-file is given; an unset or empty variable both
// leave the secret empty, which is refused further down.
constexpr char kSecretVariable[] = "OMRIX_SIGN_SECRET";
// The longest secret a file may hold once its last line end is removed.
constexpr size_t kMaxSecret = 4096;

// Printed after every refusal's message, and at the head of the --help text.
constexpr char kUsage[] =
    "usage: TelemetryService [--secret-file <file> | --secret <text>] [--address <ipv4>]\n"
    "                        [--port <n>] [--record <file>] [--full-keys]\n";

int Help() {
  std::printf(
      "%s\n"
      "The stand-in telemetry service: the telemetry protocol over TCP. It checks each login's\n"
      "signature against the login secret and prints one event a line on standard output.\n"
      "\n"
      "The login secret (the library's OmrixSignSecret), from the first of:\n"
      "  --secret-file <file>  the file's content, one line end at its end left out\n"
      "                        (at most %zu bytes)\n"
      "  --secret <text>       the text itself; other users can read it in the process list,\n"
      "                        so prefer one of the others\n"
      "  %s     the environment variable, when neither option is given\n"
      "\n"
      "Options:\n"
      "  --address <ipv4>  the address to listen on (127.0.0.1; the library's OmrixTestHost)\n"
      "  --port <n>        the port (18307; 0 picks a free one, printed as \"listening\")\n"
      "  --record <file>   append every report's text to the file too, one a line\n"
      "  --full-keys       print session keys whole (by default a report's key and a login's\n"
      "                    signature show their first 8 characters and a report frame's\n"
      "                    compressed log its first 16)\n"
      "  --help            this text\n"
      "\n"
      "Standard input takes script lines that shape the replies (see the program's source); the\n"
      "program stops when its standard input closes, or on the line \"quit\".\n",
      kUsage, kMaxSecret, kSecretVariable);
  return 0;
}

// Exit code 2 marks bad usage; the program tests expect exactly 2 for each refused start.
int Refuse(const std::string& why) {
  std::fprintf(stderr, "%s\n%s", why.c_str(), kUsage);
  return 2;
}

// The secret file's content without its last line end; false with why.
bool ReadSecretFile(const std::string& path, std::string* secret, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    *why = "cannot read the secret file " + path + ": " + std::strerror(errno);
    return false;
  }
  // Reads at most kMaxSecret + 2 bytes: room for the longest secret plus "\r\n", so an oversized
  // file is caught without reading all of it. A 5000-byte file reads 4098 bytes, loses no line
  // end, and 4098 > 4096 is refused.
  std::string text(kMaxSecret + 2, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  // Reaching the end of a short file sets eof and fail but not bad, so only a real read error
  // stops here.
  if (in.bad()) {
    *why = "cannot read the secret file " + path + ": " + std::strerror(errno);
    return false;
  }
  text.resize(static_cast<size_t>(in.gcount()));
  // Only one "\n" and then one "\r" come off: "abc\r\n" gives "abc", but "abc\n\n" gives "abc\n".
  if (!text.empty() && text.back() == '\n')
    text.pop_back();
  if (!text.empty() && text.back() == '\r')
    text.pop_back();
  if (text.size() > kMaxSecret) {
    *why = "the secret file " + path + " is longer than " + std::to_string(kMaxSecret) + " bytes";
    return false;
  }
  *secret = text;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  omrix::ServiceOptions options;
  std::string secretFile;
  bool secretGiven = false;
  // Every option except --help and --full-keys takes the next argument as its value. --help
  // returns at once, but only if no earlier option was refused.
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help")
      return Help();
    if (name == "--full-keys") {
      options.fullKeys = true;
      continue;
    }
    if (i + 1 >= argc)
      return Refuse("option " + name + " needs a value");
    const std::string value = argv[++i];
    if (name == "--address") {
      options.address = value;
    } else if (name == "--port") {
      // Text that is not a number gives 0, which asks for a free port.
      options.port = static_cast<uint16_t>(std::atoi(value.c_str()));
    } else if (name == "--secret" || name == "--secret-file") {
      // One flag covers both secret options, so giving either one twice, or both, is refused.
      if (secretGiven)
        return Refuse("give the login secret once: --secret-file or --secret");
      secretGiven = true;
      (name == "--secret" ? options.secret : secretFile) = value;
      if (value.empty())
        return Refuse(name + " needs a value that is not empty");
    } else if (name == "--record") {
      options.recordPath = value;
    } else {
      return Refuse("unknown option " + name);
    }
  }
  // The file is read only after all options are parsed, so an option error is reported before any
  // problem with the file.
  if (!secretFile.empty()) {
    std::string why;
    if (!ReadSecretFile(secretFile, &options.secret, &why))
      return Refuse(why);
    // A file holding only "\n" or "\r\n" trims to empty and is refused here.
    if (options.secret.empty())
      return Refuse("the secret file " + secretFile + " is empty");
  } else if (!secretGiven) {
    const char* secret = std::getenv(kSecretVariable);
    options.secret = secret ? secret : "";
  }
  // All three sources meet here; a start with no usable secret never opens the listener.
  if (options.secret.empty()) {
    return Refuse(std::string("the login secret is needed (--secret-file <file> or ") +
                  kSecretVariable + "): it has no default");
  }
  // With SIGPIPE ignored, writing to a connection the peer closed or reset returns an error
  // instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  omrix::TelemetryService service(options);
  return service.Run();
}
