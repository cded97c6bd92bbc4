/*
 * Turns the texts the agent relays into calls on the caller's callback table, and turns the
 * library's own events into outgoing texts. Every received text passes RecvSdp's size, byte and
 * JSON checks, and Dispatch then picks one Recv handler by its "type". Each handler reads all its
 * members through MessageFields and drops the whole message on a missing, mistyped or too long
 * member before it changes any state or calls out. Session state and the callback table are read
 * and written under stateLock_; handlers take a snapshot of the callbacks so that none runs with
 * the lock held. generation_ tags each client session, so a delayed fallback close armed by
 * PC_disconnect acts only on the session it was armed for, and key submission is handed to keys_,
 * whose threads run as helpers that keep the control alive.
 */
#include "signal/SarvonSignalControl.h"

#include <json/json.h>

#include <cctype>
#include <exception>
#include <memory>
#include <utility>

#include "common/SessionKey.h"
#include "platform/DebugOutput.h"
#include "platform/DisplaySettings.h"
#include "signal/MessageFields.h"
#include "signal/MessageLimits.h"
#include "signal/SignalLog.h"
#include "signal/SignalMessages.h"

namespace Sarvon {
namespace {

// Hides all but the first 8 characters of every run of 32 or more hex digits, so that no whole
// session key reaches the log or the debugger output.
std::string Redacted(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Each run of hex digits is scanned whole: a run of 40 digits becomes its first 8 digits
    // followed by "********", while a run of 31 digits is copied unchanged.
    size_t run = i;
    while (run < text.size() && std::isxdigit(static_cast<unsigned char>(text[run])))
      ++run;
    if (run - i >= 32) {
      out.append(text, i, 8);
      out.append("********");
      i = run;
    } else if (run > i) {
      out.append(text, i, run - i);
      i = run;
    } else {
      // A character that is not a hex digit is copied alone, and the scan moves on by one.
      out.push_back(text[i++]);
    }
  }
  return out;
}

// Names the root's JSON type for the log line when a parsed message is not an object; a string, a
// real and any other type are all reported as "other".
const char* RootTypeName(const Json::Value& root) {
  if (root.isNull())
    return "null";
  if (root.isArray())
    return "array";
  if (root.isBool())
    return "bool";
  if (root.type() == Json::intValue || root.type() == Json::uintValue)
    return "int";
  return "other";
}

}  // namespace

// keys_ sends through SendText and starts its sync threads through StartHelper, so the key
// submitter's texts and threads go the same way as the control's own.
SarvonSignalControl::SarvonSignalControl(Sender sender, SignalSettings settings)
    : sender_(std::move(sender)),
      settings_(settings),
      keys_([this](const std::string& text) { SendText(text); },
            settings.ackWaitMs,
            [this](std::function<void()> body) { return StartHelper(std::move(body)); }) {}

// Key waits end and helper threads are stopped before any member that they reach is destroyed.
SarvonSignalControl::~SarvonSignalControl() {
  Shutdown();
}

// ---- boundary ----

void SarvonSignalControl::SetCallbacks(const SignalCallbacks* table, void* user) {
  // A null table leaves the previous callbacks and user pointer in place.
  if (!table)
    return;
  platform::MutexLock hold(&stateLock_);
  // The table is copied whole, so the caller's struct need not outlive this call.
  callbacks_ = *table;
  user_ = user;
}

// Copying the table and the user pointer under one lock gives each handler a matched pair, even
// while SetCallbacks runs, and lets the handler call out with the lock released.
SarvonSignalControl::CallbackSnapshot SarvonSignalControl::Callbacks() const {
  platform::MutexLock hold(&stateLock_);
  return CallbackSnapshot{callbacks_, user_};
}

// Without a sender the text is dropped; the result is 0 either way, so callers cannot tell whether
// the text went out.
int SarvonSignalControl::SendText(const std::string& text) {
  if (sender_)
    sender_(text);
  return 0;
}

