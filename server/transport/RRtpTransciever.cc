/*
 * Connects one channel's sender and receiver pair to a process-wide socket, routes incoming
 * datagrams to them by first word and header kind, and runs the reliable channel's periodic
 * threads. The constructor picks either the reliable pair or the plain pair from the config. Both
 * pairs send through SendDatagram, which forwards to whichever socket AttachToSocket stored.
 * Start, Reset and Shutdown serialise on threadLock_, and the worker threads sleep on tickWake_
 * under tickLock_ so that StopThreads can wake and join them at once. Loss samples and socket
 * statistics update atomic fields, which are passed to the owner through its observer callbacks.
 */
#include "server/transport/RRtpTransciever.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/Clock.h"
#include "server/transport/ControlPacket.h"
#include "server/transport/Fragmentation.h"
#include "server/transport/PacketHeader.h"
#include "server/transport/PayloadType.h"
#include "server/transport/PeerSocketClient.h"
#include "server/transport/PeerSocketServer.h"
#include "server/transport/TransportClock.h"

namespace Sarvon {

RRtpTransciever::RRtpTransciever(const ChannelConfig& config,
                                 std::shared_ptr<PeerReciever> receiver)
    : config_(config), receiver_(std::move(receiver)) {
  uint32_t payloadType = static_cast<uint32_t>(config_.payloadType);
  DatagramSink* sink = this;  // the parts send through the socket this channel joins
  // The lambda captures this and calls the receiver only when one was given.
  auto deliver = [this](const MediaFrame& frame) {
    if (receiver_)
      receiver_->Deliver(frame);
  };
  if (config_.reliable) {
    // The ring gets the configured number of slots only when a resend thread is configured;
    // otherwise it gets 0.
    int ringSlots = (config_.threadFlags & ChannelConfig::kResendThread) ? config_.ringSlots : 0;
    reliableSender_ = std::make_unique<ReliableSender>(payloadType, config_.retryLimit, ringSlots,
                                                       sink, &console_);
    reliableReceiver_ = std::make_unique<ReliableReceiver>(
        payloadType, IsReliablePayload(payloadType), sink, &console_, deliver,
        [this](float averageLoss) { OnLossSample(averageLoss); });
  } else {
    plainSender_ = std::make_unique<PlainSender>(payloadType, sink);
    plainReceiver_ = std::make_unique<PlainReceiver>(&console_, deliver);
  }
}

RRtpTransciever::~RRtpTransciever() {
  Shutdown();
  console_.Print("[%d] ~RRtpTransciever\n", config_.payloadType);
}

bool RRtpTransciever::AttachToSocket() {
  // The client socket is chosen when both exist, so such a process routes this channel through the
  // client socket.
  ChannelSocket* socket = PeerSocketClient::Instance();
  if (!socket)
    socket = PeerSocketServer::Instance();
  // Only the server role creates a server socket. Any other role creates a client socket, which
  // must open or the attach fails.
  if (!socket && config_.role == kRoleServer) {
    PeerSocketServer::SetInstance(std::make_unique<PeerSocketServer>(config_.Socket()));
    socket = PeerSocketServer::Instance();
    // lastReportTick_ is set only when this channel creates the socket, which starts the
    // one-second report interval at that moment.
    lastReportTick_ = platform::ProcessClock();
  } else if (!socket) {
    auto client = std::make_unique<PeerSocketClient>(config_.Socket());
    if (!client->Open())
      return false;
    PeerSocketClient::SetInstance(std::move(client));
    socket = PeerSocketClient::Instance();
    lastReportTick_ = platform::ProcessClock();
  }
  return AttachToSocket(socket);
}

bool RRtpTransciever::AttachToSocket(ChannelSocket* socket) {
  // If AddObserver fails, socket_ stays null and SendDatagram drops everything.
  if (!socket || !socket->AddObserver(this))
    return false;
  socket_ = socket;
  return true;
}

void RRtpTransciever::SendDatagram(const uint8_t* data, int length) {
  // The atomic load lets the sending threads read socket_ without a lock; datagrams sent before
  // attaching are dropped without notice.
  if (ChannelSocket* socket = socket_.load())
    socket->SendDatagram(data, length);
}

int RRtpTransciever::Send(const MediaFrame* frame) {
  // Sends are refused before Start, after Shutdown, and during the brief window inside Reset when
  // running_ is false.
  if (!running_) {
    console_.PrintLimited(notRunningLine_, "not in running\n");
    return kNotRunning;
  }
  // frame->channel must equal this channel's payload type, because the fragments are framed with
  // that type as their first word.
  if (!frame || frame->channel != config_.payloadType) {
    console_.PrintLimited(notRunningLine_, "use wrong type of sender\n");
    return kWrongChannel;
  }
  // The reliable path gets the current rto_ so that resend deadlines use the value last learnt
  // from the peer.
  if (reliableSender_)
    return reliableSender_->Send(*frame, SystemTimeMs(), rto_);
  return plainSender_->Send(*frame);
}

bool RRtpTransciever::Start() {
  platform::MutexLock hold(&threadLock_);
  // A second Start while running does nothing and still reports success.
  if (running_)
    return true;
  running_ = true;
  StartThreads();
  return true;
}

void RRtpTransciever::Reset() {
  platform::MutexLock hold(&threadLock_);
  running_ = false;
  // The threads are joined before the parts are reset, so no resend or ack tick sees half-cleared
  // state; running_ becomes true again only afterwards.
  StopThreads();
  if (plainSender_)
    plainSender_->Reset();
  if (plainReceiver_)
    plainReceiver_->Reset();
  if (reliableSender_)
    reliableSender_->Reset();
  if (reliableReceiver_)
    reliableReceiver_->Reset();
  running_ = true;
  StartThreads();
}

void RRtpTransciever::Shutdown() {
  platform::MutexLock hold(&threadLock_);
  running_ = false;
  StopThreads();
}

void RRtpTransciever::StartThreads() {
  // A plain channel has no threads, so Start and Reset only flip running_ for it.
  if (!config_.reliable)
    return;
  {
    platform::MutexLock tick(&tickLock_);
    // stopping_ is cleared before the threads start; otherwise, after an earlier stop, WaitTick
    // would return false at once.
    stopping_ = false;
  }
  try {
    if (config_.threadFlags & ChannelConfig::kResendThread) {
      resendThread_ = std::thread(&RRtpTransciever::ResendThread, this);
    }
    if (config_.threadFlags & ChannelConfig::kAckThread) {
      ackThread_ = std::thread(&RRtpTransciever::AckThread, this);
    }
  } catch (const std::system_error& error) {
    console_.Print("[%d] can not start channel threads %d\n", config_.payloadType,
                   error.code().value());
  }
}

void RRtpTransciever::StopThreads() {
  {
    platform::MutexLock tick(&tickLock_);
    // Setting stopping_ under the lock before notifying means a thread between its predicate check
    // and its wait still wakes.
    stopping_ = true;
  }
  tickWake_.notify_all();
  if (resendThread_.joinable())
    resendThread_.join();
  if (ackThread_.joinable())
    ackThread_.join();
}

bool RRtpTransciever::WaitTick() {
  platform::MutexLock tick(&tickLock_);
  // The wait returns after 5 ms, or as soon as stopping_ is set, so shutdown never waits out a
  // full tick.
  tick.WaitFor(&tickWake_, std::chrono::milliseconds(5),
               [this]() REQUIRES(tickLock_) { return stopping_; });
  return !stopping_;
}

void RRtpTransciever::ResendThread() {
  while (WaitTick())
    reliableSender_->ResendCheck(SystemTimeMs(), rto_);
}

void RRtpTransciever::AckThread() {
  while (WaitTick()) {
    int64_t now = SystemTimeMs();
    // The ack is sent once no data packet has arrived for more than 5 ms while frames are
    // incomplete, or for more than 10 ms otherwise.
    if (reliableReceiver_->AckDue(now))
      reliableReceiver_->SendAck(now);
  }
}

int RRtpTransciever::FreeSendSpace() const {
  return reliableSender_ ? reliableSender_->FreeSendSpace() : 0;
}

int32_t RRtpTransciever::LastSentFrame() const {
  return reliableSender_ ? reliableSender_->LastSentFrame() : -1;
}

int32_t RRtpTransciever::PeerLastDelivered() const {
  return reliableSender_ ? reliableSender_->PeerLastDelivered() : -1;
}

int RRtpTransciever::OnPeerSocketData(int length, const uint8_t* datagram) {
  // Datagrams that are null, shorter than the minimum, or arrive while stopped are ignored; every
  // path returns 0.
  if (!running_ || !datagram || length < static_cast<int>(kMinDatagramSize))
    return 0;
  size_t size = static_cast<size_t>(length);
  // A datagram whose first word is not this channel's payload type belongs to another channel and
  // is ignored.
  if (ControlPacket::FirstWord(datagram, size) != static_cast<uint32_t>(config_.payloadType)) {
    return 0;
  }
  PacketHeader header = PacketHeader::Decode(datagram, size);
  const uint8_t* fragment = datagram + PacketHeader::kSize;
  if (!config_.reliable) {
    // A plain channel bounds fragments by its fixed buffer, while a reliable one bounds them by
    // the header's own frame length, which Acceptable later limits to kMaxFrameLength.
    if (Fragmentation::Fits(header, size, PlainReceiver::kBufferSize)) {
      plainReceiver_->OnPacket(header, fragment);
    }
  } else if (header.kind == AckPacket::kKind) {
    reliableSender_->OnAck(AckPacket::Decode(datagram, size));
  } else if (header.kind == PacketHeader::kKindData) {
    if (Fragmentation::Fits(header, size, header.frameLength)) {
      reliableReceiver_->OnDataPacket(header, fragment, SystemTimeMs());
    }
  }
  return 0;
}

void RRtpTransciever::OnLossSample(float averageLoss) {
  loss_ = averageLoss;
  SocketMeasures measures;
  ChannelSocket* socket = socket_.load();
  if (socket && socket->ExchangeMeasures(averageLoss, &measures)) {
    bandwidth_ = measures.bandwidth;
    reportedRto_ = measures.rto;
    rtt_ = measures.rtt;
  }
  int64_t now = platform::ProcessClock();
  // Reports reach the owner at most about once a second by the process clock, however often loss
  // samples arrive.
  if (now - lastReportTick_.load() > 1000) {
    lastReportTick_ = now;
    if (RtpTranscieverObserver* owner = owner_.load()) {
      owner->OnReceiveStats(averageLoss, bandwidth_, rtt_, reportedRto_);
    }
  }
}

bool RRtpTransciever::IsVideo() const {
  return IsReliablePayload(static_cast<uint32_t>(config_.payloadType));
}

void RRtpTransciever::OnPeerAuthed(int code) {
  if (RtpTranscieverObserver* owner = owner_.load())
    owner->OnPeerAuthed(code, static_cast<PayloadType>(config_.payloadType));
}

void RRtpTransciever::OnPeerSocketError(int code, const char* text) {
  (void)code;
  console_.PrintLimited(errorLine_, "OnPeerSocketError %s\n", text ? text : "");
}

void RRtpTransciever::OnPeerNetworkStats(const NetworkStats* stats) {
  if (!stats)
    return;
  rtt_ = stats->rtt;
  reportedRto_ = stats->rto;
  // An rto of 0 or less leaves rto_ unchanged; otherwise it is clamped, so a reported 20 becomes
  // 50 and 20000 becomes 10000.
  if (stats->rto > 0)
    rto_ = std::min(std::max(stats->rto, kMinRtoMs), kMaxRtoMs);
  // Only channels with a reliable payload type forward statistics to the owner; the rto passed on
  // is the clamped one.
  if (!IsVideo())
    return;
  if (RtpTranscieverObserver* owner = owner_.load()) {
    owner->OnNetworkStats(stats->loss, stats->bandwidth, stats->rtt, rto_);
  }
}

void RRtpTransciever::OnProberBwe(int estimate) {
  bandwidth_ = estimate;
  console_.Print("recv prober bwe %d \n", estimate);
}

void RRtpTransciever::OnPeerTimeout(int code) {
  if (RtpTranscieverObserver* owner = owner_.load())
    owner->OnPeerTimeout(code, static_cast<PayloadType>(config_.payloadType));
}

void RRtpTransciever::OnPeerClosed(int code) {
  if (RtpTranscieverObserver* owner = owner_.load())
    owner->OnPeerClosed(code, static_cast<PayloadType>(config_.payloadType));
}

}  // namespace Sarvon
