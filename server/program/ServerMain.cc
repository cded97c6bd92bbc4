#include "server/program/ServerMain.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "common/Log.h"
#include "common/Utility.h"
#include "platform/IniFile.h"
#include "platform/LastError.h"
#include "platform/NamedMutex.h"
#include "platform/ProcessHeap.h"
#include "platform/ThreadMessageQueue.h"
#include "rtc/Thread.h"

namespace Sarvon {
namespace {

// Process-wide objects of the server. They are never destroyed: the process ends with _exit while
// detached threads may still use the Conductor.
std::unique_ptr<platform::NamedMutex> g_instanceMutex;
std::unique_ptr<ConductorInterface> g_conductor;

void EchoCommandLine(int argc, char* argv[]) {
  std::printf("[cmd]cmd : ");
  for (int i = 0; i < argc; ++i)
    std::printf("[%d]:%s ", i, argv[i]);
  std::printf("\n");
  std::fflush(stdout);
}

// The mutex "SARVONSERVER" in this session's namespace. False when another server holds it.
bool TakeInstanceMutex() {
  std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Create("SARVONSERVER", false);
  if (mutex && platform::GetLastError() == platform::kErrorAlreadyExists) {
    mutex.release();  // the handle stays with the process until it ends
    return false;
  }
  g_instanceMutex = std::move(mutex);
  return true;
}

}  // namespace

void LowerRetryTimes(const std::wstring& iniPath) {
  platform::IniFile ini(iniPath);
  int retryTimes = ini.ReadInt("config", "retryTimes", 4);
  ini.WriteString("config", "retryTimes", std::to_string(std::max(retryTimes - 1, 0)));
}

void RunMainLoop(ConductorInterface& conductor) {
  platform::ThreadMessage msg{};
  for (;;) {
    // A quit message (0) or an error (-1) does not end the loop; only WM_SERVER_QUIT does.
    if (platform::GetMessage(&msg) != 1)
      continue;
    switch (msg.message) {
      case WM_PEER_AUTHED:
        conductor.DoZMarlPeerAuthed(msg.wParam);
        break;
      case WM_PEER_CLOSE:
        conductor.DoZMarlPeerClosed(msg.wParam);
        // The ended peer's threads have freed what they held; give those pages back so that a
        // server serving client after client does not keep the high mark of each one.
        platform::CompactProcessHeap();
        break;
      case WM_SERVER_QUIT:
        return;
      default:
        break;  // this thread has no windows; tasks posted to it run inside GetMessage
    }
  }
}

int ServerMain(int argc, char* argv[], ConductorFactory createConductor) {
  EchoCommandLine(argc, argv);
  if (!TakeInstanceMutex())
    return -1;

  InitLog();
  WriteLog(kLogGreen, "INFO", "Tolvane server started. ");

  // The WebRTC layer's signalling thread is this one. A runtime that cannot be prepared shows
  // later, when the Conductor cannot make its peer connection factory.
  rtc::Win32SocketServer socketServer;
  rtc::Win32Thread signalingThread(&socketServer);
  rtc::ThreadManager::Instance()->SetCurrentThread(&signalingThread);
  rtc::InitializeSSL();

  const ServerConfig config =
      MakeServerConfig(platform::GetCurrentThreadId(), argc, const_cast<const char* const*>(argv));
  LowerRetryTimes(GetModuleDirW() + L"Server.ini");

  g_conductor = createConductor(config);
  if (!g_conductor) {
    WriteLog(kLogRed, "ERROR", "can not create conductor. ");
    return -1;
  }
  g_conductor->Start();
  RunMainLoop(*g_conductor);
  g_conductor->Stop();
  rtc::CleanupSSL();
  return 0;
}

}  // namespace Sarvon