int SarvonSignalControl::SendCreate() {
  return SendText(SignalMessages::Create());
}

// The ids are copied under the lock, and the text is built and sent after the lock is released; a
// null type or sdp is sent as an empty text.
int SarvonSignalControl::SendSdp(const char* type, const char* sdp) {
  std::string from, to;
  {
    platform::MutexLock hold(&stateLock_);
    from = localId_;
    to = remoteId_;
  }
  return SendText(SignalMessages::Sdp(from, to, sdp ? sdp : "", type ? type : ""));
}

int SarvonSignalControl::SendCandidate(const char* candidate,
                                       const char* sdpMid,
                                       int sdpMLineIndex) {
  std::string from, to;
  {
    platform::MutexLock hold(&stateLock_);
    from = localId_;
    to = remoteId_;
  }
  return SendText(SignalMessages::Candidate(from, to, candidate ? candidate : "", sdpMLineIndex,
                                            sdpMid ? sdpMid : ""));
}

// State 0 marks ICE as connected; state 1 sends an ICE close and then resets as state 2 does, and
// state 2 resets without sending anything; any other value changes nothing and returns -1.
int SarvonSignalControl::SetIceState(int state) {
  switch (state) {
    case 0:
      SendText(SignalMessages::IceConnect());
      {
        platform::MutexLock hold(&stateLock_);
        // generation_ grows only when clientActive_ actually flips, so a repeated 0 keeps the same
        // session, and a fallback close armed for that session still applies.
        if (!clientActive_)
          ++generation_;
        clientActive_ = true;
        state_ = kSignalIceConnected;
      }
      return 0;
    case 1:
      SendText(SignalMessages::IceClose());
      [[fallthrough]];
    case 2: {
      platform::MutexLock hold(&stateLock_);
      // Ending an active session moves generation_ on, so a fallback armed for that session finds
      // a different generation and skips its close.
      if (clientActive_)
        ++generation_;
      clientActive_ = false;
      state_ = kSignalInit;
      return 0;
    }
    default:
      SIGNAL_LOG("SetIceState: unknown state %d ignored.", state);
      return -1;
  }
}

int32_t SarvonSignalControl::State() const {
  platform::MutexLock hold(&stateLock_);
  return state_;
}

bool SarvonSignalControl::ClientActive() const {
  platform::MutexLock hold(&stateLock_);
  return clientActive_;
}

bool SarvonSignalControl::SdpSeen() const {
  platform::MutexLock hold(&stateLock_);
  return sdpSeen_;
}

// When no maker is set, RecvPcSignOut uses MakeSessionToken instead.
void SarvonSignalControl::SetKeyMaker(KeyMaker maker) {
  keyMaker_ = std::move(maker);
}

// When no size function is set, RecvHandshake asks the platform for the screen's width and height.
void SarvonSignalControl::SetScreenSize(ScreenSize size) {
  screenSize_ = std::move(size);
}

void SarvonSignalControl::SetServerIniPath(std::string path) {
  keys_.SetServerIniPath(std::move(path));
}

// ---- connection events ----

void SarvonSignalControl::OnOpen() {
  // The device registers first; then any key still waiting for an acknowledgement is sent again on
  // a helper thread, so a key rotated while the connection was down still reaches the agent.
  SIGNAL_LOG("WS Connected/Reconnected. Registering device...");
  SendCreate();
  keys_.SyncPending();
}

void SarvonSignalControl::OnMessage(std::string text) {
  RecvSdp(text);
}

// ---- helper threads ----

bool SarvonSignalControl::StartHelper(std::function<void()> body) {
  // shared_from_this needs the control to be owned by a std::shared_ptr; the captured copy keeps
  // the control alive until the body returns, even if its owner lets go meanwhile.
  std::shared_ptr<SarvonSignalControl> self = shared_from_this();
  return helpers_.Start([self, body = std::move(body)] { body(); });
}

