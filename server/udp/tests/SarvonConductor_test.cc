// The UDP-mode conductor with the real transport, the real input, cursor and video libraries of
// the install folder (the recording vhubctl.dll, the stand-in TolvaneVideo.dll, the cursor of an
// Xvfb of the test's own) and the client program TransportClient.exe over loopback, directly or
// through the lossy relay. Each case runs in a machine of its own: the transport's sockets are
// process-wide.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Log.h"
#include "common/VirtualHidDevice.h"
#include "outside/lossyrelay/LossyRelay.h"
#include "outside/vhubctl/VhubctlInspect.h"
#include "platform/Module.h"
#include "rtc/testing/media/OpenH264Decoder.h"
#include "server/core/CursorProcessor.h"
#include "server/core/InputService.h"
#include "server/core/VideoProcessor.h"
#include "server/transport/AudioPacketHeader.h"
#include "server/transport/CursorPacket.h"
#include "server/transport/PacketHeader.h"
#include "server/transport/PayloadType.h"
#include "server/transport/PeerSocketServer.h"
#include "server/transport/VideoPacketHeader.h"
#include "server/transport/tests/support/ChildProcess.h"
#include "server/transport/tests/support/RawDatagramPeer.h"
#include "server/udp/SarvonConductor.h"
#include "tests/support/IsolatedRun.h"
#include "tests/support/Wait.h"
#include "tests/support/XvfbServer.h"

