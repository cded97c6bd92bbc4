/*
 * Runs a message loop on its own thread that turns each report message into an error record. Start
 * waits on a promise until the thread publishes its id. Run maps the message number to a module
 * with ModuleOf. Report fills a record from the identity callback and the current time, then
 * passes it to the sender. The destructor posts the quit message and joins.
 */
#include "server/core/ReportThread.h"

#include <cstdio>
#include <future>

#include "common/ReportRecords.h"
#include "common/Utility.h"
#include "server/core/ReportMessages.h"

namespace Sarvon {

std::unique_ptr<ReportThread> ReportThread::Start(Sender send,
                                                  std::function<ReportIdentity()> identity) {
  std::unique_ptr<ReportThread> reports(new ReportThread(std::move(send), std::move(identity)));
  std::promise<platform::ThreadId> started;
  std::future<platform::ThreadId> id = started.get_future();
  reports->thread_ = std::thread(&ReportThread::Run, reports.get(), &started);
  // id.get() blocks until Run has set the value, so threadId_ is valid when Start returns.
  reports->threadId_ = id.get();
  return reports;
}

ReportThread::~ReportThread() {
  platform::PostThreadMessage(threadId_, platform::kWmQuit, 0, 0);
  thread_.join();
}

int ReportThread::ModuleOf(uint32_t message) {
  switch (static_cast<ReportMessage>(message)) {
    case ReportMessage::WM_AUDIO_ERROR:
      return kReportModuleAudio;
    case ReportMessage::WM_INPUT_ERROR:
      return kReportModuleInput;
    case ReportMessage::WM_VIDEO_ERROR:
      return kReportModuleVideo;
    case ReportMessage::WM_CURSOR_ERROR:
      return kReportModuleCursor;
    case ReportMessage::WM_SIGNAL_ERROR:
      return kReportModuleSignal;
  }
  return 0;
}

void ReportThread::Run(std::promise<platform::ThreadId>* started) {
  // The queue exists once the id is taken, so no report posted after Start returns is lost.
  started->set_value(platform::GetCurrentThreadId());
  platform::ThreadMessage message;
  for (;;) {
    int got = platform::GetMessage(&message);
    if (got == 0)
      return;  // only the owner's destruction posts the quit message
    // A negative GetMessage result is an error; it is skipped so the loop keeps serving.
    if (got < 0)
      continue;
    int module = ModuleOf(message.message);
    if (module == 0) {
      // Nothing in the system posts other numbers; one that arrives ends no reporting.
      printf("report thread: message %u is no report, ignored \n", message.message);
      continue;
    }
    // The code went into wParam through uint32_t, so this cast restores negative codes. For
    // example, -5 arrives as 0xFFFFFFFB and becomes -5 again.
    Report(module, static_cast<int32_t>(static_cast<uint32_t>(message.wParam)));
  }
}

void ReportThread::Report(int module, int code) {
  ReportIdentity identity = identity_ ? identity_() : ReportIdentity();
  std::string now = NowString();
  // The record only points at the strings held by identity and now, so it must be used within
  // send_.
  ErrorLogReport record{};
  record.sessionKey = identity.sessionKey.c_str();
  record.innerIp = identity.innerIp.c_str();
  record.userName = identity.userName.c_str();
  record.curtime = now.c_str();
  record.modular = module;
  record.errcode = code;
  record.platform = 1;
  send_(&record, kReportErrorLog);
}

}  // namespace Sarvon
