/*
 * A single-threaded TCP service that plays the telemetry server to clients and is steered by
 * script lines on standard input. Run polls standard input, the listener and every connection.
 * Received bytes feed each connection's FrameReader, and each frame goes through HandleCommand,
 * which checks the login, heart and report commands and returns a CommandOutcome. HandleFrame
 * prints the outcome as an event line and then either drops the connection or queues a reply.
 * QueueReply shapes that reply by the behaviour set with "on", and FlushDue sends queued replies
 * once their due time comes, with NextTimeoutMs waking poll for the earliest one.
 */
#include "outside/telemetry-service/TelemetryService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "common/Md5.h"
#include "common/SessionKey.h"
#include "outside/telemetry-service/ReportDecoder.h"

namespace omrix {
namespace {

// A steady clock, so due times only ever compare against each other and are untouched by
// wall-clock changes.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Event lines stay one line each: control bytes are shown as \xNN.
std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable; a newline becomes the four
    // characters \x0a.
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Null both for a missing member and for a value that is no object, so callers can chain checks
// without testing the type first.
const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject())
    return nullptr;
  auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

bool StringMember(const rapidjson::Value& object, const char* name, std::string* value) {
  const rapidjson::Value* member = Member(object, name);
  if (member == nullptr || !member->IsString())
    return false;
  // Copied with its stored length, so a string holding NUL bytes stays whole.
  value->assign(member->GetString(), member->GetStringLength());
  return true;
}

bool IsEmptyArray(const rapidjson::Value* value) {
  return value != nullptr && value->IsArray() && value->Empty();
}

// The message goes in unescaped, so it must hold no quote or backslash; ReplyBody(0, "ok") gives
// {"code":0,"msg":"ok"}.
std::string ReplyBody(int code, const char* message) {
  return std::string("{\"code\":") + std::to_string(code) + ",\"msg\":\"" + message + "\"}";
}

// The login's signed fields.
struct LoginValues {
  std::string who, debug, timestamp, driverName, wanIp, lanIp;
};

// The signature a client must send: lower-case hex MD5 of each value in field order followed by
// '|', then the shared secret. Written here on its own, so that the service checks the client's
// recipe rather than sharing it.
std::string ExpectedSign(const LoginValues& values, const std::string& secret) {
  // With who "driver", debug "0", timestamp T, name "sarvonserver", an empty wan_ip and lan_ip L,
  // the hashed text is "driver|0|T|sarvonserver||L|" followed by the secret.
  std::string text;
  for (const std::string* value : {&values.who, &values.debug, &values.timestamp,
                                   &values.driverName, &values.wanIp, &values.lanIp}) {
    text += *value + "|";
  }
  Sarvon::MD5 md5;
  return md5.HexOf(text + secret);
}

CommandOutcome CheckLogin(const rapidjson::Value& data, const std::string& secret, bool* loggedIn) {
  CommandOutcome outcome;
  outcome.command = "login";
  LoginValues values;
  std::string sign;
  // $debug must be an integer, not a string; it becomes decimal text for signing only after the
  // checks below.
  const rapidjson::Value* debug = Member(data, "$debug");
  // Exactly seven members: the six signed fields plus $sign. An extra or missing member, or one of
  // the wrong type, refuses the login.
  bool complete =
      data.IsObject() && data.MemberCount() == 7 && StringMember(data, "$who", &values.who) &&
      debug != nullptr && debug->IsInt() && StringMember(data, "$timestamp", &values.timestamp) &&
      StringMember(data, "$driver_name", &values.driverName) &&
      StringMember(data, "$wan_ip", &values.wanIp) &&
      StringMember(data, "$lan_ip", &values.lanIp) && StringMember(data, "$sign", &sign);
  if (!complete) {
    outcome.event = "login refused fields";
    outcome.close = true;
    return outcome;
  }
  values.debug = std::to_string(debug->GetInt());
  // Only lan_ip and timestamp may vary; the other signed values are fixed, and wan_ip must be
  // empty.
  if (values.who != "driver" || values.driverName != "sarvonserver" || values.debug != "0" ||
      !values.wanIp.empty()) {
    outcome.event = "login refused values";
    outcome.close = true;
    return outcome;
  }
  // Compared byte for byte, so the sign must match the hex text's letter case exactly.
  if (ExpectedSign(values, secret) != sign) {
    outcome.event = "login refused sign";
    outcome.close = true;  // a refused login gets no reply
    return outcome;
  }
  *loggedIn = true;
  outcome.event = "login ok lan_ip=" + values.lanIp + " timestamp=" + values.timestamp;
  outcome.reply = true;
  outcome.replyBody = ReplyBody(0, "ok");
  return outcome;
}

CommandOutcome CheckReport(const rapidjson::Value& data) {
  CommandOutcome outcome;
  outcome.command = "report";
  // Every report gets a reply and the connection stays open: code 0 for a good report, code 1 for
  // a bad one.
  outcome.reply = true;
  std::string payload;
  std::string text;
  std::string error;
  // data must be an object whose only member is the string "log".
  if (!data.IsObject() || data.MemberCount() != 1 || !StringMember(data, "log", &payload)) {
    error = "no log";
  } else if (DecodeReportPayload(payload, &text, &error)) {
    rapidjson::Document parsed;
    // The decoded text must be a JSON array holding exactly one object; the whole text goes into
    // the error, so it appears in the event line.
    parsed.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (parsed.HasParseError() || !parsed.IsArray() || parsed.Size() != 1 ||
        !parsed[0].IsObject()) {
      error = "not one JSON object in an array: " + text;
    }
  }
  if (!error.empty()) {
    outcome.event = "report-bad " + error;
    outcome.replyBody = ReplyBody(1, "bad report");
    return outcome;
  }
  outcome.event = "report " + text;
  outcome.replyBody = ReplyBody(0, "ok");
  return outcome;
}

// Rewrites a parsed text compactly.
std::string Written(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Shows a string member as cut() gives it, followed by "..."; false when cut() keeps it whole.
bool Shorten(rapidjson::Value* object,
             const char* name,
             std::string (*cut)(const std::string&),
             rapidjson::Document::AllocatorType* allocator) {
  if (!object->IsObject())
    return false;
  auto member = object->FindMember(name);
  if (member == object->MemberEnd() || !member->value.IsString())
    return false;
  const std::string whole(member->value.GetString(), member->value.GetStringLength());
  const std::string kept = cut(whole);
  // A value that cut keeps whole is left as it was, with no "..." added.
  if (kept == whole)
    return false;
  const std::string shown = kept + "...";
  // SetString with the allocator copies shown into the document, so the local string may go.
  member->value.SetString(shown.data(), static_cast<rapidjson::SizeType>(shown.size()), *allocator);
  return true;
}

std::string PayloadForShow(const std::string& payload) {
  // A payload of 16 characters or fewer comes back whole, and Shorten then leaves it alone.
  return payload.substr(0, 16);
}

}  // namespace

std::string ShownReportText(const std::string& text) {
  rapidjson::Document report;
  report.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  // Text that is not a JSON array is shown as it came.
  if (report.HasParseError() || !report.IsArray())
    return text;
  bool changed = false;
  // Only records that are objects with a string sessionKey are touched; when none changes, the
  // original text is returned byte for byte rather than rewritten.
  for (rapidjson::Value& record : report.GetArray()) {
    if (Shorten(&record, "sessionKey", &Sarvon::SessionKeyForLog, &report.GetAllocator()))
      changed = true;
  }
  return changed ? Written(report) : text;
}

std::string ShownFrameBody(const std::string& body) {
  rapidjson::Document command;
  command.Parse<rapidjson::kParseIterativeFlag>(body.c_str(), body.size());
  std::string name;
  // A body that is not a command with a string cmd and a data member is shown exactly as received,
  // and the check also guarantees that command["data"] exists below.
  if (command.HasParseError() || !StringMember(command, "cmd", &name) ||
      !command.HasMember("data")) {
    return body;
  }
  // A report's payload is long; a login's signature proves the secret, so it shows only its
  // beginning, as a session key does.
  const bool shortened =
      (name == "/log/report/driver" &&
       Shorten(&command["data"], "log", &PayloadForShow, &command.GetAllocator())) ||
      (name == "/log/con/driver" &&
       Shorten(&command["data"], "$sign", &Sarvon::SessionKeyForLog, &command.GetAllocator()));
  // Only the member that belongs to the frame's command is tried, because the second test runs
  // only when the first one fails.
  return shortened ? Written(command) : body;
}

CommandOutcome HandleCommand(const std::string& json, const std::string& secret, bool* loggedIn) {
  CommandOutcome outcome;
  rapidjson::Document document;
  // Iterative: a deeply nested text from a client cannot overflow the stack.
  document.Parse<rapidjson::kParseIterativeFlag>(json.c_str(), json.size());
  std::string command;
  // A command needs exactly three members: a string cmd, an empty array ext, and data of any type.
  if (document.HasParseError() || !document.IsObject() ||
      !StringMember(document, "cmd", &command) || !IsEmptyArray(Member(document, "ext")) ||
      Member(document, "data") == nullptr || document.MemberCount() != 3) {
    outcome.event = "bad-frame not a command";
    outcome.reply = true;
    outcome.replyBody = ReplyBody(2, "bad command");
    return outcome;
  }
  const rapidjson::Value& data = *Member(document, "data");
  // A login is checked even on a connection that is already logged in.
  if (command == "/log/con/driver")
    return CheckLogin(data, secret, loggedIn);
  // An unknown command gets a code-2 reply and keeps the connection open, unlike heart or report
  // before login, which close it without a reply.
  if (command != "/log/heart" && command != "/log/report/driver") {
    outcome.event = "bad-frame unknown command " + command;
    outcome.reply = true;
    outcome.replyBody = ReplyBody(2, "bad command");
    return outcome;
  }
  if (!*loggedIn) {
    outcome.event = "bad-frame not logged in";
    outcome.close = true;
    return outcome;
  }
  if (command == "/log/report/driver")
    return CheckReport(data);
  // A heart's data must be an empty array.
  outcome.command = "heart";
  if (!IsEmptyArray(&data)) {
    outcome.event = "bad-frame heart data";
    outcome.reply = true;
    outcome.replyBody = ReplyBody(2, "bad command");
    return outcome;
  }
  outcome.event = "heart";
  outcome.reply = true;
  outcome.replyBody = ReplyBody(0, "ok");
  return outcome;
}

TelemetryService::TelemetryService(ServiceOptions options) : options_(std::move(options)) {}

TelemetryService::~TelemetryService() {
  for (auto& entry : connections_)
    ::close(entry.second.socket);
  // Only a listener that Listen actually opened is closed.
  if (listener_ >= 0)
    ::close(listener_);
}

void TelemetryService::Event(const std::string& line) {
  std::string printable = Printable(line);
  std::fprintf(stdout, "%s\n", printable.c_str());
  std::fflush(stdout);
  // Only lines that start with "report " go to the record file, written escaped and without that
  // prefix; opening and closing the file for each line means the line is written out before Event
  // returns.
  if (!options_.recordPath.empty() && line.compare(0, 7, "report ") == 0) {
    if (FILE* record = std::fopen(options_.recordPath.c_str(), "a")) {
      std::fprintf(record, "%s\n", printable.c_str() + 7);
      std::fclose(record);
    }
  }
}

bool TelemetryService::Listen() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0)
    return false;
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(options_.port);
  // The address must be a dotted IPv4 literal; otherwise Listen fails without a message.
  if (::inet_pton(AF_INET, options_.address.c_str(), &local.sin_addr) != 1)
    return false;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      ::listen(listener_, 16) != 0) {
    std::fprintf(stderr, "cannot listen on %s:%u: %s\n", options_.address.c_str(), options_.port,
                 std::strerror(errno));
    return false;
  }
  // Reads back the bound port, so port 0 prints the port the system chose.
  socklen_t length = sizeof(local);
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
  Event("listening " + options_.address + " " + std::to_string(ntohs(local.sin_port)));
  return true;
}

