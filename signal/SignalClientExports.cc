// The two exports of TolvaneSignalClient and the functions it puts into the caller's SignalApi.
// Every entry acts on the single current control; none lets an exception out.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/Export.h"
#include "common/SignalApi.h"
#include "platform/Mutex.h"
#include "signal/SarvonSignalControl.h"
#include "signal/SignalLog.h"
#include "signal/SignalSettings.h"
#include "signal/ThreadReaper.h"
#include "signal/WebsocketClient.h"

namespace {

using Sarvon::SarvonSignalControl;

using Sarvon::WebsocketClient;

// The library's state. It is never destroyed by the static destruction: at a process exit the
// connection's thread is ended by ExitStop and the connection ends with the process;
// when the library is unloaded, UnloadLibrary below takes it down first.
struct LibraryState {
  // Guards the three below; never held while a control or the client works.
  platform::Mutex lock;
  std::shared_ptr<SarvonSignalControl> control GUARDED_BY(lock);
  // The one connection of the process: made with the first control, kept open and re-dialled
  // while controls come and go, and closed only when the library is unloaded.
  std::shared_ptr<WebsocketClient> client GUARDED_BY(lock);
  // An Init is between its checks and publishing its control.
  bool creating GUARDED_BY(lock) = false;
};

LibraryState* const g_state = new LibraryState;

// Set by UnloadLibrary, which at an unload runs before the static objects are destroyed.
bool g_unloaded = false;

// How long a process exit waits for the connection's thread to finish a callback in progress.
constexpr int kExitWaitMs = 2000;

// At a process exit the library stays loaded and its static objects are destroyed while the
// connection's thread may still be dialling. This object is made after the connection and the
// error categories that thread uses, so the exit destroys it before them, and its destructor
// ends that thread. At an unload UnloadLibrary has already closed the connection.
struct ExitStop {
  ~ExitStop() {
    if (g_unloaded)
      return;
    std::shared_ptr<WebsocketClient> client;
    {
      platform::MutexLock hold(&g_state->lock);
      client = g_state->client;
    }
    if (client)
      client->StopForExit(kExitWaitMs);
  }
};

void ArmExitStop() {
  WebsocketClient::MakeErrorCategories();
  static ExitStop stop;
  (void)stop;
}

std::shared_ptr<SarvonSignalControl> Current() {
  platform::MutexLock hold(&g_state->lock);
  return g_state->control;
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
    std::shared_ptr<WebsocketClient> client;
    {
      platform::MutexLock hold(&g_state->lock);
      if (g_state->control || g_state->creating)
        return nullptr;
      g_state->creating = true;
      client = g_state->client;
    }
    // Registering takes the client lock, which a callback on the WebSocket thread holds while it
    // may call Uninit (which takes the state lock): so that lock is not held here.
    // Threads of an earlier control that ended from inside one of its own callbacks.
    Sarvon::ThreadReaper::JoinAll();
    std::shared_ptr<SarvonSignalControl> control;
    try {
      // The first control makes the connection; a later one takes over the running connection
      // and so says nothing until its next (re)opening or its own SendCreate.
      if (!client)
        client = std::make_shared<WebsocketClient>();
      // The control does not keep its client alive: a text sent after the unload is dropped.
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
      platform::MutexLock hold(&g_state->lock);
      g_state->creating = false;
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

    platform::MutexLock hold(&g_state->lock);
    g_state->control = control;
    g_state->client = client;
    g_state->creating = false;
    ArmExitStop();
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
      platform::MutexLock hold(&g_state->lock);
      if (!g_state->control || g_state->control.get() != handle)
        return;
      control = std::move(g_state->control);
      client = g_state->client;
    }
    // Unregistering waits for a message or open event that is being handled on the WebSocket
    // thread; the control itself lives on until the last thread that uses it lets it go. Its
    // helper threads are joined (the calling one excepted: it is joined later). The connection
    // stays open for the next control.
    client->ClearObserver(control.get());
    control->Shutdown();
  } catch (...) {
  }
}

namespace {

// Set when the library's static objects are destroyed: at an unload that comes after
// UnloadLibrary, at a process exit before it.
bool g_staticsGone = false;

struct StaticsMarker {
  ~StaticsMarker() { g_staticsGone = true; }
} g_staticsMarker;

// Runs when the library is unloaded, before its static objects (the WebSocket library's own
// among them) are destroyed: a control still in place is released as by Uninit, then the
// connection is closed and its thread joined, so that no thread runs into the library's code
// once it is unmapped. At a process exit it does nothing.
__attribute__((destructor)) void UnloadLibrary() {
  if (g_staticsGone)
    return;
  g_unloaded = true;
  try {
    std::shared_ptr<SarvonSignalControl> control;
    std::shared_ptr<WebsocketClient> client;
    {
      platform::MutexLock hold(&g_state->lock);
      control = std::move(g_state->control);
      client = std::move(g_state->client);
    }
    if (client && control)
      client->ClearObserver(control.get());
    if (control)
      control->Shutdown();
    if (client)
      client->Stop();
    control.reset();
    client.reset();
    Sarvon::ThreadReaper::JoinAll();
  } catch (...) {
  }
  delete g_state;
}

}  // namespace
