// The stand-in signalling agent as a program; SignalAgent --help tells how it is used.
#include <json/json.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "outside/agent/ClientRelay.h"
#include "outside/agent/JsonText.h"
#include "outside/agent/Outbox.h"
#include "outside/agent/SignalAgent.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace {

platform::Mutex g_outputLock;  // one line at a time on standard output

// The line and its line break are written under the lock and flushed at once, so events from the
// agent's sink, the outbox's tasks and the main thread never mix within a line, and a reader of
// the pipe sees each event as soon as it happens.
void Emit(const std::string& line) EXCLUDES(g_outputLock) {
  platform::MutexLock hold(&g_outputLock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Set once by --full-keys before the agent starts.
bool g_fullKeys = false;

// A text with its secrets as the server's log shows them, unless --full-keys.
std::string WithSecretsHidden(const std::string& text) {
  // The key is shortened first and the ICE passwords are hidden in its result; a text that is not
  // JSON goes through the key step unchanged.
  return g_fullKeys ? text : outside::WithIcePasswordsHidden(outside::WithKeyShortened(text));
}

// A text of the signalling as a JSON string, its secrets hidden, cut when it is long.
std::string Shown(const std::string& text) {
  const std::string shown = WithSecretsHidden(text);
  // Secrets are hidden before the length is checked, so a cut text reports the length of the
  // hidden form, not of what went over the wire.
  return shown.size() > outside::kShownWhole ? outside::CutForShow(shown) : outside::Quoted(shown);
}

// A picture the page was asked for on standard input is printed whole (the agent takes no
// message over 32 MB); any other text of the page is cut as the signalling's are.
constexpr size_t kShownPicture = 32 * 1000 * 1000;

// ParseJsonText refuses texts that are not JSON or nested too deep; the isObject check also turns
// away arrays, numbers and strings, so callers can index fields by name.
bool ParseObject(const std::string& text, Json::Value* message) {
  return outside::ParseJsonText(text, message) && message->isObject();
}

// One line of JSON, whatever the page sent (a raw line break cannot split an event line).
std::string Compact(const Json::Value& message) {
  // An empty indentation makes the writer put out no line breaks, and emitUTF8 keeps non-ASCII
  // characters as their UTF-8 bytes instead of escapes.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, message);
}

constexpr char kUsage[] =
    "usage: SignalAgent [--port N] [--ack-on-try N] [--ack-style status|ack] [--session]\n"
    "                   [--relay <page folder> [--bitrate N] [--fps N] [--run-level N]\n"
    "                    [--size WxH] [--close-grace-ms N] [--allow-origin <origin>]]\n"
    "                   [--full-keys]\n";

// Returns the exit status for a bad command line; main returns it as it stands.
int Usage() {
  std::fputs(kUsage, stderr);
  std::fputs("SignalAgent --help tells more\n", stderr);
  return 2;
}

int Help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\n"
      "The stand-in signalling agent: a WebSocket server on 127.0.0.1 for the server's signalling\n"
      "library (path \"/\"). A connection is the server once its first message is \"create\".\n"
      "\n"
      "Options:\n"
      "  --port N            the port to listen on (9002)\n"
      "  --ack-on-try N      acknowledge each session key on its N-th submission (0, the\n"
      "                      default: never)\n"
      "  --ack-style status|ack\n"
      "                      acknowledge with \"submit_sk\" and \"status\":\"ok\" (status, the\n"
      "                      default) or with \"submit_sk_ack\" (ack)\n"
      "  --session           play one client's side of the session set-up: a handshake once\n"
      "                      the server has submitted its key, then the first offered size\n"
      "  --relay <folder>    serve the browser client page of that folder at\n"
      "                      http://127.0.0.1:<port>/ and relay between it and the server,\n"
      "                      acknowledging the server's keys itself; with it:\n"
      "    --bitrate N, --fps N, --run-level N\n"
      "                      the client's handshake (8000, 60, 0)\n"
      "    --size WxH        the size to ask for when offered (else the first)\n"
      "    --close-grace-ms N\n"
      "                      how long the server may take to notice a closed page before the\n"
      "                      agent closes the client (10000)\n"
      "    --allow-origin <origin>\n"
      "                      let pages of this origin (http://host:port, as a browser names\n"
      "                      it) open /ws too; by default only http://127.0.0.1:<port> and\n"
      "                      http://localhost:<port>; may be given more than once\n"
      "  --full-keys         print session keys and ICE passwords whole (by default a key\n"
      "                      shows its first 8 characters and a password none, as the server\n"
      "                      logs them; for tests that follow them)\n"
      "  --help              this text\n"
      "\n"
      "Standard output, one event a line:\n"
      "  listening <port> | open <n> | server <n> | recv <n> <text as a JSON string> | close <n>\n"
      "  page-open <n> | page-recv <n> <the page's message, compact JSON> | page-close <n>\n"
      "  sent <text as a JSON string> | page-refused <n> <why> | dropped <why>\n"
      "  A text over 65536 bytes is shown as: cut <its length> <its first 200 bytes as a\n"
      "  JSON string> (a picture asked for with \"page\" is shown whole).\n"
      "Standard input, one command a line:\n"
      "  send <text>   send the rest of the line to the server\n"
      "  page <text>   send the rest of the line to the page that is relayed (with --relay)\n"
      "  close         close every signalling connection\n"
      "  close-page    close the page that is relayed\n"
      "  quit          end the program\n"
      "The program stops when its standard input closes.\n",
      stdout);
  return 0;
}