void TelemetryService::Accept() {
  // A failed accept is ignored; the next poll round tries again.
  int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (socket < 0)
    return;
  // A client that stops reading must not stall the whole service on a long reply.
  timeval limit{5, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  // Ids only grow, so an id is never reused within one run.
  int id = nextId_++;
  connections_[id].socket = socket;
  Event("accepted " + std::to_string(id));
}

void TelemetryService::ReadFrom(int id) {
  Connection& connection = connections_[id];
  char buffer[65536];
  ssize_t length = ::recv(connection.socket, buffer, sizeof(buffer), 0);
  // Zero means the peer ended the connection; any other error also drops it.
  if (length <= 0) {
    if (length < 0 && (errno == EINTR || errno == EAGAIN))
      return;
    Event("closed " + std::to_string(id));
    Drop(id, false);
    return;
  }
  connection.reader.Feed(buffer, static_cast<size_t>(length));
  Frame frame;
  // The connection is looked up again each round, because HandleFrame may drop it and leave any
  // held reference dangling.
  for (;;) {
    auto it = connections_.find(id);
    if (it == connections_.end())
      return;  // a frame closed the connection
    // One recv can carry several frames, and all of them are handled before returning; a partial
    // frame stays in the reader for the next read.
    FrameReader::Result result = it->second.reader.Next(&frame);
    if (result == FrameReader::Result::kNeedMore)
      return;
    if (result == FrameReader::Result::kTooLong) {
      Event("bad-frame " + std::to_string(id) + " too long");
      Drop(id, false);
      return;
    }
    HandleFrame(id, frame);
  }
}

void TelemetryService::HandleFrame(int id, const Frame& frame) {
  std::string tag = std::to_string(id);
  Event("frame " + tag + " " + (options_.fullKeys ? frame.body : ShownFrameBody(frame.body)));
  // A nonzero second word is only reported; the frame is still handled.
  if (frame.reserved != 0)
    Event("bad-frame " + tag + " second head word " + std::to_string(frame.reserved));
  // HandleCommand never touches connections_, so this reference stays valid while it runs.
  Connection& connection = connections_[id];
  CommandOutcome outcome = HandleCommand(frame.body, options_.secret, &connection.loggedIn);
  std::string event = outcome.event;
  // Shortened here as well, so the record file also gets the shortened text unless fullKeys is
  // set.
  if (!options_.fullKeys && event.compare(0, 7, "report ") == 0)
    event = "report " + ShownReportText(event.substr(7));
  // The connection tag goes after the first word, or after the second for login events: "heart"
  // becomes "heart 3", "login ok lan_ip=…" becomes "login ok 3 lan_ip=…", and "report X" becomes
  // "report 3 X", which the record file then keeps as "3 X".
  size_t blank = event.find(' ');
  if (event.compare(0, 6, "login ") == 0)
    blank = event.find(' ', 6);
  event.insert(blank == std::string::npos ? event.size() : blank, " " + tag);
  Event(event);
  // A closing outcome never gets a reply, even when it asked for one.
  if (outcome.close) {
    Drop(id, false);
    return;
  }
  if (outcome.reply)
    QueueReply(id, outcome.command, outcome.replyBody);
}

void TelemetryService::QueueReply(int id, const std::string& command, const std::string& body) {
  Behaviour behaviour;
  // Behaviours are kept only under login, heart and report, so replies to bad commands, whose
  // command is empty, always take the default.
  auto it = behaviour_.find(command);
  if (it != behaviour_.end())
    behaviour = it->second;

  std::string reply = body;
  // Makes the whole reply exactly argument bytes long and always code 0. With argument 40, the
  // 17-character prefix, 21 x's and the closing "} give 40; an argument of 19 or less keeps the
  // real body.
  if (behaviour.action == Action::kLong) {
    const std::string prefix = "{\"code\":0,\"msg\":\"";
    size_t wanted = static_cast<size_t>(behaviour.argument);
    if (wanted > prefix.size() + 2)
      reply = prefix + std::string(wanted - prefix.size() - 2, 'x') + "\"}";
  }
  uint32_t length = static_cast<uint32_t>(reply.size());
  if (behaviour.action == Action::kHuge)
    length = 0x7FFFFFF0u;
  // The same head layout FrameReader reads: the big-endian body length, then word2_.
  std::string head(8, '\0');
  for (int i = 0; i < 4; ++i) {
    head[i] = static_cast<char>(length >> (24 - 8 * i));
    head[4 + i] = static_cast<char>(word2_ >> (24 - 8 * i));
  }
  Output output{NowMs(), head + reply, Output::kKeep};
  // silent, close and reset send nothing at all, and close and reset drop the connection at once.
  switch (behaviour.action) {
    case Action::kSilent:
      return;
    case Action::kClose:
      Drop(id, false);
      return;
    case Action::kReset:
      Drop(id, true);
      return;
    // Only the head is sent, still announcing the full body length.
    case Action::kHead:
      output.bytes = head;
      break;
    case Action::kHalf:
      output.bytes = head + reply.substr(0, reply.size() / 2);
      break;
    case Action::kCloseMid:
      output.bytes = head + reply.substr(0, reply.size() / 2);
      output.after = Output::kClose;
      break;
    case Action::kHuge:
      // The head announces a fixed length much larger than the 16 reply bytes that follow it.
      output.bytes = head + reply.substr(0, 16);
      break;
    case Action::kDelay:
      // The output waits argument milliseconds longer, and because each queue is sent from the
      // front, it also holds back any reply queued behind it.
      output.dueMs += behaviour.argument;
      break;
    default:
      break;
  }
  connections_[id].outputs.push_back(std::move(output));
}

void TelemetryService::FlushDue() {
  int64_t now = NowMs();
  // Drops are collected and done after the loop, because erasing from connections_ during the
  // iteration would break it.
  std::vector<std::pair<int, bool>> drops;
  for (auto& entry : connections_) {
    Connection& connection = entry.second;
    while (!connection.outputs.empty() && connection.outputs.front().dueMs <= now) {
      Output output = std::move(connection.outputs.front());
      connection.outputs.pop_front();
      size_t sent = 0;
      while (sent < output.bytes.size()) {
        ssize_t result = ::send(connection.socket, output.bytes.data() + sent,
                                output.bytes.size() - sent, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR)
          continue;
        // An error or a zero-byte send abandons the rest of this output; later outputs are still
        // tried.
        if (result <= 0)
          break;
        sent += static_cast<size_t>(result);
      }
      if (output.after != Output::kKeep) {
        drops.emplace_back(entry.first, output.after == Output::kReset);
        // Nothing queued after an output that closes the connection is sent.
        break;
      }
    }
  }
  for (auto& drop : drops)
    Drop(drop.first, drop.second);
}

void TelemetryService::Drop(int id, bool reset) {
  auto it = connections_.find(id);
  // An unknown id does nothing, so dropping the same connection twice has no effect.
  if (it == connections_.end())
    return;
  if (reset) {
    // A zero linger makes close send a reset instead of a normal end.
    linger abort{1, 0};
    ::setsockopt(it->second.socket, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  }
  ::close(it->second.socket);
  connections_.erase(it);
}

bool TelemetryService::ScriptLine(const std::string& line) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb == "quit") {
    quit_ = true;
  } else if (verb == "reset-all" || verb == "close-all") {
    std::vector<int> ids;
    for (auto& entry : connections_)
      ids.push_back(entry.first);
    for (int id : ids)
      Drop(id, verb == "reset-all");
  } else if (verb == "word2") {
    words >> word2_;
  } else if (verb == "on") {
    static const std::map<std::string, Action> kActions = {
        {"reply", Action::kReply}, {"silent", Action::kSilent},     {"head", Action::kHead},
        {"half", Action::kHalf},   {"closemid", Action::kCloseMid}, {"huge", Action::kHuge},
        {"long", Action::kLong},   {"delay", Action::kDelay},       {"close", Action::kClose},
        {"reset", Action::kReset}};
    std::string command;
    std::string name;
    Behaviour behaviour;
    // A line such as "on heart delay 500" delays every later heart reply by 500 ms; a behaviour
    // stays until another "on" line replaces it.
    words >> command >> name >> behaviour.argument;
    auto action = kActions.find(name);
    if (action == kActions.end())
      return false;
    behaviour.action = action->second;
    if (command == "all") {
      // "all" covers exactly the three command names that outcomes carry.
      for (const char* each : {"login", "heart", "report"})
        behaviour_[each] = behaviour;
    } else if (command == "login" || command == "heart" || command == "report") {
      behaviour_[command] = behaviour;
    } else {
      return false;
    }
  } else {
    return false;
  }
  return true;
}

