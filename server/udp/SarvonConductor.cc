/*
 * Runs the server's UDP mode: owns the transport connection and its five channels, reacts to its
 * events (authentication, timeout, close, network stats, incoming packets) and, while a client is
 * connected, runs a video-pulling thread and a cursor pump. Video, audio, cursor and input
 * feedback are packed with their headers and sent through ChannelSenders. connected_ gates every
 * sending path and the loop of each thread; threadLock_ serializes starting and joining those
 * threads, and cursorLock_ serializes cursor shapes and cursor events. Create runs Init; Start
 * starts the transport; and Stop or Disconnect join the threads before the channels and their
 * numbers are reset.
 */
#include "server/udp/SarvonConductor.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "common/Log.h"
#include "platform/Clock.h"
#include "server/transport/AudioPacketHeader.h"
#include "server/transport/CursorPacket.h"
#include "server/transport/PayloadType.h"
#include "server/transport/VideoPacketHeader.h"

namespace Sarvon {
namespace {

constexpr uint32_t kWaitTimeout = 258;  // what a timed-out mutex wait leaves as the last error

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

constexpr int kCursorLockWaitMs = 1000;

}  // namespace

// The pump captures through cursorProcessor_ (-1 with none), passes each result to SendCursor,
// reads cursorHidden_, and runs every kCursorIntervalMs.
SarvonConductor::SarvonConductor()
    : cursorPump_(CursorPump::Callbacks{
                      [this](CursorFrame* frame) {
                        return cursorProcessor_ ? cursorProcessor_->CaptureCursor(frame) : -1;
                      },
                      [this](int result, const CursorFrame& frame) { SendCursor(result, frame); }},
                  &cursorHidden_,
                  std::chrono::milliseconds(kCursorIntervalMs)) {}

// Returns null when Init fails, such as when the transport connection cannot be made, so callers
// never get a conductor without one.
std::unique_ptr<SarvonConductor> SarvonConductor::Create(const SarvonConductorConfig& config) {
  std::unique_ptr<SarvonConductor> conductor(new SarvonConductor());
  if (!conductor->Init(config))
    return nullptr;
  return conductor;
}

bool SarvonConductor::Init(const SarvonConductorConfig& config) {
  TransportConfig transport;
  transport.port = config.port;
  transport.ip = config.ip;
  transport.role = kRoleServer;
  transport.timeoutMs = config.timeoutMs;
  transport.SetSessionId(config.initialSessionId.c_str());
  // The padded id is also kept here so UpdateSessionId can tell whether a new id differs from the
  // current one.
  sessionId_.SetSessionId(config.initialSessionId.c_str());
  peerConnection_ = PeerConnection::Create(transport);
  if (!peerConnection_)
    return false;
  peerConnection_->SetObserver(this);

  // Every channel whose receiver exists reports its frames to OnPacket.
  for (ChannelSender* channel :
       {&controlChannel_, &audioChannel_, &videoChannel_, &inputChannel_, &cursorChannel_}) {
    std::shared_ptr<PeerSender> sender;
    std::shared_ptr<PeerReciever> receiver;
    // A channel that cannot be made leaves its sender empty; sends on it are skipped.
    peerConnection_->CreateChannel(channel->payloadType(), sender, receiver);
    channel->SetSender(std::move(sender));
    if (receiver)
      receiver->SetObserver(this);
  }
  // Read once here: it selects the queue checks and the refusal mode in SendVideoFrame. A channel
  // without a sender counts as unreliable.
  videoReliable_ = videoChannel_.sender() && videoChannel_.sender()->Reliable();

  // The controller keeps the automatic bitrate between 3000 and 20000 kbps; OnNetworkStats steps
  // it.
  BitrateConfig bitrate;
  bitrate.startKbps = kStartBitrateKbps;
  bitrate.fps = 60;
  bitrate.windowMs = 3000;
  bitrate.floorKbps = 3000;
  bitrate.capKbps = 20000;
  bitrateController_ = BitrateController::Create(bitrate);
  return true;
}

SarvonConductor::~SarvonConductor() {
  // Cleared first so the video loop ends and JoinMediaThreads stops the cursor pump instead of
  // waiting for them.
  connected_ = false;
  JoinMediaThreads();
  // No library calls into a freed conductor.
  if (audioCapture_)
    audioCapture_->SetObserver(nullptr);
  if (videoProcessor_)
    videoProcessor_->SetObserver(nullptr);
  if (inputService_)
    inputService_->SetObserver(nullptr);
  if (peerConnection_)
    peerConnection_->Shutdown();
}

void SarvonConductor::SetAudioCapture(AudioCapture* audio) {
  audioCapture_ = audio;
  if (audio)
    audio->SetObserver(this);
}

void SarvonConductor::SetVideoProcessor(VideoProcessor* video) {
  videoProcessor_ = video;
  if (video)
    video->SetObserver(this);
}

void SarvonConductor::SetInputService(InputService* input) {
  if (!input)
    return;
  input->SetObserver(this);
  // The devices are made once, at server start; the client's wiring hands the same service
  // again, and a second creation would tear down and rebuild every device.
  if (input == inputService_)
    return;
  inputService_ = input;
  WriteLog(kLogGreen, "INFO", "create input service %d. ", input->CreateInput());
}

void SarvonConductor::UpdateSessionId(const char* id) {
  // The id lets a client in: it is never logged.
  WriteLog(kLogGreen, "INFO", "update sessionid .");
  // Padding the new id to kSessionIdSize the same way the stored one was padded makes the byte
  // comparison exact.
  SocketConfig padded;
  padded.SetSessionId(id);
  bool changed = !std::equal(padded.sessionId, padded.sessionId + SocketConfig::kSessionIdSize,
                             sessionId_.sessionId);
  // A new id ends the transport's session with the old client; the media of that client end
  // first, so that the new client's authentication starts its own.
  if (changed && connected_)
    Stop();
  sessionId_ = padded;
  peerConnection_->UpdateSessionId(id ? id : "");
}

bool SarvonConductor::Start() {
  // started_ is only set on success; Stop uses it to tell whether this mode ever ran.
  bool started = peerConnection_->Start();
  if (started)
    started_ = true;
  return started;
}

void SarvonConductor::Stop() {
  if (!started_) {
    // Runs at every WebRTC connect: nothing of this mode to end.
    if (inputService_) {
      inputService_->ClientClosed();
      inputService_->ClearInputStatus();
    }
    return;
  }
  // Order matters: threads end before the channels and numbers are reset, so no frame leaves with
  // an old session's number after the reset.
  connected_ = false;
  JoinMediaThreads();
  if (inputService_) {
    inputService_->ClientClosed();
    inputService_->ClearInputStatus();
  }
  peerConnection_->ResetChannels();
  ResetSequences();
}

// A positive value fixes the bitrate and turns automatic control off; zero or less turns it back
// on and leaves bitrate_ as it was.
void SarvonConductor::SetBitrate(int kbps) {
  if (kbps > 0) {
    if (videoProcessor_)
      videoProcessor_->SetBitrate(kbps);
    bitrate_ = kbps;
    autoBitrate_ = false;
  } else {
    autoBitrate_ = true;
  }
}

// The control channel is not reset, so its numbers continue across sessions.
void SarvonConductor::ResetSequences() {
  for (ChannelSender* channel : {&inputChannel_, &audioChannel_, &videoChannel_, &cursorChannel_})
    channel->ResetSequence();
}

void SarvonConductor::OnPeerAuthed(int, PayloadType) {
  WRITE_LOG_LIMITED(kLogGreen, "INFO", "peer client authed success. ");
  // Every authentication asks for a key frame; SendVideoFrame serves it on its next pull.
  ++keyFrameRequests_;
  // Only the first authentication of a session starts input, audio and the cursor; later ones only
  // restart video that stopped after an idle stretch.
  if (!connected_.exchange(true)) {
    if (inputService_)
      inputService_->ClientConnected();
    if (audioCapture_)
      audioCapture_->Start();
    StartVideoProc();
    StartCursorProc();
  } else {
    StartVideoProc();
  }
}

void SarvonConductor::StartVideoProc() {
  // Only the caller that flips the flag goes on, so two threads never run VideoProc at once.
  if (videoProcRunning_.exchange(true))
    return;
  platform::MutexLock hold(&threadLock_);
  // A thread that ended by itself has cleared the flag as its last step.
  if (videoThread_.joinable())
    videoThread_.join();
  try {
    videoThread_ = std::thread(&SarvonConductor::VideoProc, this);
  } catch (const std::system_error& error) {
    // The flag is cleared on failure so a later authentication or stats report can try again.
    videoProcRunning_ = false;
    WriteLog(kLogRed, "ERROR", "start VideoProc failed : %d. ", error.code().value());
  }
}

void SarvonConductor::StartCursorProc() {
  platform::MutexLock hold(&threadLock_);
  if (cursorPump_.running())
    return;  // the end of the last session has not stopped it yet: it serves this one
  try {
    cursorPump_.Start();
  } catch (const std::system_error& error) {
    WriteLog(kLogRed, "ERROR", "start CursorProc failed : %d. ", error.code().value());
    return;
  }
  WriteLog(kLogGreen, "INFO", "CursorProc proc started. ");
}

// Every caller clears connected_ first; otherwise the join would last until the video loop's idle
// timeout.
void SarvonConductor::JoinMediaThreads() {
  platform::MutexLock hold(&threadLock_);
  if (videoThread_.joinable())
    videoThread_.join();
  // A session that began since connected was cleared keeps the running pump.
  if (!connected_ && cursorPump_.running()) {
    cursorPump_.Stop();
    WriteLog(kLogGreen, "INFO", "CursorProc proc stopped. ");
  }
}

bool SarvonConductor::Disconnect() {
  // exchange lets only one of a timeout and a close end the session, so the observer is told once.
  if (!connected_.exchange(false))
    return false;
  // A step under way would otherwise send into the reset channels: a video frame numbered from
  // the old session would then hold back every frame of the next client.
  JoinMediaThreads();
  if (audioCapture_)
    audioCapture_->Stop();
  if (inputService_) {
    inputService_->ClearInputStatus();
    inputService_->ClientClosed();
  }
  peerConnection_->ResetChannels();
  ResetSequences();
  WriteLog(kLogGreen, "INFO", "peer client timeout no ping. ");
  return true;
}

void SarvonConductor::OnPeerTimeout(int, PayloadType) {
  if (!Disconnect())
    return;
  if (SarvonConductorObserver* observer = observer_)
    observer->OnPeerTimeout();
}

void SarvonConductor::OnPeerClosed(int, PayloadType) {
  if (!Disconnect())
    return;
  if (SarvonConductorObserver* observer = observer_)
    observer->OnPeerClosed();
}

void SarvonConductor::OnNetworkStats(float loss, int bandwidth, int rtt, int rto) {
  // rto_ sets how many frames the reliable video channel may queue.
  rto_ = rto;
  // Each ping of the client brings new figures: the line is throttled.
  WRITE_LOG_LIMITED(kLogGreen, "INFO",
                    "peer network loss: %.2f%%, band: %d KB/s, rtt : %dms, rto : %dms, fps: %d. ",
                    loss * 100, bandwidth / 1024, rtt, rto, fps_.load());
  // The socket authenticates a peer once; a client that keeps pinging after an idle stretch
  // gets its video again here.
  if (connected_)
    StartVideoProc();
  if (!autoBitrate_ || !videoProcessor_)
    return;
  // The step gets the loss, measured fps, bandwidth and current bitrate; the processor is only
  // told when the value changes, but bitrate_ records it either way.
  int current = videoProcessor_->GetBitrate();
  int next = bitrateController_->Step(loss, fps_, bandwidth, current);
  if (next != current)
    videoProcessor_->SetBitrate(next);
  bitrate_ = next;
}

void SarvonConductor::OnPacket(const MediaFrame* frame, int payloadType) {
  // Nothing the peer sends is acted on outside its session.
  if (!frame || !connected_)
    return;
  // Input payloads pass through as they arrived; every payload type other than input and audio is
  // ignored.
  if (payloadType == kPayloadInput) {
    if (inputService_)
      inputService_->InputOptions(frame->data, frame->length);
  } else if (payloadType == kPayloadAudio) {
    if (frame->length < static_cast<int32_t>(AudioPacketHeader::kSize) || !audioCapture_)
      return;
    const AudioPacketHeader header =
        AudioPacketHeader::Decode(frame->data, static_cast<size_t>(frame->length));
    // The peer's length word must not reach past what arrived.
    if (header.length > static_cast<uint32_t>(frame->length) - AudioPacketHeader::kSize)
      return;
    audioCapture_->PlayAudio(header.rate, header.channels, header.bitsPerSample, header.captureRate,
                             static_cast<int>(header.length),
                             frame->data + AudioPacketHeader::kSize);
  }
}

// Pulls and sends frames every millisecond while connected. The idle timer starts at the first
// empty pull and any sent frame resets it; unsigned subtraction keeps the elapsed time right when
// the tick count wraps.
void SarvonConductor::VideoProc() {
  WriteLog(kLogGreen, "INFO", "VideoProc proc started. ");
  secondTick_ = platform::ProcessClock();
  uint32_t idleStart = 0;
  bool idle = false;
  while (connected_) {
    bool got = false;
    SendVideoFrame(got);
    if (got) {
      idle = false;
    } else {
      uint32_t now = platform::TickCount();
      if (!idle) {
        idle = true;
        idleStart = now;
      } else if (now - idleStart >= static_cast<uint32_t>(kVideoIdleTimeoutMs)) {
        WriteLog(kLogGreen, "INFO", "AcquireFrame idle timeout, stop video pull thread.");
        break;
      }
    }
    SleepMs(1);
  }
  // Cleared as the last step so StartVideoProc can join this thread and start a new one.
  videoProcRunning_ = false;
  WriteLog(kLogGreen, "INFO", "VideoProc proc stopped. ");
}

void SarvonConductor::SendVideoFrame(bool& gotFrame) {
  gotFrame = false;
  PeerSender* videoSender = videoChannel_.sender();
  if (!videoSender || !videoProcessor_)
    return;
  if (videoReliable_) {
    // Example: rto_ 80 gives 80 / 16 + 3 = 8 queued frames before waiting, capped at
    // kMaxQueuedFrames.
    int minCount = rto_ / 16 + 3;
    if (minCount > kMaxQueuedFrames)
      minCount = kMaxQueuedFrames;
    int count = videoSender->QueuedFrames();
    if (count >= minCount) {
      WriteLog(kLogGreen, "INFO",
               "send buffer count may overflow, please wait! count %d, minCount %d. ", count,
               minCount);
      SleepMs(100);
      return;
    }
    if (videoSender->FreeSendSpace() < kMinFreeSendSpace) {
      WriteLog(kLogGreen, "INFO", "send buffer maybe full, please wait. ");
      SleepMs(10);
      return;
    }
  }
  // Buffers are made on the first pull; if either fails both are dropped, and a later call tries
  // again.
  if (!frameBuffer_) {
    frameBuffer_ = common::TryMakeZeroedArray<uint8_t>(kVideoFrameCapacity);
    videoPacket_ =
        common::TryMakeZeroedArray<uint8_t>(VideoPacketHeader::kSize + kVideoFrameCapacity);
    if (!frameBuffer_ || !videoPacket_) {
      frameBuffer_.reset();
      videoPacket_.reset();
      return;
    }
    request_.buffer = frameBuffer_.get();
  }
  // A snapshot taken before the pull; a key frame is asked for while requests outnumber what was
  // served.
  uint32_t requests = keyFrameRequests_;
  request_.frameKind = requests != keyFramesServed_ ? kVideoFrameKindKey : 0;
  request_.size = 0;
  int32_t arg = 0;
  if (videoProcessor_->GetEncodedFrame(&request_, cursorHidden_ ? 1 : 0, &arg) != 0 ||
      request_.size == 0)
    return;
  // Checked before the copy, so a bad size never writes past either buffer.
  if (request_.size < 0 || request_.size > kVideoFrameCapacity) {
    WriteLog(kLogRed, "ERROR", "video frame size refused : %d. ", request_.size);
    return;
  }
  if (cursorHidden_ && inputService_)
    inputService_->NotifyCursorStatus(0);

  ++frameCount_;
  int64_t now = platform::ProcessClock();
  // Frames are counted over windows of a little more than one second of ProcessClock time; the
  // count becomes fps_.
  if (now - secondTick_ > 1000) {
    fps_ = frameCount_;
    secondTick_ = now;
    frameCount_ = 0;
  }

  VideoPacketHeader header;
  // Width and height are narrowed to 16 bits for the header.
  header.width = static_cast<uint16_t>(request_.width);
  header.height = static_cast<uint16_t>(request_.height);
  header.frameKind = static_cast<uint8_t>(request_.frameKind);
  header.length = static_cast<uint32_t>(request_.size);
  header.Encode(videoPacket_.get());
  std::memcpy(videoPacket_.get() + VideoPacketHeader::kSize, frameBuffer_.get(), request_.size);

  // On a reliable channel the next frame takes a refused one's number.
  const int result = videoChannel_.Send(videoPacket_.get(),
                                        request_.size + static_cast<int>(VideoPacketHeader::kSize),
                                        videoReliable_ ? ChannelSender::Refusal::kGivesNumberBack
                                                       : ChannelSender::Refusal::kSpendsNumber);
  if (videoReliable_) {
    gotFrame = result == 0;
    if (!gotFrame) {
      // A refused frame on a reliable channel asks for another key frame, so the client does not
      // decode from a frame it never received.
      ++keyFrameRequests_;
      WriteLog(kLogGreen, "INFO",
               "============================can not send a frame ===========================");
    }
  } else {
    gotFrame = result == 0;
  }
  // Requests made after the pull began still get their key frame.
  if (gotFrame && request_.frameKind == kVideoFrameKindKey)
    keyFramesServed_ = requests;
}

void SarvonConductor::SendCursor(int result, const CursorFrame& frame) {
  // Runs on the pump's thread; outside a session shapes are dropped.
  if (!connected_ || !cursorProcessor_)
    return;
  if (result != 0) {
    WriteLog(kLogGreen, "INFO", "can not cap a cursor. ");
    return;
  }
  // Checked before the copy, so an image never writes past kCursorImageCapacity.
  if (frame.length < 0 || frame.length > kCursorImageCapacity) {
    WriteLog(kLogRed, "ERROR", "cursor image size refused : %d. ", frame.length);
    return;
  }
  if (!cursorPacket_) {
    cursorPacket_ = common::TryMakeZeroedArray<uint8_t>(CursorPacket::kSize + kCursorImageCapacity);
    if (!cursorPacket_)
      return;
  }
  // SendCursorEvent takes the same lock, so shapes and events go on the cursor channel one at a
  // time.
  if (!cursorLock_.TryLockFor(std::chrono::milliseconds(kCursorLockWaitMs)))
    return;  // an event holds the channel: this shape goes with the next step
  platform::TimedMutexLock hold(&cursorLock_);
  CursorPacket packet;
  packet.type = static_cast<uint8_t>(frame.type);
  packet.hotspotX = static_cast<uint16_t>(frame.hotspot_x);
  packet.hotspotY = static_cast<uint16_t>(frame.hotspot_y);
  packet.width = static_cast<uint16_t>(frame.width);
  packet.height = static_cast<uint16_t>(frame.height);
  packet.imageLength = static_cast<uint32_t>(frame.length);
  packet.Encode(cursorPacket_.get());
  std::memcpy(cursorPacket_.get() + CursorPacket::kSize, frame.data, frame.length);
  cursorChannel_.Send(cursorPacket_.get(), frame.length + static_cast<int>(CursorPacket::kSize));
  if (inputService_) {
    // Only the no-cursor and transparent types count as hidden.
    bool shown = frame.type != kCursorNoCursor && frame.type != kCursorTransparent;
    inputService_->NotifyCursorStatus(shown ? 1 : 0);
  }
}

void SarvonConductor::SetCursorHidden(bool hidden) {
  cursorHidden_ = hidden;
  // Only hiding during a session sends an event; showing sends nothing here.
  if (!connected_ || !hidden)
    return;
  SendCursorEvent(CursorPacket::kEventCursorHidden, 1000, nullptr,
                  "can not get cursor lock and send mouse movement failed : %d. ");
}

void SarvonConductor::SendMouseInputEvent() {
  SendCursorEvent(CursorPacket::kEventMouseInput, 100, "send mouse input event %d. ",
                  "can not get cursor lock and send mouse input event : %d. ");
}

// With no sentText the hide-event message is logged; a lock that cannot be had within waitMs drops
// the event and logs kWaitTimeout as its code.
void SarvonConductor::SendCursorEvent(uint8_t type,
                                      int waitMs,
                                      const char* sentText,
                                      const char* failText) {
  if (!cursorLock_.TryLockFor(std::chrono::milliseconds(waitMs))) {
    WriteLog(kLogRed, "ERROR", failText, static_cast<int>(kWaitTimeout));
    return;
  }
  platform::TimedMutexLock hold(&cursorLock_);
  uint8_t event[CursorPacket::kSize] = {};
  CursorPacket::Event(type).Encode(event);
  const int result = cursorChannel_.Send(event, sizeof event);
  if (sentText)
    WriteLog(kLogGreen, "INFO", sentText, result);
  else
    WriteLog(kLogGreen, "INFO", "send cursor hide event. ");
}

void SarvonConductor::OnAudioFrame(int sampleRate, int length, const uint8_t* data) {
  if (length < 0 || !data)
    return;
  if (length > static_cast<int>(AudioPacketHeader::kMaxAudioBytes)) {
    // Does not fit the 1024-byte packet: dropped, and said at most once a second.
    int suppressed = 0;
    // The throttle passes back how many drops went unlogged since the last line.
    if (audioDropThrottle_.Allow(platform::TickCount64(), &suppressed))
      WriteLog(kLogRed, "ERROR", "audio frame too long, dropped : %d bytes (%d more dropped). ",
               length, suppressed);
    return;
  }
  uint8_t packet[AudioPacketHeader::kMaxFrameSize] = {};
  AudioPacketHeader header;
  // Rate, channels and sample size are fixed in the header; the capture's own rate goes in
  // captureRate.
  header.rate = 48000;
  header.channels = 2;
  header.captureRate = static_cast<uint16_t>(sampleRate);
  header.length = static_cast<uint32_t>(length);
  header.bitsPerSample = 16;
  header.Encode(packet);
  std::memcpy(packet + AudioPacketHeader::kSize, data, length);
  audioChannel_.Send(packet, length + static_cast<int>(AudioPacketHeader::kSize));
}

void SarvonConductor::OnInputFeedback(const uint8_t* data, int length) {
  // Empty feedback is not sent; a refused frame spends its number.
  if (!data || length <= 0)
    return;
  inputChannel_.Send(data, length);
}

}  // namespace Sarvon