namespace Sarvon {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using testing_support::WaitUntil;

constexpr char kInitialId[] = "Initial000";
constexpr char kClientId[] = "Client0001";
constexpr int kWaitMs = 20000;
// A relative mouse move of (5, 3) that asks for the cursor position back (byte 12 = 1).
constexpr char kEchoedMove[] = "06000000000000050003000001";

class CountingObserver : public SarvonConductorObserver {
 public:
  void OnPeerTimeout() override { ++timeouts; }
  void OnPeerClosed() override { ++closes; }
  std::atomic<int> timeouts{0};
  std::atomic<int> closes{0};
};

struct Frame {
  int32_t type, sequence, length;
  std::vector<uint8_t> bytes;
};

std::vector<Frame> ReadDump(const std::string& path) {
  std::vector<Frame> frames;
  std::ifstream in(path, std::ios::binary);
  int32_t head[3];
  while (in.read(reinterpret_cast<char*>(head), sizeof head)) {
    Frame frame{head[0], head[1], head[2], std::vector<uint8_t>(head[2] > 0 ? head[2] : 0)};
    if (!in.read(reinterpret_cast<char*>(frame.bytes.data()), frame.bytes.size()))
      break;
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<Frame> OfType(const std::vector<Frame>& frames, int type) {
  std::vector<Frame> out;
  for (const Frame& frame : frames)
    if (frame.type == type)
      out.push_back(frame);
  return out;
}

int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// The client's "got video=.. audio=.. cursor=.. feedback=.." line reaching the given counts.
std::function<bool(const std::string&)> GotAtLeast(int video, int audio, int cursor, int feedback) {
  return [=](const std::string& line) {
    int v = 0, a = 0, c = 0, f = 0;
    return std::sscanf(line.c_str(), "got video=%d audio=%d cursor=%d feedback=%d", &v, &a, &c,
                       &f) == 4 &&
           v >= video && a >= audio && c >= cursor && f >= feedback;
  };
}

// The install folder's libraries next to the program, the components the Conductor would make,
// and the conductor listening on a free loopback port.
class SarvonConductorTest : public testing::Test {
 protected:
  void SetUpMachine(int timeoutMs = 15000) {
    InitLog();
    dir_ = testing_support::IsolatedFolder();
    for (const char* name :
         {"TolvaneInput.dll", "PadRelay.dll", "vhubctl.dll", "TolvaneCursor.dll"})
      fs::create_symlink(testing_support::InstallFolder() + "/" + name, dir_ / name);
    // A display of the test's own: the cursor shapes come from it and the input library reads
    // the cursor position it echoes from it.
    // The libraries close their connections while the process exits; the display goes after
    // them (an exit handler registered before they load runs after their static objects go).
    static testing_support::XvfbServer* xvfb = new testing_support::XvfbServer;
    std::atexit([] { delete xvfb; });
    std::string error;
    ASSERT_TRUE(xvfb->Start(&error)) << error;
    setenv("DISPLAY", xvfb->Display().c_str(), 1);
    cursor_ = CursorProcessor::Create();
    ASSERT_TRUE(cursor_);
    input_ = InputService::Create();
    ASSERT_TRUE(input_);
    VideoConfig video;
    video.width = 320;
    video.height = 240;
    video.bitrate = 2000;
    video_ = VideoProcessor::CreateFromFolder(testing_support::InstallFolder(), video);
    ASSERT_TRUE(video_);

    SarvonConductorConfig config;
    config.port = 0;  // a free port
    config.ip = "127.0.0.1";
    config.initialSessionId = kInitialId;
    config.timeoutMs = timeoutMs;
    conductor_ = SarvonConductor::Create(config);
    ASSERT_TRUE(conductor_);
    PeerSocketServer::Instance()->SetConsoleSink([](const std::string&) {});
    // As the Conductor wires it at start, then for a client of this mode.
    conductor_->SetObserver(&observer_);
    conductor_->SetInputService(input_.get());
    conductor_->SetCursorProcessor(cursor_.get());
    conductor_->SetVideoProcessor(video_.get());
    conductor_->SetInputService(input_.get());
    conductor_->SetCursorProcessor(cursor_.get());

    vhub_ = platform::Module::Load((dir_ / "vhubctl.dll").string());  // the library's own copy
    ASSERT_TRUE(vhub_.IsLoaded());
    reportCount_ = vhub_.FindFunction<VhubReportCountFn>("vhubctl_report_count");
    reportAt_ = vhub_.FindFunction<VhubReportAtFn>("vhubctl_report_at");
    deviceAt_ = vhub_.FindFunction<VhubDeviceAtFn>("vhubctl_device_at");
    ASSERT_TRUE(reportCount_ && reportAt_ && deviceAt_);
  }

  void StartConductor() {
    conductor_->UpdateSessionId(kClientId);
    ASSERT_TRUE(conductor_->Start());
    conductor_->SetBitrate(2000);
    port_ = PeerSocketServer::Instance()->LocalPort();
  }

  std::unique_ptr<ChildProcess> StartClient(uint16_t port, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"--port", std::to_string(port), "--session", kClientId};
    arguments.insert(arguments.end(), more.begin(), more.end());
    auto client = std::make_unique<ChildProcess>(TRANSPORT_CLIENT_PATH, arguments);
    EXPECT_TRUE(client->Started());
    return client;
  }

  // Reports the device library got for relative-mouse devices.
  int RelativeMouseReports() {
    int count = 0;
    for (uint64_t i = 0; i < reportCount_(); ++i) {
      VhubReportInfo report{};
      VhubDeviceInfo device{};
      if (reportAt_(i, &report) == 0 && deviceAt_(report.device_id - 1, &device) == 0 &&
          device.kind == kVirtualHidRelativeMouse)
        ++count;
    }
    return count;
  }

  // The whole session: media and feedback to the client, input from it.
  void StreamsEverything(bool throughRelay);

  fs::path dir_;
  std::unique_ptr<InputService> input_;
  std::unique_ptr<CursorProcessor> cursor_;
  std::unique_ptr<VideoProcessor> video_;
  CountingObserver observer_;
  std::unique_ptr<SarvonConductor> conductor_;
  uint16_t port_ = 0;
  platform::Module vhub_;
  VhubReportCountFn reportCount_ = nullptr;
  VhubReportAtFn reportAt_ = nullptr;
  VhubDeviceAtFn deviceAt_ = nullptr;
};

void SarvonConductorTest::StreamsEverything(bool throughRelay) {
  SetUpMachine();
  StartConductor();

  std::unique_ptr<lossyrelay::LossyRelay> relay;
  uint16_t port = port_;
  if (throughRelay) {
    relay = std::make_unique<lossyrelay::LossyRelay>(port_, 11);
    lossyrelay::Impairment impairment;
    impairment.loss = 0.05;
    impairment.reorder = 0.05;
    impairment.delayMs = 5;
    relay->SetImpairment(lossyrelay::Direction::kToClient, impairment);
    relay->SetImpairment(lossyrelay::Direction::kToServer, impairment);
    ASSERT_TRUE(relay->Start());
    port = relay->Port();
  }
  int threadsListening = ThreadCount();
  std::string dump = (dir_ / "frames.bin").string();
  std::unique_ptr<ChildProcess> client =
      StartClient(port, {"--dump", dump, "--record", kEchoedMove, "--input", "20"});
  // Input records and feedback go unacknowledged: the relay loses some of them.
  const int minEchoes = throughRelay ? 10 : 20;
  ASSERT_TRUE(WaitUntil([&] { return conductor_->connected(); }, kWaitMs));

  // Opus packets of the audio library, the largest that fits and one too long to.
  std::vector<std::vector<uint8_t>> audio = {{1, 2, 3}, std::vector<uint8_t>(1012, 0x5A)};
  for (const auto& packet : audio)
    conductor_->OnAudioFrame(48000, static_cast<int>(packet.size()), packet.data());
  std::vector<uint8_t> tooLong(1013, 1);
  conductor_->OnAudioFrame(48000, static_cast<int>(tooLong.size()), tooLong.data());
  // The cursor events.
  conductor_->SetCursorHidden(true);
  conductor_->SetCursorHidden(false);
  conductor_->SendMouseInputEvent();

  ASSERT_TRUE(client->WaitForLine(GotAtLeast(30, throughRelay ? 0 : 2, 5, minEchoes), kWaitMs))
      << (client->Lines().empty() ? "" : client->Lines().back());
  client->CloseInput();
  ASSERT_EQ(0, client->WaitExit(kWaitMs));
  std::vector<Frame> frames = ReadDump(dump);

  // Video: whole access units in order, the first a key frame, every one decoding at the size
  // the module was given.
  std::vector<Frame> video = OfType(frames, kPayloadVideo);
  ASSERT_GE(video.size(), 30u);
  rtc::test::OpenH264Decoder decoder;
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE(i);
    const Frame& frame = video[i];
    EXPECT_EQ(static_cast<int32_t>(i), frame.sequence);
    ASSERT_GE(frame.bytes.size(), VideoPacketHeader::kSize);
    VideoPacketHeader header = VideoPacketHeader::Decode(frame.bytes.data(), frame.bytes.size());
    EXPECT_EQ(320, header.width);
    EXPECT_EQ(240, header.height);
    ASSERT_EQ(frame.bytes.size() - VideoPacketHeader::kSize, header.length);
    if (i == 0) {
      EXPECT_TRUE(header.IsKeyFrame());
    }
    rtc::test::OpenH264Decoder::Picture picture;
    ASSERT_TRUE(
        decoder.Decode(frame.bytes.data() + VideoPacketHeader::kSize, header.length, &picture));
    EXPECT_EQ(320, picture.width);
    EXPECT_EQ(240, picture.height);
  }

  // Audio: the packets with their 12-byte headers; the one too long is not sent. Through the
  // relay a lost one is not resent.
  std::vector<Frame> sentAudio = OfType(frames, kPayloadAudio);
  if (!throughRelay) {
    ASSERT_EQ(audio.size(), sentAudio.size());
  }
  for (const Frame& frame : sentAudio) {
    ASSERT_LT(static_cast<size_t>(frame.sequence), audio.size());
    const std::vector<uint8_t>& packet = audio[frame.sequence];
    std::vector<uint8_t> expected = {0x80, 0xBB, 2, 0, 0x80, 0xBB};
    uint32_t length = static_cast<uint32_t>(packet.size());
    for (int b = 0; b < 4; ++b)
      expected.push_back(static_cast<uint8_t>(length >> (8 * b)));
    expected.insert(expected.end(), {16, 0});
    expected.insert(expected.end(), packet.begin(), packet.end());
    EXPECT_EQ(expected, frame.bytes) << frame.sequence;
  }

  // Cursor: captured shapes as PNG behind their header, and the two events as 15 bytes with
  // only the type set.
  std::vector<Frame> cursor = OfType(frames, kPayloadCursor);
  int shapes = 0, hiddenEvents = 0, inputEvents = 0;
  for (const Frame& frame : cursor) {
    ASSERT_GE(frame.bytes.size(), CursorPacket::kSize);
    CursorPacket packet = CursorPacket::Decode(frame.bytes.data(), frame.bytes.size());
    EXPECT_EQ(frame.bytes.size() - CursorPacket::kSize, packet.imageLength);
    if (packet.type == CursorPacket::kTypePng) {
      ++shapes;
      ASSERT_GT(packet.imageLength, 8u);
      EXPECT_EQ(0, std::memcmp(frame.bytes.data() + CursorPacket::kSize, "\x89PNG\r\n\x1a\n", 8));
      EXPECT_GT(packet.width, 0);
      EXPECT_GT(packet.height, 0);
    } else {
      // An event: 15 bytes with only the type set (a captured shape has its size set).
      std::vector<uint8_t> event(15, 0);
      event[0] = frame.bytes[0];
      if (frame.bytes == event) {
        hiddenEvents += packet.type == CursorPacket::kEventCursorHidden;
        inputEvents += packet.type == CursorPacket::kEventMouseInput;
      }
    }
  }
  EXPECT_GE(shapes, 1);
  if (!throughRelay) {
    EXPECT_EQ(1, hiddenEvents);
    EXPECT_EQ(1, inputEvents);
  }

  // Input records reached the device library; each echoed the cursor position back.
  EXPECT_GE(RelativeMouseReports(), minEchoes);
  std::vector<Frame> feedback = OfType(frames, kPayloadInput);
  ASSERT_GE(feedback.size(), static_cast<size_t>(minEchoes));
  for (const Frame& frame : feedback) {
    ASSERT_EQ(6u, frame.bytes.size());
    EXPECT_EQ(2, frame.bytes[0]);
    EXPECT_EQ(0, frame.bytes[5]);
  }

  // The client went silently: the conductor still serves until it is stopped, then its media
  // threads are gone and the transport listens on.
  conductor_->Stop();
  EXPECT_FALSE(conductor_->connected());
  EXPECT_EQ(threadsListening, ThreadCount());
}

TEST_F(SarvonConductorTest, StreamsMediaAndFeedbackAndTakesInputOverLoopback) {
  ISOLATED_TEST();
  StreamsEverything(false);
}

TEST_F(SarvonConductorTest, StreamsMediaAndFeedbackAndTakesInputThroughALossyRelay) {
  ISOLATED_TEST();
  StreamsEverything(true);
}

TEST_F(SarvonConductorTest, ACloseIsReportedOnceAndATimeOutOnceAndAClientComesBack) {
  ISOLATED_TEST();
  SetUpMachine(1500);
  StartConductor();
  int threadsListening = ThreadCount();

  // The close request reaches all five channels; one reset and one report follow.
  std::unique_ptr<ChildProcess> client = StartClient(port_, {"--close", "1"});
  ASSERT_TRUE(WaitUntil([&] { return conductor_->connected(); }, kWaitMs));
  ASSERT_TRUE(client->WaitForLine(GotAtLeast(1, 0, 1, 0), kWaitMs));
  client->CloseInput();
  ASSERT_EQ(0, client->WaitExit(kWaitMs));
  ASSERT_TRUE(WaitUntil([&] { return observer_.closes == 1; }, kWaitMs));
  EXPECT_FALSE(conductor_->connected());
  // The media threads end by themselves once the peer is gone.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsListening; }, kWaitMs));

  // The transport listens on: a new client is served; killed, it times out.
  client = StartClient(port_);
  ASSERT_TRUE(client->WaitForLine(GotAtLeast(1, 0, 1, 0), kWaitMs));
  EXPECT_TRUE(conductor_->connected());
  client->Kill();
  client->WaitExit(kWaitMs);
  ASSERT_TRUE(WaitUntil([&] { return observer_.timeouts == 1; }, kWaitMs));
  EXPECT_FALSE(conductor_->connected());
  EXPECT_EQ(1, observer_.closes);

  conductor_->Stop();
  EXPECT_EQ(threadsListening, ThreadCount());
  // Destroying the conductor shuts the transport down: its threads are gone too.
  int transportThreads = threadsListening;
  conductor_.reset();
  EXPECT_LT(ThreadCount(), transportThreads);
}

// Video frames in flight are held below min(rto / 16 + 3, 12): a peer that never acknowledges
// gets that many frames, each resent, and no more. Each case is a new client with a new id,
// which ends the previous client's session without a report.
TEST_F(SarvonConductorTest, FramesInFlightFollowTheRtoAndANewIdEndsTheOldClient) {
  ISOLATED_TEST();
  SetUpMachine();
  StartConductor();
  struct Case {
    const char* id;
    int rto;
    int frames;
  } cases[] = {{kClientId, 50, 6}, {"Client0002", 100, 9}, {"Client0003", 400, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rto);
    conductor_->UpdateSessionId(c.id);
    EXPECT_FALSE(conductor_->connected());
    test::RawDatagramPeer peer("127.0.0.1");
    ASSERT_TRUE(peer.Send(port_, test::RawDatagramPeer::Ping(c.id, 0, 0.0f, 0, c.rto, 1)));
    std::map<int32_t, int> firstFragments;  // sequence -> times its first fragment came
    auto allResent = [&] {
      if (static_cast<int>(firstFragments.size()) < c.frames)
        return false;
      for (const auto& entry : firstFragments)
        if (entry.second < 2)
          return false;
      return true;
    };
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!allResent() && std::chrono::steady_clock::now() < end) {
      test::Bytes datagram;
      if (!peer.Receive(&datagram, 1000))
        continue;
      PacketHeader header = PacketHeader::Decode(datagram.data(), datagram.size());
      if (header.payloadType == kPayloadVideo && header.kind == PacketHeader::kKindData &&
          header.fragmentIndex == 0)
        ++firstFragments[header.sequence];
    }
    ASSERT_TRUE(allResent());
    // Every frame was resent at least once (an rto went by) and none past the limit was sent.
    EXPECT_EQ(c.frames, static_cast<int>(firstFragments.size()));
    EXPECT_EQ(c.frames - 1, firstFragments.rbegin()->first);
    EXPECT_TRUE(conductor_->connected());
  }
  EXPECT_EQ(0, observer_.closes);
  EXPECT_EQ(0, observer_.timeouts);
}

