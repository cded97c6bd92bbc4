// The report thread: turns each module error posted to it (ReportMessages.h) into an error record
// (kind 0) of that module and hands it to the telemetry library. Its id is known before anyone
// posts to it: Start returns once the thread's queue exists.
//
// Threads: one thread of its own; the identity callback runs on it, once a report, and must copy
// the Conductor's texts under the Conductor's lock. Owner: the Conductor, for the life of the
// process; destroying it (tests) ends and joins the thread.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/ThreadMessageQueue.h"
#include "server/core/DataService.h"

namespace Sarvon {

// The texts every report carries.
struct ReportIdentity {
  std::string sessionKey;
  std::string innerIp;
  std::string userName;
};

class ReportThread {
 public:
  // Sends through `send` (the DataService's SendErrMsg in the server).
  using Sender = std::function<bool(const void* record, int32_t kind)>;

  static std::unique_ptr<ReportThread> Start(Sender send, std::function<ReportIdentity()> identity);
  ~ReportThread();
  ReportThread(const ReportThread&) = delete;
  ReportThread& operator=(const ReportThread&) = delete;

  platform::ThreadId threadId() const { return threadId_; }

  // The module number of a report message, or 0 for a number that is no report.
  static int ModuleOf(uint32_t message);

 private:
  ReportThread(Sender send, std::function<ReportIdentity()> identity)
      : send_(std::move(send)), identity_(std::move(identity)) {}
  void Run(std::promise<platform::ThreadId>* started);
  void Report(int module, int code);

  Sender send_;
  std::function<ReportIdentity()> identity_;
  platform::ThreadId threadId_ = 0;
  std::thread thread_;
};

}  // namespace Sarvon