void SarvonSignalControl::Shutdown() {
  // Key waits end first, so a reconnect sync thread blocked waiting for an acknowledgement returns
  // instead of holding up helpers_.Stop.
  keys_.Stop();
  helpers_.Stop();
}

// ---- receive path ----

int SarvonSignalControl::RecvSdp(const std::string& raw) {
  // The connection refuses longer messages already; this keeps every other way in bounded too.
  if (raw.size() > MessageLimits::kMessageBytes) {
    // kMessageBytes works out to 262144 + 65536 + 4096 = 331776 bytes, and this check runs before
    // any copy or parse.
    SIGNAL_LOG("message dropped: %zu bytes, longer than %zu.", raw.size(),
               MessageLimits::kMessageBytes);
    return -1;
  }
  // Only the redacted form reaches the debugger output.
  platform::OutputDebugText(Redacted(raw));
  platform::OutputDebugText("-----RECV---------\n");

  // Raw non-ASCII bytes go; JSON escapes of non-ASCII characters survive.
  std::string text;
  text.reserve(raw.size());
  // NUL bytes are dropped as well, so the parser sees one unbroken text.
  for (char c : raw) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte != 0 && byte < 128)
      text.push_back(c);
  }
  // A text made only of bytes of 128 or more ends here, as empty.
  if (text.empty()) {
    SIGNAL_LOG("Invalid message empty.\n");
    return -1;
  }
  if (text.size() < 2)
    SIGNAL_LOG("Invalid message length: %zu\n", text.size());
  // A leading '"' passes this check, but the parsed string then fails the object check below.
  if (text[0] != '{' && text[0] != '"') {
    SIGNAL_LOG("Invalid JSON start character: %c\n", text[0]);
    return -1;
  }
  try {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // The parser covers exactly the filtered bytes; its error text is collected but not logged.
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
      SIGNAL_LOG("parse error");
      return -1;
    }
    if (!root.isObject()) {
      SIGNAL_LOG("Invalid JSON root (type=%s, raw='%s')\n", RootTypeName(root),
                 Redacted(text).substr(0, 120).c_str());
      return -1;
    }
    const Json::Value& type = root["type"];
    if (!type.isString()) {
      SIGNAL_LOG("Missing or invalid 'type' field\n");
      return -1;
    }
    // The length is checked before asString copies the value.
    if (MessageFields::StringLength(type) > MessageLimits::kTypeBytes) {
      SIGNAL_LOG("message dropped: 'type' longer than %zu bytes.", MessageLimits::kTypeBytes);
      return -1;
    }
    return Dispatch(type.asString(), root);
  } catch (const std::exception& e) {
    // The reader's own limits (nesting depth) and anything else: drop the message, keep the
    // connection.
    SIGNAL_LOG("message dropped: %s", e.what());
    return -1;
  }
}

// Types are matched exactly, with case counting; an unknown type returns 0, so it is ignored
// without a failure result.
int SarvonSignalControl::Dispatch(const std::string& type, const Json::Value& message) {
  if (type == "handshake")
    return RecvHandshake(message);
  if (type == "set_resolution")
    return RecvSetResolution(message);
  if (type == "sdp")
    return RecvRemoteSdp(message);
  if (type == "candidate")
    return RecvCandidate(message);
  if (type == "change_rate")
    return RecvChangeRate(message);
  if (type == "change_fps")
    return RecvChangeFps(message);
  if (type == "client_set_quality")
    return RecvClientSetQuality(message);
  if (type == "turn_servers")
    return RecvTurnServers(message);
  if (type == "SetTurnServer")
    return RecvSetTurnServer(message);
  // Both acknowledgement forms go to the key submitter; submit_sk counts only when its status is
  // exactly "ok", and the length is compared first so that a long status is never copied.
  if (type == "submit_sk_ack") {
    CheckAcknowledgement(message);
    return 0;
  }
  if (type == "submit_sk") {
    const Json::Value& status = message["status"];
    if (status.isString() && MessageFields::StringLength(status) == 2 && status.asString() == "ok")
      CheckAcknowledgement(message);
    return 0;
  }
  if (type == "PC_disconnect")
    return RecvPcDisconnect(message);
  if (type == "PC_signOut")
    return RecvPcSignOut();
  return 0;  // "negotiated_resolution" and anything else
}