// The harness program starts the mode as the Conductor does for a client of this mode; without a
// display there are no cursor shapes, and without a sound server no audio.
TEST(UdpModeHarness, ServesAClientUntilItsInputCloses) {
  ISOLATED_TEST();
  unsetenv("DISPLAY");
  ChildProcess harness(testing_support::InstallFolder() + "/UdpModeHarness.exe",
                       {"--session", kClientId, "--port", "0", "--ip", "127.0.0.1", "--width",
                        "320", "--height", "240", "--bitrate", "2000"});
  std::string line;
  ASSERT_TRUE(harness.WaitForLine(
      [](const std::string& l) { return l.rfind("listening ", 0) == 0; }, kWaitMs, &line));
  std::string dump = testing_support::IsolatedFolder() + "/frames.bin";
  ChildProcess client(TRANSPORT_CLIENT_PATH,
                      {"--port", line.substr(10), "--session", kClientId, "--dump", dump});
  ASSERT_TRUE(client.WaitForLine(GotAtLeast(10, 0, 0, 0), kWaitMs));
  client.CloseInput();
  ASSERT_EQ(0, client.WaitExit(kWaitMs));
  std::vector<Frame> video = OfType(ReadDump(dump), kPayloadVideo);
  ASSERT_GE(video.size(), 10u);
  rtc::test::OpenH264Decoder decoder;
  for (const Frame& frame : video) {
    rtc::test::OpenH264Decoder::Picture picture;
    ASSERT_TRUE(decoder.Decode(frame.bytes.data() + VideoPacketHeader::kSize,
                               frame.bytes.size() - VideoPacketHeader::kSize, &picture))
        << frame.sequence;
  }

  harness.CloseInput();
  EXPECT_TRUE(harness.WaitForLine([](const std::string& l) { return l == "stopped"; }, kWaitMs));
  EXPECT_EQ(0, harness.WaitExit(kWaitMs));
}

