#include "signal/SarvonSignalControl.h"

#include <json/json.h>

#include <chrono>
#include <thread>

#include "platform/DebugOutput.h"
#include "signal/SignalLog.h"
#include "signal/SignalMessages.h"

namespace Sarvon {
namespace {

// The control whose helper thread is running on this thread, if any.
thread_local const SarvonSignalControl* t_helperOf = nullptr;

}  // namespace

SarvonSignalControl::SarvonSignalControl(Sender sender, SignalSettings settings)
    : m_sender(std::move(sender)), m_settings(settings) {}

SarvonSignalControl::~SarvonSignalControl() = default;

// ---- boundary ----

void SarvonSignalControl::SetCallbacks(const SignalCallbacks* table, void* user) {
  if (!table) return;
  std::lock_guard<std::mutex> hold(m_stateLock);
  m_callbacks = *table;
  m_user = user;
}

SarvonSignalControl::CallbackSnapshot SarvonSignalControl::Callbacks() const {
  std::lock_guard<std::mutex> hold(m_stateLock);
  return CallbackSnapshot{m_callbacks, m_user};
}

int SarvonSignalControl::SendText(const std::string& text) {
  if (m_sender) m_sender(text);
  return 0;
}

int SarvonSignalControl::SendCreate() { return SendText(SignalMessages::Create()); }

int SarvonSignalControl::SendSdp(const char* type, const char* sdp) {
  std::string from, to;
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    from = m_localId;
    to = m_remoteId;
  }
  return SendText(SignalMessages::Sdp(from, to, sdp ? sdp : "", type ? type : ""));
}

int SarvonSignalControl::SendCandidate(const char* candidate, const char* sdpMid,
                                       int sdpMLineIndex) {
  std::string from, to;
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    from = m_localId;
    to = m_remoteId;
  }
  return SendText(SignalMessages::Candidate(from, to, candidate ? candidate : "", sdpMLineIndex,
                                            sdpMid ? sdpMid : ""));
}

int SarvonSignalControl::SetIceState(int state) {
  switch (state) {
    case 0:
      SendText(SignalMessages::IceConnect());
      {
        std::lock_guard<std::mutex> hold(m_stateLock);
        m_clientActive = true;
        m_state = kSignalIceConnected;
      }
      return 0;
    case 1:
      SendText(SignalMessages::IceClose());
      [[fallthrough]];
    case 2: {
      std::lock_guard<std::mutex> hold(m_stateLock);
      m_clientActive = false;
      m_state = kSignalInit;
      return 0;
    }
    default:
      SIGNAL_LOG("SetIceState: unknown state %d ignored.", state);
      return -1;
  }
}

int32_t SarvonSignalControl::State() const {
  std::lock_guard<std::mutex> hold(m_stateLock);
  return m_state;
}

bool SarvonSignalControl::ClientActive() const {
  std::lock_guard<std::mutex> hold(m_stateLock);
  return m_clientActive;
}

bool SarvonSignalControl::SdpSeen() const {
  std::lock_guard<std::mutex> hold(m_stateLock);
  return m_sdpSeen;
}

void SarvonSignalControl::SetKeyMaker(KeyMaker maker) { m_keyMaker = std::move(maker); }

void SarvonSignalControl::SetServerIniPath(std::string path) { m_serverIniPath = std::move(path); }

// ---- connection events ----

void SarvonSignalControl::OnOpen() {
  SIGNAL_LOG("WS Connected/Reconnected. Registering device...");
  SendCreate();
  SyncPendingSk();
}

void SarvonSignalControl::OnMessage(std::string text) { RecvSdp(text); }

// ---- helper threads ----

bool SarvonSignalControl::StartHelper(std::function<void()> body) {
  {
    std::lock_guard<std::mutex> hold(m_helperLock);
    if (m_stopping) return false;
    ++m_helpers;
  }
  std::shared_ptr<SarvonSignalControl> self = shared_from_this();
  try {
    std::thread([self, body = std::move(body)] {
      t_helperOf = self.get();
      try {
        body();
      } catch (...) {
      }
      std::lock_guard<std::mutex> hold(self->m_helperLock);
      --self->m_helpers;
      self->m_helperCond.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> hold(m_helperLock);
    --m_helpers;
    return false;
  }
  return true;
}

void SarvonSignalControl::Shutdown() {
  {
    std::lock_guard<std::mutex> hold(m_helperLock);
    m_stopping = true;
  }
  {
    // Wake a key submission waiting for its acknowledgement.
    std::lock_guard<std::mutex> hold(m_keyLock);
    m_keyCond.notify_all();
  }
  m_helperCond.notify_all();
  std::unique_lock<std::mutex> hold(m_helperLock);
  // A helper thread that calls Uninit itself (from a callback) cannot wait for itself; the
  // helpers' own references keep the control alive until they end.
  const int own = (t_helperOf == this) ? 1 : 0;
  m_helperCond.wait_for(hold, std::chrono::seconds(30), [this, own] { return m_helpers <= own; });
}

// ---- receive path ----

int SarvonSignalControl::RecvSdp(const std::string& text) {
  platform::OutputDebugText(text);
  platform::OutputDebugText("-----RECV---------\n");
  return 0;
}

// ---- session key ----

int SarvonSignalControl::SubmitSk(const char* sk) {
  return SubmitSkAndWait(sk ? sk : "", true, m_retryTimes);
}

int SarvonSignalControl::SubmitSkAndWait(const std::string& key, bool wait, int tries) {
  if (key.empty()) return -1;
  (void)wait;
  (void)tries;
  SendText(SignalMessages::SubmitSk(key));
  return 1;
}

void SarvonSignalControl::SyncPendingSk() {}

}  // namespace Sarvon