namespace {

// Reports the member that MessageFields names through Bad(), either as too long or as missing or
// of the wrong type; the result is always -1.
int DropWrongType(const char* type, const MessageFields& fields) {
  if (fields.TooLong()) {
    SIGNAL_LOG("%s dropped: member '%s' is too long.", type, fields.Bad().c_str());
  } else {
    SIGNAL_LOG("%s dropped: member '%s' is missing or has the wrong type.", type,
               fields.Bad().c_str());
  }
  return -1;
}

int DropNoCallback(const char* type, const char* callback) {
  SIGNAL_LOG("%s dropped: %s callback is not registered.", type, callback);
  return -1;
}

}  // namespace

// Every member is read before any state changes, so a message with one bad member leaves the
// session untouched.
int SarvonSignalControl::RecvHandshake(const Json::Value& message) {
  MessageFields fields(message);
  std::string to = fields.Text("to", MessageLimits::kFieldBytes);
  std::string from = fields.Text("from", MessageLimits::kFieldBytes);
  int version = fields.Int("version");
  int bitrate = fields.Int("bitrate");
  int fps = fields.Int("fps");
  int numlock = fields.Int("numlock");
  int capslock = fields.Int("capslock");
  int deviceState = fields.Int("deviceState");
  int deviceType = fields.Int("deviceType");
  int runLevel = fields.Int("runLevel");
  std::string channel = fields.Text("channel", MessageLimits::kFieldBytes);
  std::string endpointType = fields.Text("endpointType", MessageLimits::kFieldBytes);
  std::string appcode = fields.Text("appcode", MessageLimits::kFieldBytes);
  if (!fields.Ok())
    return DropWrongType("handshake", fields);

  CallbackSnapshot callbacks = Callbacks();
  if (!callbacks.table.OnHttpHandshake)
    return DropNoCallback("handshake", "OnHttpHandshake");

  // A handshake takes over only while no client is active: it clears sdpSeen_, stores the
  // message's "to" as this side's id and its "from" as the remote id, and starts a new generation.
  bool refused = false;
  int32_t before = kSignalInit;
  {
    platform::MutexLock hold(&stateLock_);
    if (clientActive_) {
      refused = true;
    } else {
      before = state_;
      sdpSeen_ = false;
      state_ = kSignalHandshake;
      localId_ = to;
      remoteId_ = from;
      ++generation_;
    }
  }
  if (refused) {
    // The active session keeps its ids; the refused client learns no resolutions.
    SIGNAL_LOG("RecvHandshake: a client is active, handshake refused.");
    // The refusal still answers with a negotiated_resolution text, carrying no resolutions and a
    // count of 0.
    SendText(SignalMessages::NegotiatedResolution(to, from, nullptr, nullptr, 0));
    SIGNAL_LOG("handshake report success.");
    return -1;
  }
  if (before != kSignalInit) {
    SIGNAL_LOG("RecvHandshake: state=%d not Init, resetting for retry.", before);
  }
  // The callback runs with the lock released, and its result becomes RecvHandshake's result.
  int rc = callbacks.table.OnHttpHandshake(version, bitrate, fps, numlock, capslock, deviceState,
                                           channel.c_str(), deviceType, endpointType.c_str(),
                                           runLevel, appcode.c_str(), 0, callbacks.user);
  // The primary screen's size (system metrics of the screen's width and height).
  std::pair<int, int> screen =
      screenSize_ ? screenSize_()
                  : std::pair<int, int>(platform::GetScreenWidth(), platform::GetScreenHeight());
  // Quality is applied at the primary screen's size only when the handshake callback returned 0 or
  // more and the client asked for a bitrate or an fps; for example, bitrate 0 with fps 30 is still
  // applied.
  if (rc >= 0 && callbacks.table.OnRuntimeSetQuality && (bitrate > 0 || fps > 0)) {
    int r = callbacks.table.OnRuntimeSetQuality(screen.first, screen.second, bitrate, fps, 0,
                                                callbacks.user);
    SIGNAL_LOG("RecvHandshake applied quality from handshake: bitrate=%d fps=%d ret=%d", bitrate,
               fps, r);
  }
  // The message's "to" is passed as from and its "from" as to, so the reply is addressed back to
  // the client.
  ReportResoulution(callbacks, to, from);
  SIGNAL_LOG("handshake report success.");
  return rc;
}

