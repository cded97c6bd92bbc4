/*
 * Builds one channel per payload type over the process-wide socket of its role and keeps its
 * channel, sender and receiver in maps keyed by payload type. CreateChannel attaches each channel
 * to its socket; Start runs channels before sockets; Shutdown stops sockets before channels.
 * Channel events arrive through the RtpTranscieverObserver methods and go to the observer loaded
 * at each call.
 */
#include "server/transport/PeerConnection.h"

#include <cstdio>

#include "common/Log.h"
#include "platform/LastError.h"
#include "server/transport/ChannelConfig.h"
#include "server/transport/PeerSocketClient.h"
#include "server/transport/PeerSocketServer.h"

namespace Sarvon {

std::unique_ptr<PeerConnection> PeerConnection::Create(const TransportConfig& config) {
  return std::unique_ptr<PeerConnection>(new PeerConnection(config));
}

PeerConnection::PeerConnection(const TransportConfig& config) : config_(config) {}

PeerConnection::~PeerConnection() {
  // Shutdown comes first so no socket thread still calls into a channel that is being destroyed.
  Shutdown();
  // The process-wide sockets are dropped only when this connection made channels; a connection
  // with none leaves them as they are.
  if (!channels_.empty()) {
    // Its channels are registered with the process-wide sockets: they go with them.
    PeerSocketClient::SetInstance(nullptr);
    PeerSocketServer::SetInstance(nullptr);
  }
  std::printf("~PeerConnection \n");
}

bool PeerConnection::CreateChannel(int payloadType,
                                   std::shared_ptr<PeerSender>& sender,
                                   std::shared_ptr<PeerReciever>& receiver) {
  ChannelConfig config =
      ChannelConfig::For(payloadType, config_.role, config_.port, config_.ip, config_.sessionId);
  config.timeoutMs = config_.timeoutMs;
  auto newReceiver =
      std::make_shared<PeerReciever>(payloadType, config.role, config.retryLimit, config.reliable);
  auto channel = std::make_shared<RRtpTransciever>(config, newReceiver);
  // On a failed attach nothing is stored and the out-parameters keep their old values.
  if (!channel->AttachToSocket())
    return false;
  channel->SetOwner(this);
  // A repeated payload type replaces the channel, but emplace keeps the first sender and receiver
  // in their maps while the out-parameters get the new ones.
  channels_[payloadType] = channel;
  sender = std::make_shared<PeerSender>(payloadType, config.role, config.retryLimit,
                                        config.reliable, channel);
  senders_.emplace(payloadType, sender);  // an entry already there stays
  receiver = newReceiver;
  receivers_.emplace(payloadType, receiver);
  return true;
}

bool PeerConnection::Start() {
  // The channels run before their sockets deliver anything: a datagram that arrived in
  // between would be dropped (the first ping answer comes back at once).
  for (auto& entry : channels_) {
    // Channels start in ascending payload type, as channels_ is a std::map; the first failure
    // returns at once, leaving later channels and both sockets unstarted.
    if (!entry.second->Start())
      return false;
  }
  bool started = true;
  // Each socket starts only if its instance exists; both are tried even when the first fails, and
  // each failure is logged with the platform's last error.
  if (PeerSocketClient* client = PeerSocketClient::Instance()) {
    if (!client->Start()) {
      WriteLog(kLogRed, "ERROR", "can not start the transport client socket : %d. ",
               static_cast<int>(platform::GetLastError()));
      started = false;
    }
  }
  if (PeerSocketServer* server = PeerSocketServer::Instance()) {
    if (!server->Start()) {
      WriteLog(kLogRed, "ERROR", "can not start the transport server socket on port %d : %d. ",
               config_.port, static_cast<int>(platform::GetLastError()));
      started = false;
    }
  }
  return started;
}

void PeerConnection::ResetChannels() {
  for (auto& entry : channels_)
    entry.second->Reset();
}

void PeerConnection::UpdateSessionId(const char* id) {
  if (PeerSocketClient* client = PeerSocketClient::Instance())
    client->UpdateSessionId(id);
  if (PeerSocketServer* server = PeerSocketServer::Instance())
    server->UpdateSessionId(id);
}

void PeerConnection::Shutdown() {
  // Sockets stop first, so their threads no longer call into channels while the channels' threads
  // are joined.
  if (PeerSocketClient* client = PeerSocketClient::Instance())
    client->Stop();
  if (PeerSocketServer* server = PeerSocketServer::Instance())
    server->Stop();
  for (auto& entry : channels_)
    entry.second->Shutdown();
}

void PeerConnection::OnPeerTimeout(int code, PayloadType payloadType) {
  // The observer is loaded once per event, so a concurrent SetObserver is seen either before or
  // after; with none set the event is dropped.
  if (PeerConnectionObserver* observer = observer_.load())
    observer->OnPeerTimeout(code, payloadType);
}

void PeerConnection::OnPeerClosed(int code, PayloadType payloadType) {
  if (PeerConnectionObserver* observer = observer_.load())
    observer->OnPeerClosed(code, payloadType);
}

void PeerConnection::OnPeerAuthed(int code, PayloadType payloadType) {
  if (PeerConnectionObserver* observer = observer_.load())
    observer->OnPeerAuthed(code, payloadType);
}

void PeerConnection::OnProbeBandwidth(int) {}

void PeerConnection::OnNetworkStats(float loss, int bandwidth, int rtt, int rto) {
  if (PeerConnectionObserver* observer = observer_.load()) {
    observer->OnNetworkStats(loss, bandwidth, rtt, rto);
  }
}

void PeerConnection::OnReceiveStats(float loss, int bandwidth, int rtt, int rto) {
  if (PeerConnectionObserver* observer = observer_.load()) {
    observer->OnReceiveStats(loss, bandwidth, rtt, rto);
  }
}

}  // namespace Sarvon
