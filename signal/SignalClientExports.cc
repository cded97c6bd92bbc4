// The two exports of TolvaneSignalClient and the functions it puts into the caller's SignalApi.
// Every entry acts on the single current control; none lets an exception out.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "common/Export.h"
#include "common/SignalApi.h"
#include "signal/SarvonSignalControl.h"
#include "signal/SignalLog.h"
#include "signal/SignalSettings.h"
#include "signal/ThreadReaper.h"
#include "signal/WebsocketClient.h"

namespace {

using Sarvon::SarvonSignalControl;

using Sarvon::WebsocketClient;

// Guards the three below; never held while a control or the client works.
std::mutex g_lock;
std::shared_ptr<SarvonSignalControl> g_control;
// The current control's connection; made with it and stopped when it is released.
std::shared_ptr<WebsocketClient> g_client;
bool g_creating = false;  // an Init is between its checks and publishing its control

std::shared_ptr<SarvonSignalControl> Current() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_control;
}

// True when length bytes at address can be read and written. The kernel copies through a pipe,
// so memory that is not there gives EFAULT instead of a crash: a block that is too short and
// runs into an unmapped or read-only page is refused.
bool Accessible(void* address, size_t length) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return true;  // cannot tell: trust the version word
  bool ok = write(fds[1], address, length) == static_cast<ssize_t>(length) &&
            read(fds[0], address, length) == static_cast<ssize_t>(length);
  close(fds[0]);
  close(fds[1]);
  return ok;
}

int SlotSendCreate() {
  try {
    auto control = Current();
    return control ? control->SendCreate() : -1;
  } catch (...) {
    return -1;
  }
}

int SlotIsReady() {
  return Current() ? 0 : -1;
}

void SlotSetCallbacks(const SignalCallbacks* table, void* user) {
  try {
    auto control = Current();
    if (control)
      control->SetCallbacks(table, user);
  } catch (...) {
  }
}

int SlotSendSdp(const char* type, const char* sdp, int /*clientId*/) {
  try {
    auto control = Current();
    return control ? control->SendSdp(type, sdp) : -1;
  } catch (...) {
    return -1;
  }
}

int SlotSendCandidate(const char* candidate,
                      const char* sdpMid,
                      int sdpMLineIndex,
                      int /*clientId*/) {
  try {
    auto control = Current();
    return control ? control->SendCandidate(candidate, sdpMid, sdpMLineIndex) : -1;
  } catch (...) {
    return -1;
  }
}

int SlotSubmitSk(const char* sk) {
  try {
    auto control = Current();
    return control ? control->SubmitSk(sk) : -1;
  } catch (...) {
    return -1;
  }
}

int SlotSetIceState(int state) {
  try {
    auto control = Current();
    return control ? control->SetIceState(state) : -1;
  } catch (...) {
    return -1;
  }
}

}  // namespace

TOLVANE_EXPORT void* InitSarvonSignalClient(SignalApi* api) {
  try {
    if (!api)
      return nullptr;
    if (!Accessible(api, sizeof(api->version)) || api->version != kSignalApiVersion) {
      return nullptr;
    }
    if (!Accessible(api, sizeof(SignalApi)))
      return nullptr;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      if (g_control || g_creating)
        return nullptr;
      g_creating = true;
    }
    // Registering takes the client lock, which a callback on the WebSocket thread holds while it
    // may call Uninit (which takes g_lock): so g_lock is not held here.
    // Threads of an earlier control that ended from inside one of its own callbacks.
    Sarvon::ThreadReaper::JoinAll();
    std::shared_ptr<SarvonSignalControl> control;
    std::shared_ptr<WebsocketClient> client;
    try {
      client = std::make_shared<WebsocketClient>();
      // The control does not keep its client alive: a text sent after the release is dropped.
      std::weak_ptr<WebsocketClient> weakClient = client;
      control = std::make_shared<SarvonSignalControl>(
          [weakClient](const std::string& text) {
            if (std::shared_ptr<WebsocketClient> current = weakClient.lock())
              current->send(text);
          },
          Sarvon::SignalSettings::Load());
      client->SetObserver(control);
      // The first dial only now: an open event before the registration would be lost.
      client->Start();
    } catch (...) {
      std::lock_guard<std::mutex> hold(g_lock);
      g_creating = false;
      return nullptr;
    }

    api->SendCreate = SlotSendCreate;
    api->IsReady = SlotIsReady;
    api->SetCallbacks = SlotSetCallbacks;
    api->SendSdp = SlotSendSdp;
    api->SendCandidate = SlotSendCandidate;
    api->IsReady2 = SlotIsReady;
    api->SubmitSk = SlotSubmitSk;
    api->SetIceState = SlotSetIceState;
    api->IsReady3 = SlotIsReady;

    std::lock_guard<std::mutex> hold(g_lock);
    g_control = control;
    g_client = client;
    g_creating = false;
    return control.get();
  } catch (...) {
    return nullptr;
  }
}

TOLVANE_EXPORT void UninitSarvonSignalClient(void* handle) {
  try {
    std::shared_ptr<SarvonSignalControl> control;
    std::shared_ptr<WebsocketClient> client;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      if (!g_control || g_control.get() != handle)
        return;
      control = std::move(g_control);
      client = std::move(g_client);
    }
    // Unregistering waits for a message or open event that is being handled on the WebSocket
    // thread; the control itself lives on until the last thread that uses it lets it go. Then
    // its helper threads and the connection's thread are joined (the calling one excepted: it
    // is joined later), so that the host may unload the library.
    client->ClearObserver(control.get());
    control->Shutdown();
    client->Stop();
  } catch (...) {
  }
}