int SarvonSignalControl::ReportResoulution(const CallbackSnapshot& callbacks,
                                           const std::string& from,
                                           const std::string& to) {
  SIGNAL_LOG("->Enter SignalControl::ReportResoulution.");
  int count = 0;
  int* heights = nullptr;
  int* widths = nullptr;
  // If OnResolutionGet is not set, or if either array comes back null, the count is forced to 0
  // and an empty list is sent.
  if (callbacks.table.OnResolutionGet) {
    callbacks.table.OnResolutionGet(&count, &heights, &widths, 0, callbacks.user);
  }
  SIGNAL_LOG("->End ObsolutionGet.");
  if (!heights || !widths)
    count = 0;
  return SendText(SignalMessages::NegotiatedResolution(from, to, widths, heights, count));
}

int SarvonSignalControl::RecvSetResolution(const Json::Value& message) {
  MessageFields fields(message);
  int width = fields.Int("width");
  int height = fields.Int("height");
  if (!fields.Ok())
    return DropWrongType("set_resolution", fields);
  // A resolution is taken only in the handshake state; in any other state the message is ignored
  // and 0 is returned.
  if (State() != kSignalHandshake)
    return 0;
  CallbackSnapshot callbacks = Callbacks();
  if (!callbacks.table.OnClientResolutionSet) {
    return DropNoCallback("set_resolution", "OnClientResolutionSet");
  }
  return callbacks.table.OnClientResolutionSet(height, width, 0, callbacks.user);
}

int SarvonSignalControl::RecvRemoteSdp(const Json::Value& message) {
  MessageFields fields(message);
  std::string sdp = fields.RequiredText("sdp", MessageLimits::kSdpBytes);
  if (!fields.Ok())
    return DropWrongType("sdp", fields);
  CallbackSnapshot callbacks = Callbacks();
  if (!callbacks.table.OnRemoteSdp)
    return DropNoCallback("sdp", "OnRemoteSdp");
  // Only the first SDP of a session is passed on and moves the state to answer; sdpSeen_ is
  // cleared again only by a new handshake or a close.
  bool duplicate = false;
  {
    platform::MutexLock hold(&stateLock_);
    duplicate = sdpSeen_;
    if (!duplicate) {
      sdpSeen_ = true;
      state_ = kSignalAnswer;
    }
  }
  if (duplicate) {
    SIGNAL_LOG("RecvSdp: duplicate SDP ignored.");
    return 0;
  }
  // The type passed on is always "answer", whatever the message carried.
  return callbacks.table.OnRemoteSdp("answer", sdp.c_str(), 0, callbacks.user);
}

