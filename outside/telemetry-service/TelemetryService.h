// The stand-in telemetry service: listens on one IPv4 address (port 18307 by default), checks
// each login's signature, answers every command with one reply frame, decodes reports and
// writes one line per event on standard output. Lines on standard input script its replies,
// so tests can make it stay silent, cut a reply short, announce a huge length or reset.
//
// Script lines (each answered by "ok <line>"):
//   on <login|heart|report|all> <action>   reply | silent | head | half | closemid | huge |
//                                          long <n> | delay <ms> | close | reset
//   word2 <n>                              second head word of later replies
//   reset-all | close-all                  reset or close every open connection now
//   quit
// Event lines: "listening <address> <port>", "accepted <id>", "frame <id> <json>",
// "login ok <id> lan_ip=<ip> timestamp=<ts>", "login refused <id> <why>", "heart <id>",
// "report <id> <text>", "report-bad <id> <why>", "bad-frame <id> <why>", "closed <id>".
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "outside/telemetry-service/FrameReader.h"

namespace omrix {

struct ServiceOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 18307;
  std::string secret;
  std::string recordPath;  // reports are appended here too, one text per line
  bool fullKeys = false;   // print session keys whole (else only their beginning)
};

enum class Action {
  kReply,
  kSilent,
  kHead,
  kHalf,
  kCloseMid,
  kHuge,
  kLong,
  kDelay,
  kClose,
  kReset
};

struct Behaviour {
  Action action = Action::kReply;
  int argument = 0;
};

// What the service does with one decoded frame of a connection; also the fuzzing entry.
struct CommandOutcome {
  std::string event;      // the event line (without the connection id)
  bool reply = false;     // answer with a reply frame
  bool close = false;     // close the connection without a reply
  std::string command;    // "login", "heart", "report" or empty
  std::string replyBody;  // the reply's JSON text
};

// Checks one command text; loggedIn is the connection's state and is updated by a login.
CommandOutcome HandleCommand(const std::string& json, const std::string& secret, bool* loggedIn);

// What is printed of a report and of a command frame, unless full keys are asked for: a
// report's "sessionKey" shows its first 8 characters and "...", as the library's own console
// line does, a report command's compressed "log" (the key is in it too) its first 16, and a
// login's "$sign" its first 8. Other texts are returned as they are.
std::string ShownReportText(const std::string& text);
std::string ShownFrameBody(const std::string& body);

class TelemetryService {
 public:
  explicit TelemetryService(ServiceOptions options);
  ~TelemetryService();
  // Runs until "quit" or the end of standard input; returns the process exit code.
  int Run();

 private:
  struct Output {
    int64_t dueMs;
    std::string bytes;
    enum { kKeep, kClose, kReset } after;
  };
  struct Connection {
    int socket = -1;
    bool loggedIn = false;
    FrameReader reader;
    std::deque<Output> outputs;
  };

  bool Listen();
  void Accept();
  void ReadFrom(int id);
  void HandleFrame(int id, const Frame& frame);
  void QueueReply(int id, const std::string& command, const std::string& body);
  void FlushDue();
  void Drop(int id, bool reset);
  bool ScriptLine(const std::string& line);
  int NextTimeoutMs() const;
  void Event(const std::string& line);

  ServiceOptions options_;
  int listener_ = -1;
  int nextId_ = 1;
  std::map<int, Connection> connections_;
  std::map<std::string, Behaviour> behaviour_;  // per command
  uint32_t word2_ = 0;
  std::string stdinPending_;
  bool quit_ = false;
};

}  // namespace omrix