// These values are fixed: --bitrate, --fps and --run-level only reach the relay's settings, never
// this handshake.
constexpr char kHandshake[] =
    R"({"type":"handshake","from":"client-1","to":"host-1","version":3,"bitrate":8000,)"
    R"("fps":60,"numlock":0,"capslock":0,"deviceState":0,"deviceType":1,"runLevel":0,)"
    R"("channel":"web","endpointType":"browser","appcode":""})";

// The client's side of a session set-up, for --session.
void ScriptSession(outside::SignalAgent* agent,
                   outside::Outbox* outbox,
                   bool* handshakeSent,
                   const std::string& text) {
  // A text that is no JSON object gets no reply; its "recv" line has already been printed by the
  // sink.
  Json::Value message;
  if (!ParseObject(text, &message))
    return;
  const Json::Value& type = message["type"];
  const Json::Value& sizes = message["resoList"];
  std::string reply;
  // The flag is shared across calls, so the handshake goes once per run even if the server submits
  // its key again on a later try.
  if (type == "submit_sk" && !*handshakeSent) {
    *handshakeSent = true;
    reply = kHandshake;
  } else if (type == "negotiated_resolution" && sizes.isArray() && sizes.size() > 0 &&
             sizes[0].isObject() && sizes[0]["width"].isInt() && sizes[0]["height"].isInt()) {
    // For a resoList of [{"width":1920,"height":1080},…] this builds
    // {"type":"set_resolution","width":1920,"height":1080}; an empty list or a first entry without
    // integer sizes leaves reply empty.
    reply = R"({"type":"set_resolution","width":)" + std::to_string(sizes[0]["width"].asInt()) +
            R"(,"height":)" + std::to_string(sizes[0]["height"].asInt()) + "}";
  }
  if (!reply.empty()) {
    // The reply goes through the outbox rather than from inside the sink; "sent" is printed only
    // after Send has been called.
    outbox->Post([agent, reply] {
      agent->Send(reply);
      Emit("sent " + Shown(reply));
    });
  }
}

// The relay and the connections that are the server: the agent's thread and the outbox's grace
// timers use them.
struct RelayState {
  // closeGraceMs is copied out and const, so a grace timer reads it without taking the lock.
  explicit RelayState(const outside::ClientRelay::Settings& settings)
      : closeGraceMs(settings.closeGraceMs), relay(settings) {}

  const int closeGraceMs;
  platform::Mutex lock;
  outside::ClientRelay relay GUARDED_BY(lock);
  // The connections that have announced themselves as the server; the return values of insert and
  // erase make the relay hear of each one's open and close once only.
  std::set<int> servers GUARDED_BY(lock);
};

void Deliver(outside::SignalAgent* agent,
             outside::Outbox* outbox,
             RelayState* relay,
             const outside::ClientRelay::Result& result);