int SarvonSignalControl::RecvCandidate(const Json::Value& message) {
  MessageFields fields(message);
  std::string candidate = fields.RequiredText("candidate", MessageLimits::kCandidateBytes);
  std::string sdpMid = fields.RequiredText("sdpMid", MessageLimits::kMidBytes);
  int sdpMLineIndex = fields.Int("sdpMLineIndex");
  if (!fields.Ok())
    return DropWrongType("candidate", fields);
  CallbackSnapshot callbacks = Callbacks();
  if (!callbacks.table.OnRemoteCandidate)
    return DropNoCallback("candidate", "OnRemoteCandidate");
  {
    platform::MutexLock hold(&stateLock_);
    // Each accepted candidate sets the candidate state, whatever the state was before.
    state_ = kSignalCandidate;
  }
  return callbacks.table.OnRemoteCandidate(candidate.c_str(), sdpMid.c_str(), sdpMLineIndex, 0,
                                           callbacks.user);
}

int SarvonSignalControl::RecvChangeRate(const Json::Value& message) {
  MessageFields fields(message);
  int bitrate = fields.Int("bitrate");
  if (!fields.Ok())
    return DropWrongType("change_rate", fields);
  // Rate changes count only once candidates have arrived or ICE is connected; earlier ones are
  // ignored and 0 is returned.
  int32_t state = State();
  if (state != kSignalCandidate && state != kSignalIceConnected)
    return 0;
  CallbackSnapshot callbacks = Callbacks();
  if (!callbacks.table.OnChangeBitrate)
    return DropNoCallback("change_rate", "OnChangeBitrate");
  return callbacks.table.OnChangeBitrate(bitrate, 0, callbacks.user);
}

int SarvonSignalControl::RecvChangeFps(const Json::Value& message) {
  MessageFields fields(message);
  int fps = fields.Int("fps");
  if (!fields.Ok())
    return DropWrongType("change_fps", fields);
  int32_t state = State();
  if (state != kSignalCandidate && state != kSignalIceConnected)
    return 0;
  CallbackSnapshot callbacks = Callbacks();
  if (!callbacks.table.OnChangeFps)
    return DropNoCallback("change_fps", "OnChangeFps");
  return callbacks.table.OnChangeFps(fps, 0, callbacks.user);
}

int SarvonSignalControl::RecvClientSetQuality(const Json::Value& message) {
  MessageFields fields(message);
  int width = fields.Int("width");
  int height = fields.Int("height");
  int bitrate = fields.Int("bitrate");
  int fps = fields.Int("fps");
  if (!fields.Ok())
    return DropWrongType("client_set_quality", fields);
  int32_t state = State();
  if (state != kSignalCandidate && state != kSignalIceConnected)
    return 0;
  CallbackSnapshot callbacks = Callbacks();
  // Unlike the other handlers, a missing callback here returns 0, not -1.
  if (!callbacks.table.OnRuntimeSetQuality)
    return 0;
  return callbacks.table.OnRuntimeSetQuality(width, height, bitrate, fps, 0, callbacks.user);
}

int SarvonSignalControl::RecvTurnServers(const Json::Value& message) {
  // Each entry must be an object with a text "realip" and an integer "port", and one bad entry
  // drops the whole list; two good entries become, for example, "h1:3478;h2:3479".
  const Json::Value& data = message["data"];
  if (!data.isArray()) {
    SIGNAL_LOG("Invalid turn_servers message format");
    return -1;
  }
  // Every entry is handed on, however many: the whole message is bounded, and the server
  // decides how many TURN hosts it keeps. The log line is cut as every line is.
  std::string list;
  for (Json::ArrayIndex i = 0; i < data.size(); ++i) {
    const Json::Value& entry = data[i];
    MessageFields fields(entry);
    // Members are read only from object entries; any other entry skips the reads and is rejected
    // below.
    std::string realip = entry.isObject() ? fields.Text("realip", MessageLimits::kFieldBytes) : "";
    int port = entry.isObject() ? fields.Int("port") : 0;
    // The length check comes first, so the log tells a too long entry apart from a malformed one.
    if (entry.isObject() && fields.TooLong()) {
      SIGNAL_LOG("turn_servers dropped: entry %u is too long.", i);
      return -1;
    }
    if (!entry.isObject() || !fields.Ok()) {
      SIGNAL_LOG("turn_servers dropped: entry %u is not {\"realip\": text, \"port\": integer}.", i);
      return -1;
    }
    if (i > 0)
      list += ";";
    list += realip + ":" + std::to_string(port);
  }
  SIGNAL_LOG("Received TURN servers from WS: %s", list.c_str());
  CallbackSnapshot callbacks = Callbacks();
  if (!callbacks.table.OnTurnServers)
    return 0;
  return callbacks.table.OnTurnServers(list.c_str(), 0, callbacks.user);
}

