/*
 * Talks to the launcher over copy-data window messages. Start runs a window thread that makes a
 * window, records its handle in Running.ini and runs it with this object as observer. Start waits
 * up to five seconds for that attempt, then runs a heartbeat thread. The heartbeat sends the
 * server window's handle every two seconds and, between beats, rereads the launcher's window from
 * Running.ini. The Send methods pack little-endian 32-bit fields after the server window handle.
 * OnCopyData accepts three message kinds, only from the launcher, and checks each payload's size
 * before handing it to the observer.
 */
#include "server/core/SarvonManagement.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "common/LittleEndian.h"
#include "common/Log.h"
#include "common/SessionKey.h"
#include "common/Utility.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/LastError.h"
#include "platform/WindowsSession.h"

namespace Sarvon {
namespace {

constexpr uint32_t kHeartbeatMs = 2000;
constexpr int kLauncherPollMs = 100;
// How long Start waits for the window thread to make its window.
constexpr int kWindowWaitMs = 5000;

std::string RunningIni() {
  return GetModuleDirA() + "Running.ini";
}

// Appends value as four little-endian bytes. The vector grows first so the store writes into its
// new tail.
void PutU32(std::vector<uint8_t>* out, uint32_t value) {
  out->resize(out->size() + 4);
  common::StoreLe32(out->data() + out->size() - 4, value);
}

}  // namespace

std::unique_ptr<SarvonManagement> SarvonManagement::Create(platform::WindowHandle launcherWindow) {
  return std::unique_ptr<SarvonManagement>(new SarvonManagement(launcherWindow));
}

bool SarvonManagement::Start() {
  std::thread(&SarvonManagement::WindowThread, this).detach();
  running_ = true;
  {
    platform::MutexLock hold(&windowLock_);
    // The wait ends once the window thread has tried, whether or not the window was made, or after
    // kWindowWaitMs. Start returns true either way.
    hold.WaitFor(&windowMade_, std::chrono::milliseconds(kWindowWaitMs),
                 [this]() REQUIRES(windowLock_) { return windowTried_; });
  }
  std::thread(&SarvonManagement::HeartbeatThread, this).detach();
  return true;
}

void SarvonManagement::WindowThread() {
  window_ = CommonWindow::Create(800, 600, false);
  if (window_) {
    window_->SetObserver(this);
    serverWindow_ = window_->handle();
    std::string handle = std::to_string(static_cast<int32_t>(window_->handle()));
    platform::IniFile(RunningIni()).WriteString("running", "sarvonw", handle);
    printf("[server]sarvon server create window %s \n", handle.c_str());
    fflush(stdout);
  }
  {
    platform::MutexLock hold(&windowLock_);
    // windowTried_ is set under windowLock_ before the notify, so Start's predicate cannot miss
    // it.
    windowTried_ = true;
  }
  windowMade_.notify_all();
  if (window_)
    window_->Run(0);  // SW_HIDE
}

void SarvonManagement::HeartbeatThread() {
  uint32_t last = 0;
  bool first = true;
  platform::IniFile running(RunningIni());
  while (running_) {
    uint32_t now = platform::TickCount();
    // Unsigned subtraction of the 32-bit tick count gives the elapsed time even across a wrap. For
    // example, last 0xFFFFF000 and now 0x00000800 give 0x1800 ms.
    if (first || now - last >= kHeartbeatMs) {
      first = false;
      last = now;
      uint32_t handle = serverWindow_;
      Send(HeartbeatMsg, &handle, sizeof(handle));
    } else {
      // Between beats the launcher window is reread every 100 ms, so a new launcher window is
      // picked up. The value is 0 while the key is missing.
      launcherWindow_ =
          static_cast<platform::WindowHandle>(running.ReadInt("running", "launcherw", 0));
      std::this_thread::sleep_for(std::chrono::milliseconds(kLauncherPollMs));
    }
  }
}

bool SarvonManagement::Send(uint32_t kind, const void* data, uint32_t size) {
  return platform::SendCopyData(launcherWindow_, serverWindow_, kind, data, size, kSendTimeoutMs);
}

void SarvonManagement::SendProcessStartStatus(int status) {
  WriteLog(kLogGreen, "INFO", "[server]send process start status %d , daemon %u. ", status,
           launcherWindow_.load());
  // The payload is the server window, the status, a zero and the active console session id, 16
  // bytes in all.
  std::vector<uint8_t> payload;
  PutU32(&payload, serverWindow_);
  PutU32(&payload, static_cast<uint32_t>(status));
  PutU32(&payload, 0);
  PutU32(&payload, platform::ActiveConsoleSessionId());
  Send(StartStatusMsg, payload.data(), static_cast<uint32_t>(payload.size()));
  WriteLog(kLogGreen, "INFO", "[server]send process start status %d , daemon %u. ", status,
           launcherWindow_.load());
}

void SarvonManagement::SendClientConnected() {
  WriteLog(kLogGreen, "INFO", "send client connected msg. ");
  uint32_t handle = serverWindow_;
  Send(ClientConnectedMsg, &handle, sizeof(handle));
}

void SarvonManagement::SendClientDisconnected() {
  WriteLog(kLogGreen, "INFO", "send client disconnected msg. ");
  uint32_t handle = serverWindow_;
  if (!Send(ClientDisconnectedMsg, &handle, sizeof(handle)))
    WriteLog(kLogYellow, "WARN", "send client disconnected msg timeout or failed. err=%u",
             platform::GetLastError());
}

void SarvonManagement::SendTextAsync(uint32_t value, const std::string& text) {
  // std::thread copies the text into the detached thread, so the caller's string need not outlive
  // the send, which may wait up to kSendTimeoutMs.
  std::thread(&SarvonManagement::SendText, this, value, text).detach();
}

void SarvonManagement::SendText(uint32_t value, const std::string& text) {
  std::vector<uint8_t> payload;
  PutU32(&payload, serverWindow_);
  PutU32(&payload, value);
  // The payload is the window, the value and the text length, then the text bytes with no NUL.
  PutU32(&payload, static_cast<uint32_t>(text.size()));
  payload.insert(payload.end(), text.begin(), text.end());
  Send(TextReplyMsg, payload.data(), static_cast<uint32_t>(payload.size()));
}

bool SarvonManagement::FromLauncher(const platform::CopyDataMessage& message) const {
  platform::WindowHandle launcher = launcherWindow_;
  if (launcher == 0 || message.wParam != launcher)
    return false;
  // The sender must run as this process's user or as root.
  if (message.senderUid != getuid() && message.senderUid != 0)
    return false;
  // The sender must own the window it names.
  return platform::WindowOwner(launcher) == message.senderPid;
}

void SarvonManagement::OnCopyData(const platform::CopyDataMessage& message) {
  if (message.kind != SessionKeyMsg && message.kind != TurnServersMsg &&
      message.kind != CloseSignalMsg)
    return;
  if (!FromLauncher(message)) {
    WriteLog(kLogYellow, "WARN",
             "[server] message %u from window %llu (process %d, user %u) is not the launcher's, "
             "dropped. ",
             message.kind, static_cast<unsigned long long>(message.wParam),
             static_cast<int>(message.senderPid), static_cast<unsigned>(message.senderUid));
    return;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(message.data);
  SarvonManagementObserver* observer = observer_;
  switch (message.kind) {
    case SessionKeyMsg: {
      // The key follows a 4-byte field that is skipped. strnlen stops at a NUL or at the end of
      // the data, so an unterminated key is still bounded.
      if (message.size < 4) {
        WriteLog(kLogYellow, "WARN", "[server] session key message of %u bytes refused. ",
                 message.size);
        return;
      }
      const char* text = reinterpret_cast<const char*>(bytes + 4);
      std::string key(text, strnlen(text, message.size - 4));
      if (observer)
        observer->OnSessionKey(key);
      WriteLog(kLogGreen, "INFO", "[server] recv sk %s. ", SessionKeyForLog(key).c_str());
      // The reply goes out on its own thread, so this handler does not wait on the launcher.
      SendTextAsync(1, "recv sk : " + key);
      return;
    }
    case TurnServersMsg: {
      // The layout is 4 skipped bytes, a little-endian length, then the list. A message under 8
      // bytes, a negative length or a length longer than the rest is refused. For example, a size
      // of 20 allows a length of up to 12.
      int32_t length = message.size >= 8 ? static_cast<int32_t>(common::LoadLe32(bytes + 4)) : -1;
      if (length < 0 || static_cast<uint32_t>(length) > message.size - 8) {
        WriteLog(kLogYellow, "WARN", "[server] turn list of length %d in %u bytes refused. ",
                 length, message.size);
        return;
      }
      std::string list(reinterpret_cast<const char*>(bytes + 8), static_cast<size_t>(length));
      list = list.c_str();  // the text ends at its first NUL, as the launcher's copy does
      if (observer)
        observer->OnLauncherTurnServers(list);
      WriteLog(kLogGreen, "INFO", "[server] recv turns %s. ", list.c_str());
      return;
    }
    case CloseSignalMsg:
      // Logged first: the close request ends the process, which may not wait for a later line.
      WriteLog(kLogGreen, "INFO", "[server] recv close signal. ");
      if (observer)
        observer->OnCloseSignal();
      return;
  }
}

}  // namespace Sarvon