// Carries out what the relay decided, in order.
void Deliver(outside::SignalAgent* agent,
             outside::Outbox* outbox,
             RelayState* relay,
             const outside::ClientRelay::Result& result) {
  // A page close that starts a grace time arms a timer; when it runs out, OnCloseGraceOver is
  // asked under the lock and its result is carried out by this same function, which may post a
  // sign-out and a handshake for a page waiting meanwhile.
  if (result.closeGracePage != 0) {
    // The timer acts for the page whose close armed it only.
    const int page = result.closeGracePage;
    outbox->PostAfter(relay->closeGraceMs, [=] {
      outside::ClientRelay::Result over;
      {
        // The lock is held only for the relay's call and released before Deliver, so posting and
        // printing never happen under it.
        platform::MutexLock hold(&relay->lock);
        over = relay->relay.OnCloseGraceOver(page);
      }
      Deliver(agent, outbox, relay, over);
    });
  }
  // A dropped reason is printed at once from the calling thread, whereas outputs are posted and
  // printed later by the outbox.
  if (!result.dropped.empty())
    Emit("dropped " + result.dropped);
  // Each output is posted as its own task, in the order of the result, with the output copied into
  // the task.
  for (const outside::ClientRelay::Output& output : result.outputs) {
    outbox->Post([agent, output] {
      switch (output.target) {
        case outside::ClientRelay::Output::kServer:
          agent->Send(output.text);
          Emit("sent " + Shown(output.text));
          break;
        // Texts to the page get no event line; the page's traffic is printed when it arrives.
        case outside::ClientRelay::Output::kPage:
          agent->SendToPage(output.page, output.text);
          break;
        // The output's text is the reason: it is given to the page's close and printed after
        // "page-refused".
        case outside::ClientRelay::Output::kClosePage:
          agent->ClosePage(output.page, output.text);
          Emit("page-refused " + std::to_string(output.page) + " " + output.text);
          break;
      }
    });
  }
}