int SarvonSignalControl::RecvSetTurnServer(const Json::Value& message) {
  // A missing or non-array list hands an empty text to OnTurnServers; the texts of a list are
  // joined with ';' exactly as they came.
  const Json::Value& servers = message["turnServerList"];
  std::string list;
  if (servers.isArray()) {
    for (Json::ArrayIndex i = 0; i < servers.size(); ++i) {
      std::string entry;
      bool tooLong = false;
      if (!MessageFields::TextOf(servers[i], MessageLimits::kTurnServerBytes, &entry, &tooLong)) {
        SIGNAL_LOG("SetTurnServer dropped: entry %u is %s.", i,
                   tooLong ? "too long" : "not a text");
        return -1;
      }
      if (i > 0)
        list += ";";
      list += entry;
    }
  }
  CallbackSnapshot callbacks = Callbacks();
  if (!callbacks.table.OnTurnServers)
    return 0;
  return callbacks.table.OnTurnServers(list.c_str(), 0, callbacks.user);
}

// This only asks the host to close; both callers reset the session state before calling it.
void SarvonSignalControl::ReportClose(const CallbackSnapshot& callbacks) {
  SIGNAL_LOG("[pc_disconnect] fallback_close: request ControlStream to close current client.");
  if (callbacks.table.OnConnClose) {
    callbacks.table.OnConnClose(0, callbacks.user);
  } else {
    SIGNAL_LOG("[pc_disconnect] fallback_close skipped: OnConnClose callback is not registered.");
  }
}

int SarvonSignalControl::RecvPcDisconnect(const Json::Value& message) {
  SIGNAL_LOG("[pc_disconnect] received command: notify remote first, keep current session key.");
  // The reason goes back to the agent as it came, so its written size is bounded.
  if (message.isMember("reason") &&
      SignalMessages::WrittenSize(message["reason"]) > MessageLimits::kReasonBytes) {
    SIGNAL_LOG("PC_disconnect dropped: member 'reason' is too long.");
    return -1;
  }
  // The active flag and the generation are copied together, which ties the fallback below to the
  // session seen now.
  bool active = false;
  uint64_t generation = 0;
  {
    platform::MutexLock hold(&stateLock_);
    active = clientActive_;
    generation = generation_;
  }
  if (!active) {
    SIGNAL_LOG("[pc_disconnect] no active client, ignore command.");
    return 0;
  }
  // The notice goes to the client before the fallback is armed, and it is sent even when a
  // fallback is already pending.
  NotifyPcDisconnect(message);
  bool duplicate = false;
  {
    platform::MutexLock hold(&stateLock_);
    // Only one fallback is armed per session: a repeated PC_disconnect for the same generation
    // only resends the notice.
    if (fallbackArmed_ && fallbackGeneration_ == generation) {
      duplicate = true;
    } else {
      fallbackArmed_ = true;
      fallbackGeneration_ = generation;
    }
  }
  if (duplicate) {
    SIGNAL_LOG("[pc_disconnect] fallback timer already pending, skip duplicate schedule.");
  } else if (!StartHelper([this, generation] { PcDisconnectFallbackThread(generation); })) {
    platform::MutexLock hold(&stateLock_);
    fallbackArmed_ = false;
  }
  SIGNAL_LOG("[pc_disconnect] disconnect workflow started.");
  return 0;
}