int TelemetryService::NextTimeoutMs() const {
  int64_t due = -1;
  for (const auto& entry : connections_) {
    // Only the front output of each queue counts, since a queue is sent strictly in order.
    if (entry.second.outputs.empty())
      continue;
    int64_t when = entry.second.outputs.front().dueMs;
    if (due < 0 || when < due)
      due = when;
  }
  // Returning -1 makes poll wait with no time limit when nothing is queued.
  if (due < 0)
    return -1;
  int64_t wait = due - NowMs();
  return wait < 0 ? 0 : static_cast<int>(wait);
}

int TelemetryService::Run() {
  if (!Listen())
    return 1;
  while (!quit_) {
    std::vector<pollfd> entries;
    std::vector<int> ids;
    // Slot 0 is standard input, slot 1 the listener, and slot i + 2 belongs to ids[i].
    entries.push_back({0, POLLIN, 0});
    entries.push_back({listener_, POLLIN, 0});
    for (auto& entry : connections_) {
      entries.push_back({entry.second.socket, POLLIN, 0});
      ids.push_back(entry.first);
    }
    int ready = ::poll(entries.data(), entries.size(), NextTimeoutMs());
    if (ready < 0 && errno != EINTR)
      return 1;
    if (entries[0].revents != 0) {
      char buffer[4096];
      ssize_t length = ::read(0, buffer, sizeof(buffer));
      if (length <= 0)
        return 0;  // the test that started the service is gone
      stdinPending_.append(buffer, static_cast<size_t>(length));
      size_t end;
      // A partial line waits for its newline; each full line is echoed with "ok" or "unknown" in
      // front of it.
      while ((end = stdinPending_.find('\n')) != std::string::npos) {
        std::string line = stdinPending_.substr(0, end);
        stdinPending_.erase(0, end + 1);
        Event((ScriptLine(line) ? "ok " : "unknown ") + line);
      }
    }
    if (entries[1].revents & POLLIN)
      Accept();
    for (size_t i = 0; i < ids.size(); ++i) {
      // The count check skips connections that a script line such as close-all dropped earlier in
      // the same round.
      if (entries[i + 2].revents != 0 && connections_.count(ids[i]) != 0)
        ReadFrom(ids[i]);
    }
    // Runs every round, including rounds woken only by the timeout, so delayed replies go out on
    // time.
    FlushDue();
  }
  return 0;
}

}  // namespace omrix