TEST_F(SarvonConductorTest, WithoutAClientStopIsQuickRecordsAreDroppedAndTheBitrateIsSet) {
  ISOLATED_TEST();
  SetUpMachine();
  int threads = ThreadCount();
  auto begin = std::chrono::steady_clock::now();
  conductor_->Stop();
  // It runs at every WebRTC connect: no wait, nothing started.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
  EXPECT_EQ(threads, ThreadCount());
  EXPECT_FALSE(conductor_->connected());
  // Without a client's session its records are not acted on.
  const uint8_t move[13] = {6, 0, 0, 0, 0, 0, 0, 5, 0, 3, 0, 0, 1};  // as kEchoedMove
  MediaFrame frame{sizeof move, 0, kPayloadInput, move};
  int reports = RelativeMouseReports();  // the releases of Stop
  conductor_->OnPacket(&frame, kPayloadInput);
  EXPECT_EQ(reports, RelativeMouseReports());

  struct Case {
    int kbps;
    int bitrate;  // of the video processor afterwards
    bool autoBitrate;
  } cases[] = {{8000, 8000, false}, {0, 8000, true}, {-5, 8000, true}, {3000, 3000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kbps);
    conductor_->SetBitrate(c.kbps);
    EXPECT_EQ(c.bitrate, video_->GetBitrate());
    EXPECT_EQ(c.autoBitrate, conductor_->autoBitrate());
  }
}

}  // namespace
}  // namespace Sarvon
