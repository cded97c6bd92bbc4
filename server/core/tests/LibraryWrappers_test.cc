// The server's library wrappers and its report thread: the wrappers against the real libraries of
// the install folder, module errors through the report thread and the real telemetry library to
// the stand-in telemetry service.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ReportRecords.h"
#include "server/core/AudioCapture.h"
#include "server/core/CursorProcessor.h"
#include "server/core/DataService.h"
#include "server/core/InputService.h"
#include "server/core/ReportMessages.h"
#include "server/core/ReportThread.h"
#include "telemetry/tests/support/ServiceProcess.h"
#include "tests/support/EventLog.h"
#include "tests/support/IsolatedRun.h"

namespace Sarvon {
namespace {

namespace fs = std::filesystem;

// Records the reports the thread hands over, as "kind modular errcode platform key ip user", each
// with its time text.
class ReportSink {
 public:
  bool Send(const void* record, int32_t kind) {
    const ErrorLogReport* r = static_cast<const ErrorLogReport*>(record);
    reports_.Add({std::to_string(kind) + " " + std::to_string(r->modular) + " " +
                      std::to_string(r->errcode) + " " + std::to_string(r->platform) + " [" +
                      r->sessionKey + "] [" + r->innerIp + "] [" + r->userName + "]",
                  r->curtime});
    return true;
  }
  bool WaitFor(size_t count) { return reports_.WaitForCount(count); }
  std::vector<std::string> reports() {
    std::vector<std::string> texts;
    for (const Report& report : reports_.Events())
      texts.push_back(report.text);
    return texts;
  }
  std::vector<std::string> times() {
    std::vector<std::string> times;
    for (const Report& report : reports_.Events())
      times.push_back(report.time);
    return times;
  }

 private:
  struct Report {
    std::string text;
    std::string time;
  };
  testing_support::EventLog<Report> reports_;
};

TEST(ReportThread, TurnsEachModuleErrorIntoOneErrorRecordAndIgnoresOtherMessages) {
  ReportSink sink;
  std::string key;
  auto reports =
      ReportThread::Start([&](const void* record, int32_t kind) { return sink.Send(record, kind); },
                          [&] {
                            return ReportIdentity{key, "10.0.0.2", ""};
                          });
  platform::ThreadId thread = reports->threadId();
  ASSERT_NE(0u, thread);
  EXPECT_TRUE(PostReport(thread, ReportMessage::WM_AUDIO_ERROR, 21004));
  // A number that is no report is ignored and the thread goes on.
  EXPECT_TRUE(platform::PostThreadMessage(thread, 1124, 7, 0));
  EXPECT_TRUE(PostReport(thread, ReportMessage::WM_INPUT_ERROR, 11001));
  EXPECT_TRUE(PostReport(thread, ReportMessage::WM_VIDEO_ERROR, -3));
  EXPECT_TRUE(PostReport(thread, ReportMessage::WM_CURSOR_ERROR, 40001));
  EXPECT_TRUE(PostReport(thread, ReportMessage::WM_SIGNAL_ERROR, 5));
  ASSERT_TRUE(sink.WaitFor(5));
  EXPECT_EQ((std::vector<std::string>{
                "0 2 21004 1 [] [10.0.0.2] []",
                "0 1 11001 1 [] [10.0.0.2] []",
                "0 3 -3 1 [] [10.0.0.2] []",
                "0 4 40001 1 [] [10.0.0.2] []",
                "0 5 5 1 [] [10.0.0.2] []",
            }),
            sink.reports());
  for (const std::string& time : sink.times())
    EXPECT_FALSE(time.empty());
}

// A machine with the install folder's libraries next to the program and the stand-in telemetry
// services of the three roles.
class LibraryWrappersTest : public testing::Test {
 protected:
  void SetUpMachine(const std::vector<std::string>& libraries) {
    dir_ = testing_support::IsolatedFolder();
    for (const std::string& name : libraries)
      fs::create_symlink(testing_support::InstallFolder() + "/" + name, dir_ / name);
  }

