/*
 * Binds the signalling library. Init loads it and registers a table of static callbacks with this
 * object as the user pointer. The callbacks turn handshakes, resolution steps, quality requests,
 * SDP and candidate traffic into ControlStream state and observer calls. The client record, the
 * handshake flags and the process-wide resolution state change under sessionLock_, and the
 * observer's connect runs inside that lock. A client is connected only while handshake_ is 1 and
 * handshakeUnconnected_ is set, through one of three paths: the first resolution choice, a later
 * choice, or the worker a direct-connect resolution request starts.
 */
#include "server/core/ControlStream.h"

#include <cstdio>
#include <set>
#include <thread>

#include "common/Log.h"
#include "common/SessionKey.h"
#include "common/Utility.h"
#include "platform/Clipboard.h"
#include "platform/DisplaySettings.h"
#include "platform/IniFile.h"
#include "platform/LastError.h"
#include "server/core/ReportMessages.h"
#include "server/core/SdpForLog.h"
#include "server/core/VideoLimits.h"

namespace Sarvon {
namespace {

// ConnectClient sets the event of this name after each connect.
constexpr char kConnectEventName[] = "75DCB6A8_7740_45CA_8A01_5D5EFF8ABE9D";
constexpr char kSignalLibrary[] = "TolvaneSignalClient.dll";

// The resolution step's process-wide state; touched only under the ControlStream's session lock
// (and by Init before the callbacks are registered).
int s_onSetResoCount = 0;  // resolution steps seen in this process; only grows
bool s_directConnect = false;
bool s_resolutionsCached = false;
int s_resolutionCount = 0;
int s_heights[ControlStream::kMaxResolutions];
int s_widths[ControlStream::kMaxResolutions];

// Null strings from the library become empty strings before they reach the observer or the log.
std::string Text(const char* text) {
  return text ? std::string(text) : std::string();
}

ControlStream* Self(void* user) {
  return static_cast<ControlStream*>(user);
}

}  // namespace

std::unique_ptr<ControlStream> ControlStream::Create(const ControlStreamConfig& config) {
  std::unique_ptr<ControlStream> stream(new ControlStream(config));
  if (!stream->Init())
    return nullptr;
  return stream;
}

ControlStream::ControlStream(const ControlStreamConfig& config) : config_(config) {}

// The library's thread may still call back after a failed Init left it loaded; the object is
// only destroyed on that path, before SetCallbacks, so nothing points here.
ControlStream::~ControlStream() = default;

bool ControlStream::Init() {
  PreCacheResolutionList();
  platform::IniFile running(GetModuleDirA() + "Running.ini");
  // A nonzero [Running] connected value counts as one resolution step already seen. The first
  // client after this start then takes the direct-connect path in OnResolutionGet instead of being
  // offered the whole list.
  if (running.ReadInt("Running", "connected", 0) != 0) {
    platform::MutexLock hold(&sessionLock_);
    s_onSetResoCount = 1;
    WriteLog(kLogGreen, "INFO", "ControlStream::Init, s_onSetResoCount=1 from Running.ini.");
  }
  WriteLog(kLogGreen, "INFO", "ControlStream::Init, End PreCacheResolutionList.");
  connectEvent_ = platform::NamedEvent::Create(kConnectEventName, true, false);

  library_ = platform::Module::Load(GetModuleDirA() + kSignalLibrary);
  if (!library_.IsLoaded()) {
    WriteLog(kLogRed, "INFO", "can not find signal client dll %u. ", platform::GetLastError());
    return false;
  }
  init_ = library_.FindFunction<InitSarvonSignalClientFn>("InitSarvonSignalClient");
  uninit_ = library_.FindFunction<UninitSarvonSignalClientFn>("UninitSarvonSignalClient");
  // The library stays loaded whatever happens next: its thread may already run.
  library_.KeepLoaded();
  // Missing exports fail Init, but the library stays loaded.
  if (!init_ || !uninit_)
    return false;

  callbacks_.Reserved0 = nullptr;
  callbacks_.Reserved1 = &ControlStream::SignalCallbackStub;
  callbacks_.OnTurnServers = &ControlStream::OnTurnServers;
  callbacks_.OnHttpHandshake = &ControlStream::OnHttpHandshake;
  callbacks_.OnResolutionGet = &ControlStream::OnResolutionGet;
  callbacks_.OnClientResolutionSet = &ControlStream::OnClientResolutionSet;
  callbacks_.Reserved6 = &ControlStream::SignalCallbackStub;
  callbacks_.OnChangeBitrate = &ControlStream::OnChangeBitrate;
  callbacks_.OnChangeFps = &ControlStream::OnChangeFps;
  callbacks_.OnRemoteSdp = &ControlStream::OnRemoteSdp;
  callbacks_.OnRemoteCandidate = &ControlStream::OnRemoteCandidate;
  callbacks_.OnClipboardText = &ControlStream::OnClipboardText;
  callbacks_.OnInOutTime = &ControlStream::OnInOutTime;
  callbacks_.OnRepairApp = &ControlStream::OnRepairApp;
  callbacks_.OnSignalError = &ControlStream::OnSignalError;
  callbacks_.OnSignalLog = &ControlStream::OnSignalLog;
  callbacks_.OnConnClose = &ControlStream::OnConnClose;
  callbacks_.OnRuntimeSetQuality = &ControlStream::OnRuntimeSetQuality;

  // config_.version is put into the block before init fills in the entries; callbacks can arrive
  // only after SetCallbacks.
  api_.version = static_cast<uint32_t>(config_.version);
  handle_ = init_(&api_);
  if (!handle_ || !api_.SetCallbacks)
    return false;
  api_.SetCallbacks(&callbacks_, this);
  WriteLog(kLogGreen, "INFO", "create signal success, sk %s. ",
           SessionKeyForLog(config_.sk).c_str());
  return true;
}

void ControlStream::Stop() {
  // The exchange makes Stop run at most once: a second or concurrent call finds null and does
  // nothing.
  void* handle = handle_.exchange(nullptr);
  if (handle && uninit_)
    uninit_(handle);
}

int ControlStream::SubmitSk(const std::string& sk) {
  return api_.SubmitSk ? api_.SubmitSk(sk.c_str()) : -1;
}

int ControlStream::SetIceState(IceReport state) {
  return api_.SetIceState ? api_.SetIceState(state) : -1;
}

void ControlStream::SendSdp(const std::string& type, const std::string& sdp) {
  // clientId_ is the id taken from the last handshake, so the SDP goes to that client.
  int result = api_.SendSdp ? api_.SendSdp(type.c_str(), sdp.c_str(), clientId_) : -1;
  WriteLog(kLogGreen, "INFO", "sarvon signal send sdp:%d,type:%s", result, type.c_str());
  WriteLog(kLogGreen, "INFO", "sarvon signal send sdp:%s.", SdpForLog(sdp).c_str());
}

void ControlStream::SendCandidate(const std::string& candidate,
                                  int sdpMLineIndex,
                                  const std::string& sdpMid) {
  int result = api_.SendCandidate
                   ? api_.SendCandidate(candidate.c_str(), sdpMid.c_str(), sdpMLineIndex, clientId_)
                   : -1;
  WRITE_LOG_LIMITED(kLogGreen, "INFO", "sarvon signal send candidate %d. ", result);
}

void ControlStream::SetTurnList(const std::string& list) {
  // The list is only checked for being empty; nothing is kept.
  if (SplitString(list, ";").empty())
    WriteLog(kLogYellow, "WARN", "zero turns. ");
}

int ControlStream::CachedResolutionCount() {
  return s_resolutionCount;
}

// Fills two of the table's reserved slots so that they are not null; it always returns 0.
int ControlStream::SignalCallbackStub() {
  return 0;
}

int ControlStream::OnTurnServers(const char* list, int /*clientId*/, void* user) {
  if (user && Self(user)->observer_)
    Self(user)->observer_->OnTurnServers(Text(list));
  return 0;
}

int ControlStream::OnHttpHandshake(int version,
                                   int bitrate,
                                   int /*fps*/,
                                   int /*numlock*/,
                                   int /*capslock*/,
                                   int /*deviceState*/,
                                   const char* channel,
                                   int /*deviceType*/,
                                   const char* /*endpointType*/,
                                   int runLevel,
                                   const char* appcode,
                                   int clientId,
                                   void* user) {
  if (!user)
    return 0;
  ControlStream* self = Self(user);
  // Any previous client is closed before the new one is taken, also when the new one is refused:
  // the agent has dropped it either way.
  OnConnClose(0, user);
  if (!self->HandshakeAccepted(bitrate))
    return -1;  // the library then applies none of its quality
  // The close notice from OnConnClose has already run outside the lock; only the new record is
  // written under it.
  platform::MutexLock hold(&self->sessionLock_);
  self->TakeHandshake(version, bitrate, channel, runLevel, appcode, clientId);
  return 0;
}

void ControlStream::TakeHandshake(int version,
                                  int bitrate,
                                  const char* channel,
                                  int runLevel,
                                  const char* appcode,
                                  int clientId) {
  platform::IniFile server(GetModuleDirA() + "Server.ini");
  // The handshake's own rate is applied right after, through the quality callback.
  int fps = server.ReadInt("config", "videomode", 2) == 2 ? 30 : 60;
  cachedFps_ = fps;
  cachedBitrate_ = bitrate;
  client_.fps = fps;
  client_.bitrate = bitrate;
  client_.clientId = clientId;
  clientId_ = clientId;
  client_.version = version;
  client_.runLevel = runLevel;
  client_.appcode = Text(appcode);
  client_.channel = Text(channel);
  client_.width = platform::GetScreenWidth();
  client_.height = platform::GetScreenHeight();
  client_.format = 2;
  WRITE_LOG_LIMITED(kLogGreen, "INFO", "OnHttpHandshake width : %d, height : %d. appcode %s. ",
                    client_.width, client_.height, client_.appcode.c_str());
  // handshake_ at 1 with handshakeUnconnected_ set is the state every connect path checks before
  // connecting.
  handshake_ = 1;
  handshakeUnconnected_ = true;
}

void ControlStream::OnConnClose(int clientId, void* user) {
  if (!user)
    return;
  ControlStream* self = Self(user);
  {
    platform::MutexLock hold(&self->sessionLock_);
    // The flags are cleared under the lock, and the observer is told after the lock is released.
    self->CloseClient(clientId);
  }
  if (self->observer_)
    self->observer_->OnSignalClosed(clientId);
}

void ControlStream::CloseClient(int clientId) {
  WRITE_LOG_LIMITED(kLogGreen, "INFO", "收到信令层请求：断开客户端 %d", clientId);
  // All three flags drop whatever clientId is given (the id is only logged), so any close ends the
  // current client.
  handshake_ = 0;
  handshakeUnconnected_ = false;
  connected_ = 0;
}

int ControlStream::OnChangeBitrate(int bitrate, int clientId, void* user) {
  if (user && Self(user)->BitrateRequestAccepted(bitrate))
    Self(user)->ApplyBitrate(bitrate, clientId);
  return 0;
}

void ControlStream::ApplyBitrate(int bitrate, int clientId) {
  // A negative request goes on to the Region limits alone: the cache and the client record keep
  // a bitrate the encoder takes (0: none), as the next peer start and connect hand them on.
  if (bitrate >= 0) {
    cachedBitrate_ = bitrate;
    platform::MutexLock hold(&sessionLock_);
    client_.bitrate = bitrate;
  }
  if (observer_)
    observer_->OnChangeBitrate(bitrate, clientId);
}

int ControlStream::OnChangeFps(int fps, int clientId, void* user) {
  if (user && Self(user)->FpsRequestAccepted(fps))
    Self(user)->ApplyFps(fps, clientId);
  return 0;
}

void ControlStream::ApplyFps(int fps, int /*clientId*/) {
  // Every accepted rate (1 to kMaxVideoFps) replaces both the cache and the client record.
  cachedFps_ = fps;
  {
    platform::MutexLock hold(&sessionLock_);
    client_.fps = fps;
  }
  if (observer_)
    observer_->OnChangeFps(fps);
}

int ControlStream::OnRemoteSdp(const char* type, const char* sdp, int clientId, void* user) {
  if (user && Self(user)->observer_)
    Self(user)->observer_->OnRemoteSdp(Text(type), Text(sdp), clientId);
  return 0;
}

int ControlStream::OnRemoteCandidate(const char* candidate,
                                     const char* sdpMid,
                                     int sdpMLineIndex,
                                     int clientId,
                                     void* user) {
  if (user && Self(user)->observer_)
    Self(user)->observer_->OnRemoteCandidate(Text(candidate), Text(sdpMid), sdpMLineIndex,
                                             clientId);
  return 0;
}

void ControlStream::OnInOutTime(const char* userName,
                                const char* inTime,
                                const char* outTime,
                                int outReason,
                                int connectionTimes,
                                void* user) {
  printf("!!!!!!!!!!!in time %s, out time %s \n", Text(inTime).c_str(), Text(outTime).c_str());
  if (user && Self(user)->observer_)
    Self(user)->observer_->OnInOutTime(Text(userName), Text(inTime), Text(outTime), outReason,
                                       connectionTimes);
}

int ControlStream::OnRepairApp(int mode, int clientId, void* user) {
  // The observer's result goes back to the library; with no observer, the repair is answered 0.
  if (user && Self(user)->observer_)
    return Self(user)->observer_->OnRepairApp(mode, clientId);
  return 0;
}

void ControlStream::OnSignalError(int code, const char* text, int /*clientId*/, void* user) {
  WriteLog(kLogGreen, "INFO", "control error %d- %s.", code, Text(text).c_str());
  printf("[%d]%s \n", code, Text(text).c_str());
  // Every signalling error is posted to the report thread as WM_SIGNAL_ERROR with its code.
  if (user)
    PostReport(Self(user)->reportThreadId_, ReportMessage::WM_SIGNAL_ERROR, code);
}

void ControlStream::OnSignalLog(void*, void*, void*, void*, const char* format, ...) {
  if (!format)
    return;
  // One buffer per call, not per process: the library may log from two threads.
  char buffer[32 * 1024];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a longer message to the buffer size minus its terminator.
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  WriteLog(kLogGreen, "INFO", "Signal control Log: %s ", buffer);
  printf("control log %s \n", buffer);
}

int ControlStream::OnRuntimeSetQuality(int width,
                                       int height,
                                       int bitrate,
                                       int fps,
                                       int clientId,
                                       void* user) {
  if (!user)
    return 0;
  ControlStream* self = Self(user);
  // A refused request has its own (throttled) line.
  if (!self->QualityRequestAccepted(width, height, bitrate, fps))
    return 0;
  WRITE_LOG_LIMITED(kLogGreen, "INFO",
                    "OnRuntimeSetQuality: width=%d height=%d bitrate=%d fps=%d clientId=%d", width,
                    height, bitrate, fps, clientId);
  // Each part applies only when it is positive. For example, 0x0 at 4000 kbit/s and 0 fps changes
  // the bitrate alone and skips the observer's quality call.
  if (bitrate > 0)
    self->ApplyBitrate(bitrate, clientId);
  if (fps > 0)
    self->ApplyFps(fps, clientId);
  // The observer's quality call gets the bitrate and fps as requested, zeros included.
  if (width > 0 && height > 0 && self->observer_)
    self->observer_->OnChangeQuality(width, height, bitrate, fps);
  return 0;
}

bool ControlStream::HandshakeAccepted(int bitrate) {
  // 0 asks for no bitrate.
  if (bitrate >= 0 && bitrate <= kMaxVideoBitrateKbps)
    return true;
  refusals_.Refuse("handshake: bitrate %d outside 0..%d", bitrate, kMaxVideoBitrateKbps);
  return false;
}

bool ControlStream::BitrateRequestAccepted(int bitrate) {
  // The Region limits turn a negative or small request into their floor.
  if (bitrate <= kMaxVideoBitrateKbps)
    return true;
  refusals_.Refuse("bitrate request %d: above %d", bitrate, kMaxVideoBitrateKbps);
  return false;
}

bool ControlStream::FpsRequestAccepted(int fps) {
  if (VideoFpsInRange(fps))
    return true;
  refusals_.Refuse("frame rate request %d: outside 1..%d", fps, kMaxVideoFps);
  return false;
}

bool ControlStream::QualityRequestAccepted(int width, int height, int bitrate, int fps) {
  // 0 leaves that value as it is.
  auto upTo = [](int value, int most) { return value >= 0 && value <= most; };
  if (upTo(width, kMaxVideoSide) && upTo(height, kMaxVideoSide) &&
      upTo(bitrate, kMaxVideoBitrateKbps) && upTo(fps, kMaxVideoFps))
    return true;
  refusals_.Refuse(
      "quality request %dx%d bitrate %d fps %d: takes sizes 0..%d, bitrate 0..%d, fps 0..%d", width,
      height, bitrate, fps, kMaxVideoSide, kMaxVideoBitrateKbps, kMaxVideoFps);
  return false;
}

void ControlStream::PreCacheResolutionList() {
  std::set<uint32_t> sizes;
  platform::DisplayMode mode;
  for (uint32_t i = 0; platform::EnumDisplayMode(i, &mode); ++i)
    sizes.insert((mode.height & 0xFFFF) << 16 | (mode.width & 0xFFFF));
  // The lists hold 128 sizes; a display offering more gets its 128 smallest offered.
  int count = 0;
  for (uint32_t key : sizes) {
    if (count == kMaxResolutions)
      break;
    s_heights[count] = static_cast<int>(key >> 16);
    s_widths[count] = static_cast<int>(key & 0xFFFF);
    ++count;
  }
  s_resolutionCount = count;
  s_resolutionsCached = true;
  WriteLog(kLogGreen, "INFO", "PreCacheResolutionList: cached %d resolutions.", count);
}

int ControlStream::OnResolutionGet(int* count, int** heights, int** widths, int, void* user) {
  WRITE_LOG_LIMITED(kLogGreen, "INFO", "client get reso. ");
  if (!user || !count || !heights || !widths)
    return 0;
  ControlStream* self = Self(user);
  platform::MutexLock hold(&self->sessionLock_);
  if (s_onSetResoCount <= 0) {
    // First client of this process: the whole list; the connect waits for its choice.
    if (!s_resolutionsCached)
      PreCacheResolutionList();
    *count = s_resolutionCount;
    *heights = s_heights;
    *widths = s_widths;
    return 0;
  }
  // Direct connect: only the current size is offered and the client is connected at once.
  if (self->handshake_ == 1 && self->handshakeUnconnected_) {
    // Clearing the flag here keeps a second resolution request from starting another worker.
    self->handshakeUnconnected_ = false;
    std::thread(&ControlStream::ConnectClientThread, self).detach();
  }
  // The flag tells the next OnClientResolutionSet that the worker handles this connect.
  s_directConnect = true;
  // Entry 0 of the shared list is overwritten with the current screen size. The whole-list path is
  // not taken again in this process, since the step count only grows.
  s_heights[0] = platform::GetScreenHeight();
  s_widths[0] = platform::GetScreenWidth();
  *count = 1;
  *heights = s_heights;
  *widths = s_widths;
  WRITE_LOG_LIMITED(kLogGreen, "INFO", "OnResolutionGet end (direct connect). ");
  return 0;
}

void ControlStream::ConnectClientThread() {
  // Waits for the callback that started it to return, then connects as that callback would.
  platform::MutexLock hold(&sessionLock_);
  ConnectClient();
}

void ControlStream::ConnectClient() {
  // The flag is cleared here as well because the resolution-choice paths call ConnectClient
  // directly.
  handshakeUnconnected_ = false;
  client_.width = platform::GetScreenWidth();
  client_.height = platform::GetScreenHeight();
  // The observer's connect runs while the caller holds sessionLock_.
  if (observer_)
    observer_->OnZMarlClientConnect(client_);
  if (connectEvent_)
    connectEvent_->Set();
}

int ControlStream::OnClientResolutionSet(int height, int width, int, void* user) {
  if (!user)
    return 0;
  ControlStream* self = Self(user);
  platform::MutexLock hold(&self->sessionLock_);
  // n is the count before this step: 0 means the first choice in this process, and anything higher
  // a later one.
  int n = s_onSetResoCount;
  s_onSetResoCount = n + 1;
  bool connectable = self->handshake_ == 1 && self->handshakeUnconnected_;
  if (n > 0) {
    if (s_directConnect) {
      // The worker started by the resolution request is connecting this client already.
      s_directConnect = false;
      return 0;
    }
    if (connectable)
      self->ConnectClient();
    return 0;
  }
  // A choice equal to the current screen size connects without searching the modes.
  if (width == platform::GetScreenWidth() && height == platform::GetScreenHeight()) {
    if (connectable)
      self->ConnectClient();
    return 0;
  }
  platform::DisplayMode mode;
  bool found = false;
  // The search stops at the first offered mode of that exact size. For example, 1920x1080 on a
  // display offering it is found and the client connects, while a size that is not offered returns
  // -1 without connecting.
  for (uint32_t i = 0; !found && platform::EnumDisplayMode(i, &mode); ++i)
    found = static_cast<int>(mode.width) == width && static_cast<int>(mode.height) == height;
  if (!found) {
    WRITE_LOG_LIMITED(kLogGreen, "INFO", "can not find matched resolution %ux%u.", width, height);
    // The count has already been raised, so the client's next choice takes the later-choice path
    // and connects without a mode check.
    return -1;
  }
  WRITE_LOG_LIMITED(kLogGreen, "INFO", "try to change resolution to %ux%u.", width, height);
  if (connectable)
    self->ConnectClient();
  WRITE_LOG_LIMITED(kLogGreen, "INFO", "OnClientResolutionSet end. ");
  return 0;
}

void ControlStream::OnClipboardText(const char* text, int, void*) {
  if (!text)
    return;
  // UTF-8 text from the library is converted through wide text to ANSI text for the clipboard.
  std::string ansi = WideToAnsi(Utf8ToWide(text));
  platform::Clipboard clipboard;
  if (!clipboard.IsOpen()) {
    WriteLog(kLogGreen, "INFO", "can not open clipboard %u. ", platform::GetLastError());
    return;
  }
  // A failed clear is only logged; the text is still set.
  if (!clipboard.Empty())
    WriteLog(kLogGreen, "INFO", "can not clear clipboard %u. ", platform::GetLastError());
  if (!clipboard.SetText(ansi)) {
    WriteLog(kLogGreen, "INFO", "GlobalAlloc failed %u. ", platform::GetLastError());
    return;
  }
  // The text itself stays out of the log: it is the user's.
  WriteLog(kLogGreen, "INFO", "set data (%zu bytes) to clipboard. ", ansi.size());
}

}  // namespace Sarvon