int SarvonSignalControl::NotifyPcDisconnect(const Json::Value& request) {
  std::string from, to;
  {
    platform::MutexLock hold(&stateLock_);
    from = localId_;
    to = remoteId_;
  }
  std::string text = SignalMessages::PcDisconnect(request, from, to);
  SIGNAL_LOG("[pc_disconnect] notify_remote: %s", Redacted(text).c_str());
  return SendText(text);
}

// Runs on a helper thread: it sleeps for the configured delay, then closes the client only if the
// same session is still active, which means the client did not leave by itself in the meantime.
void SarvonSignalControl::PcDisconnectFallbackThread(uint64_t generation) {
  if (!helpers_.Sleep(settings_.fallbackDelayMs)) {
    // The control is being released: no close is reported.
    platform::MutexLock state(&stateLock_);
    if (fallbackGeneration_ == generation)
      fallbackArmed_ = false;
    return;
  }
  bool close = false;
  {
    platform::MutexLock hold(&stateLock_);
    // The armed mark is cleared only if no newer arming has replaced it.
    if (fallbackArmed_ && fallbackGeneration_ == generation)
      fallbackArmed_ = false;
    // Only the session that was active when the close was armed, never a newer client.
    if (clientActive_ && generation_ == generation) {
      // The close resets the session as RecvPcSignOut does and moves generation_ on, so any later
      // fallback for this session finds nothing to close.
      close = true;
      clientActive_ = false;
      sdpSeen_ = false;
      state_ = kSignalInit;
      ++generation_;
    }
  }
  if (!close) {
    SIGNAL_LOG("[pc_disconnect] remote side already disconnected, cancel local fallback close.");
    return;
  }
  SIGNAL_LOG("[pc_disconnect] fallback timeout reached after %d ms, force local close.",
             settings_.fallbackDelayMs);
  // Callbacks are read after the lock is released, so the latest table is used.
  ReportClose(Callbacks());
}

int SarvonSignalControl::RecvPcSignOut() {
  SIGNAL_LOG("收到 PC_signOut 消息，准备断开当前客户端并更新 SK");
  // Closing the client and rotating the key are independent steps: the key rotates even when no
  // client was active.
  bool wasActive = false;
  {
    platform::MutexLock hold(&stateLock_);
    if (clientActive_) {
      wasActive = true;
      clientActive_ = false;
      sdpSeen_ = false;
      state_ = kSignalInit;
      ++generation_;
    }
  }
  if (wasActive)
    ReportClose(Callbacks());

  // The key comes from the KeyMaker when one is set; Replace makes it the pending key at once and
  // sends it once without waiting, and SyncPending sends it again after a reconnect while it stays
  // unacknowledged.
  std::string key = keyMaker_ ? keyMaker_() : MakeSessionToken();
  keys_.Replace(key);
  SIGNAL_LOG("[pc_signout] session key rotated locally and queued for deferred sync: %.8s",
             key.c_str());
  return 0;
}

// ---- session key ----

int SarvonSignalControl::SubmitSk(const char* sk) {
  // A null sk becomes empty, which Submit refuses with -1; any other key waits for its
  // acknowledgement for up to RetryTimes tries.
  return keys_.Submit(sk ? sk : "", true, keys_.RetryTimes());
}

int SarvonSignalControl::SubmitSkAndWait(const std::string& key, bool wait, int tries) {
  return keys_.Submit(key, wait, tries);
}

void SarvonSignalControl::CheckAcknowledgement(const Json::Value& message) {
  const Json::Value& sk = message["sk"];
  // The length is checked before the copy; a non-text sk is passed on as empty and matches no
  // pending key, because Acknowledge ignores a key that differs from the pending one.
  if (MessageFields::StringLength(sk) > MessageLimits::kFieldBytes) {
    SIGNAL_LOG("submit_sk acknowledgement dropped: member 'sk' is too long.");
    return;
  }
  keys_.Acknowledge(sk.isString() ? sk.asString() : "");
}

}  // namespace Sarvon