  fs::path dir_;
};

TEST_F(LibraryWrappersTest, ModuleErrorsReachTheTelemetryServiceAsErrorRecords) {
  ISOLATED_TEST();
  SetUpMachine({"TolvaneAudio.dll", "TolvaneData.dll", "TolvaneInput.dll", "PadRelay.dll",
                "vhubctl.dll", "TolvaneCursor.dll"});
  std::vector<std::unique_ptr<telemetry_test::ServiceProcess>> services;
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    services.push_back(std::make_unique<telemetry_test::ServiceProcess>(address, 18307));
    ASSERT_TRUE(services.back()->ready()) << address;
  }
  std::ofstream(dir_ / "Server.ini")
      << "[Config]\r\nOmrixProductionHost=127.0.0.2\r\nOmrixTestHost=127.0.0.3\r\n"
         "OmrixOverseasHost=127.0.0.4\r\nOmrixSignSecret="
      << telemetry_test::kTestSecret << "\r\n";

  std::unique_ptr<DataService> data = DataService::Create();
  ASSERT_TRUE(data);
  bool loggedIn = false;
  for (int i = 0; i < 20 && !loggedIn; ++i)
    loggedIn = data->Init();
  ASSERT_TRUE(loggedIn);
  auto reports = ReportThread::Start(
      [&](const void* record, int32_t kind) { return data->SendErrMsg(record, kind); },
      [] {
        return ReportIdentity{"", "10.0.0.2", ""};
      });

  // Audio: a refused frame size keeps the wrapper's configuration; every reset is an event.
  AudioCaptureConfig config{kAudioEncodePcm, 2, 48000, 16, 480};
  std::unique_ptr<AudioCapture> audio = AudioCapture::Create(config);
  ASSERT_TRUE(audio);
  audio->SetReportThread(reports->threadId());
  AudioCaptureConfig refused = config;
  refused.frame_samples = 0;
  EXPECT_EQ(-1, audio->Reset(refused));
  EXPECT_EQ(480, audio->config().frame_samples);

  // Input: a data-channel record too short to be one.
  std::unique_ptr<InputService> input = InputService::Create();
  ASSERT_TRUE(input);
  input->SetReportThread(reports->threadId());
  input->CreateInput();  // the devices the records drive
  const uint8_t shortRecord[] = {1, 2};
  input->InputZmarlOptions(shortRecord, sizeof(shortRecord), 200);

  // Cursor: the library opens without a screen; captures then fail.
  std::unique_ptr<CursorProcessor> cursor = CursorProcessor::Create();
  ASSERT_TRUE(cursor);
  CursorFrame frame{};
  EXPECT_EQ(-1, cursor->CaptureCursor(&frame));

  telemetry_test::LineLog& received = services[0]->lines();
  ASSERT_TRUE(received.WaitForCount("report ", 3, 10000)) << received.Dump();
  std::string all;
  for (const telemetry_test::LineLog::Line& line : received.Matching("report "))
    all += line.text + "\n";
  EXPECT_NE(std::string::npos,
            all.find("\"sessionKey\":\"\",\"innerIp\":\"10.0.0.2\",\"userName\":\"\""))
      << all;
  EXPECT_NE(std::string::npos, all.find("\"modular\":2,\"errcode\":20002,\"platform\":1")) << all;
  EXPECT_NE(std::string::npos, all.find("\"modular\":1,\"errcode\":10003,\"platform\":1")) << all;
  reports.reset();
  data->Uninit();
}

TEST_F(LibraryWrappersTest, MissingLibrariesFailTheirWrappers) {
  ISOLATED_TEST();
  SetUpMachine({});
  EXPECT_EQ(nullptr, AudioCapture::Create(AudioCaptureConfig{}));
  EXPECT_EQ(nullptr, DataService::Create());
  EXPECT_EQ(nullptr, CursorProcessor::Create());
  EXPECT_EQ(nullptr, InputService::Create());
}

}  // namespace
}  // namespace Sarvon
