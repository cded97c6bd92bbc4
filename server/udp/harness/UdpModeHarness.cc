// UdpModeHarness.exe: starts the UDP transport mode for one client, with the components and the
// calls the Conductor makes at server start and when a client asks for this mode, which the
// signalling of this system never does. It loads the libraries from its own folder, as the
// server does, and reads the Server.ini beside it. The usage text below says what each option is
// for; the audio and cursor libraries are optional here: without them that part of the stream is
// left out (without a display there is no cursor; without a sound server no audio).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/Log.h"
#include "common/Utility.h"
#include "server/core/AudioCapture.h"
#include "server/core/CursorProcessor.h"
#include "server/core/InputService.h"
#include "server/core/VideoProcessor.h"
#include "server/transport/PeerSocketServer.h"
#include "server/udp/SarvonConductor.h"
#include "server/udp/SarvonConductorConfig.h"

namespace {

using namespace Sarvon;

const char kUsage[] =
    "usage: UdpModeHarness.exe --session <id> [options]\n"
    "Starts the server's UDP transport mode for one client, as the server's Conductor does when\n"
    "a client asks for this mode, and streams the video module's pictures (and cursor and audio\n"
    "where their libraries work) to whichever client presents the id.\n"
    "  --session <id>     the client's session id: the id a client must present in its pings to\n"
    "                     be served (TransportClient.exe --session). The Conductor hands the\n"
    "                     transport the id of the client that asked for the mode; here it is\n"
    "                     given. Any text is taken: its first 10 characters count and a shorter\n"
    "                     one is padded with zero bytes, as the client pads it.\n"
    "                     Server.ini [config] initialSessionId is the id the transport expects\n"
    "                     before a client's id replaces it; since the client's id replaces it\n"
    "                     before the transport starts, it admits no client here.\n"
    "  --bitrate <kbit/s> the video bitrate (8000); 0 or less hands it to the automatic control\n"
    "  --port <p>         the UDP port to listen on, 0 for a free one (58008)\n"
    "  --ip <a>           the local IPv4 address to bind (0.0.0.0)\n"
    "  --width <w>, --height <h>, --fps <n>   the video module's picture (1920, 1080, 60)\n"
    "  --help             this text\n"
    "It prints \"listening <port>\" once the transport runs, \"peer timeout\" and \"peer closed\"\n"
    "as the conductor reports them, and \"stopped\" at the end. It stops when its standard\n"
    "input closes.\n";

struct Options {
  std::string session;
  int bitrate = 8000;
  int port = 58008;
  std::string ip = "0.0.0.0";
  VideoConfig video;
};

bool WantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
      return true;
  }
  return false;
}

bool Parse(int argc, char** argv, Options* options) {
  options->video.fps = 60;
  if (argc % 2 == 0)
    return false;  // an option without its value
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--session")
      options->session = value;
    else if (name == "--bitrate")
      options->bitrate = std::atoi(value);
    else if (name == "--port")
      options->port = std::atoi(value);
    else if (name == "--ip")
      options->ip = value;
    else if (name == "--width")
      options->video.width = std::atoi(value);
    else if (name == "--height")
      options->video.height = std::atoi(value);
    else if (name == "--fps")
      options->video.fps = std::atoi(value);
    else
      return false;
  }
  return !options->session.empty() && options->port >= 0 && options->port <= 0xFFFF;
}

class Printer : public SarvonConductorObserver {
 public:
  void OnPeerTimeout() override { Say("peer timeout"); }
  void OnPeerClosed() override { Say("peer closed"); }
  static void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options options;
  if (!Parse(argc, argv, &options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  InitLog();

  // At server start.
  std::unique_ptr<InputService> input = InputService::Create();
  std::unique_ptr<CursorProcessor> cursor = CursorProcessor::Create();
  std::unique_ptr<VideoProcessor> video = VideoProcessor::Create(options.video);
  AudioCaptureConfig audioConfig{kAudioEncodeOpus, 2, 48000, 16, 480};
  std::unique_ptr<AudioCapture> audio = AudioCapture::Create(audioConfig);
  if (!input || !video) {
    std::fprintf(stderr, "can not load the input library or the video module\n");
    return 1;
  }
  if (!cursor)
    std::fprintf(stderr, "no cursor library: cursor shapes are left out\n");
  if (!audio)
    std::fprintf(stderr, "no audio library: audio is left out\n");

  SarvonConductorConfig config = ReadSarvonConductorConfig(GetModuleDirA() + "Server.ini");
  config.port = options.port;
  config.ip = options.ip;
  std::unique_ptr<SarvonConductor> conductor = SarvonConductor::Create(config);
  if (!conductor) {
    std::fprintf(stderr, "create SarvonConductor failed.\n");
    return 1;
  }
  Printer printer;
  conductor->SetObserver(&printer);
  conductor->SetInputService(input.get());
  conductor->SetCursorProcessor(cursor.get());

  // A client asks for this mode.
  conductor->SetAudioCapture(audio.get());
  conductor->SetVideoProcessor(video.get());
  conductor->SetInputService(input.get());
  conductor->SetCursorProcessor(cursor.get());
  conductor->UpdateSessionId(options.session.c_str());
  if (!conductor->Start()) {
    std::fprintf(stderr, "can not start the transport\n");
    return 1;
  }
  conductor->SetBitrate(options.bitrate);
  std::printf("listening %u\n", PeerSocketServer::Instance()->LocalPort());
  std::fflush(stdout);

  while (std::getchar() != EOF) {
  }
  conductor->Stop();
  conductor.reset();
  Printer::Say("stopped");
  FlushLog();
  // The libraries stay loaded and their threads may still run, as in the server.
  std::_Exit(0);
}