bool ParseInt(const std::string& text, int low, int high, int* value) {
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || parsed < low || parsed > high)
    return false;
  *value = static_cast<int>(parsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 9002;
  int ackOnTry = 0;
  auto style = outside::SignalAgent::AckStyle::kSubmitSkStatusOk;
  bool session = false;
  std::string pageFolder;
  outside::ClientRelay::Settings relaySettings;
  std::vector<std::string> origins;
  // The two flags without a value are taken first; every other option takes the next argument, and
  // a missing one ends in Usage.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help")
      return Help();
    if (arg == "--session" || arg == "--full-keys") {
      (arg == "--session" ? session : g_fullKeys) = true;
      continue;
    }
    if (i + 1 >= argc)
      return Usage();
    std::string value = argv[++i];
    bool ok = true;
    if (arg == "--port") {
      ok = ParseInt(value, 1, 65535, &port);
    } else if (arg == "--ack-on-try") {
      ackOnTry = std::atoi(value.c_str());
    } else if (arg == "--ack-style") {
      // Any value other than "ack" or "status" ends in Usage.
      if (value == "ack") {
        style = outside::SignalAgent::AckStyle::kSubmitSkAck;
      } else if (value != "status") {
        return Usage();
      }
    } else if (arg == "--relay") {
      pageFolder = value;
      ok = !value.empty();
    } else if (arg == "--bitrate") {
      ok = ParseInt(value, 1, 1000000, &relaySettings.bitrate);
    } else if (arg == "--fps") {
      ok = ParseInt(value, 1, 240, &relaySettings.fps);
    } else if (arg == "--run-level") {
      ok = ParseInt(value, 0, 1, &relaySettings.runLevel);
    } else if (arg == "--close-grace-ms") {
      ok = ParseInt(value, 0, 600000, &relaySettings.closeGraceMs);
    } else if (arg == "--allow-origin") {
      origins.push_back(value);
      ok = !value.empty();
    } else if (arg == "--size") {
      // The text is split at its first 'x': "1280x720" gives 1280 by 720, while "1280" or "0x720"
      // fails.
      const size_t x = value.find('x');
      ok = x != std::string::npos && ParseInt(value.substr(0, x), 1, 16384, &relaySettings.width) &&
           ParseInt(value.substr(x + 1), 1, 16384, &relaySettings.height);
    } else {
      return Usage();
    }
    if (!ok)
      return Usage();
  }
  const bool relaying = !pageFolder.empty();
  // --relay and --session cannot be combined, and --allow-origin is refused without --relay.
  if ((relaying && session) || (!relaying && !origins.empty()))
    return Usage();

  // The range check on --port keeps it within uint16_t.
  outside::SignalAgent agent(static_cast<uint16_t>(port));
  agent.SetFrameHistory(0);  // every frame is printed; none needs keeping
  agent.SetAckOnTry(ackOnTry, style);
  if (relaying)
    agent.SetPageFolder(pageFolder);
  for (const std::string& origin : origins)
    agent.AllowOrigin(origin);
  // Held by pointer so it can be destroyed at the end explicitly; by declaration order alone,
  // relay, declared later and captured by its timers, would go first.
  auto outbox = std::make_unique<outside::Outbox>();
  RelayState relay(relaySettings);
  bool handshakeSent = false;
  // Atomic because the sink writes it and the loop on standard input reads it on the main thread.
  std::atomic<int> activePage{0};  // the relay's page, for the commands
  // Raised by the main thread before a snapshot request is sent, lowered by the sink when a
  // snapshot arrives.
  std::atomic<int> picturesAsked{0};
  agent.SetEventSink([&](const std::string& event, int connection, const std::string& text) {
    if (event == "dropped") {
      Emit("dropped " + text);
      return;
    }
    std::string line = event + " " + std::to_string(connection);
    Json::Value message;
    if (event == "recv") {
      line += " " + Shown(text);
    } else if (event == "page-recv") {
      const bool parsed = ParseObject(text, &message);
      // A page text that is not a JSON object is shown as {}.
      const std::string shown = parsed ? WithSecretsHidden(Compact(message)) : std::string("{}");
      size_t whole = outside::kShownWhole;
      // Each outstanding request lets one snapshot be printed whole; a snapshot the page sends
      // without one is cut like any other text.
      if (parsed && message["type"] == "snapshot" && picturesAsked > 0) {
        --picturesAsked;
        whole = kShownPicture;
      }
      line += " " + (shown.size() > whole ? outside::CutForShow(shown) : shown);
    }
    Emit(line);
    // The script runs after the "recv" line is printed, so its "sent" line always comes later.
    if (session && event == "recv")
      ScriptSession(&agent, outbox.get(), &handshakeSent, text);
    if (!relaying)
      return;
    outside::ClientRelay::Result result;
    {
      platform::MutexLock hold(&relay.lock);
      // A signalling connection counts for the relay once it is the server.
      if (event == "server" && relay.servers.insert(connection).second)
        result = relay.relay.OnServerOpen();
      else if (event == "recv")
        result = relay.relay.OnServerText(text);
      else if (event == "close" && relay.servers.erase(connection) > 0)
        result = relay.relay.OnServerClose();
      else if (event == "page-open")
        result = relay.relay.OnPageOpen(connection);
      else if (event == "page-recv")
        result = relay.relay.OnPageText(connection, text);
      else if (event == "page-close")
        result = relay.relay.OnPageClose(connection);
      // Refreshed after every event so the stdin commands address the relay's current page, or 0
      // when there is none.
      activePage = relay.relay.activePage();
    }
    Deliver(&agent, outbox.get(), &relay, result);
  });
  std::string error;
  if (!agent.Start(&error)) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", port, error.c_str());
    return 1;
  }
  Emit("listening " + std::to_string(port));

  std::string line;
  while (std::getline(std::cin, line)) {
    // A prefix match; the text is sent to the server as it stands, and no "sent" line is printed
    // for it.
    if (line.rfind("send ", 0) == 0) {
      agent.Send(line.substr(5));
    } else if (line.rfind("page ", 0) == 0) {
      // Counted before it is sent: the page may answer at once.
      const bool picture = line.find("\"snapshot\"") != std::string::npos;
      if (picture)
        ++picturesAsked;
      // When there is no page to send to, the count is taken back so a later unasked snapshot is
      // not printed whole.
      if (!agent.SendToPage(activePage, line.substr(5))) {
        if (picture)
          --picturesAsked;
        Emit("dropped no page");
      }
    } else if (line == "close-page") {
      agent.ClosePage(activePage, "closed by the agent");
    } else if (line == "close") {
      agent.CloseConnections();
    } else if (line == "quit") {
      break;
    }
  }
  // The agent stops before the outbox goes, so the sink no longer posts into it.
  agent.Stop();
  outbox.reset();
  return 0;
}
