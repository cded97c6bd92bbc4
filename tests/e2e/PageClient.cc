/*
 * Plays a browser page's side of signalling against the server over a WebSocket. Connect runs the
 * websocketpp loop on thread_; its handlers append "open", "closed" and "offer" to steps_ and pass
 * offers and candidates on to the GstAnswerer. The answerer's callbacks send the answer and its
 * candidates back, along with made-up mDNS host candidates. The WaitFor methods poll steps_, or
 * the answerer's counters, from the caller's thread. A client ends through Leave, with a close
 * frame, or through Vanish, without one; the destructor vanishes any client that has done neither.
 */
#include "tests/e2e/PageClient.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "rtc/tests/session/GstAnswerer.h"

namespace e2e {
namespace {

using Client = websocketpp::client<websocketpp::config::asio_client>;

std::string Write(const Json::Value& message) {
  Json::StreamWriterBuilder builder;
  // Empty indentation writes the whole message on one line.
  builder["indentation"] = "";
  return Json::writeString(builder, message);
}

Json::Value CandidateMessage(const std::string& candidate, unsigned mline) {
  Json::Value message;
  message["type"] = "candidate";
  message["candidate"] = candidate;
  message["sdpMid"] = "";
  message["sdpMLineIndex"] = static_cast<int>(mline);
  return message;
}

// The value of the description's first "a=<name>:" line, or "".
std::string SdpValue(const std::string& sdp, const std::string& name) {
  const std::string key = "a=" + name + ":";
  const size_t at = sdp.find(key);
  if (at == std::string::npos)
    return "";
  const size_t start = at + key.size();
  // Stops at the first CR or LF. When neither follows, npos reaches substr, which then takes the
  // rest. For example, "a=ice-ufrag:abcd\r\n" gives "abcd".
  return sdp.substr(start, sdp.find_first_of("\r\n", start) - start);
}

// A fresh random mDNS name, as a browser makes one for each local address.
std::string MdnsName(std::mt19937_64& random) {
  const uint64_t high = random();
  const uint64_t low = random();
  char name[64];
  // Shaped as a version-4 UUID: the third group starts with 4, and 0x8000 | (… & 0x3fff) sets the
  // fourth group's top two bits to 10.
  std::snprintf(name, sizeof(name), "%08x-%04x-4%03x-%04x-%012llx.local",
                static_cast<unsigned>(high >> 32), static_cast<unsigned>(high >> 16) & 0xffff,
                static_cast<unsigned>(high) & 0xfff,
                0x8000 | (static_cast<unsigned>(low >> 48) & 0x3fff),
                static_cast<unsigned long long>(low & 0xffffffffffffULL));
  return name;
}

}  // namespace

struct PageClient::Socket {
  Client client;
  websocketpp::connection_hdl hdl;
};

PageClient::PageClient(bool answer)
    : answer_(answer),
      answerer_(std::make_unique<GstAnswerer>(/*decode=*/false)),
      socket_(std::make_unique<Socket>()) {
  // The answer is stored before "answer sent" is added, so a waiter that sees the step finds
  // answerMessage_ already set. The mDNS candidates carry the answer's own ufrag.
  answerer_->onAnswer = [this](const std::string& sdp) {
    Json::Value message;
    message["type"] = "answer";
    message["sdp"] = sdp;
    answerMessage_ = Write(message);
    Send(answerMessage_);
    SendMdnsCandidates(SdpValue(sdp, "ice-ufrag"));
    steps_.Add("answer sent");
  };
  answerer_->onCandidate = [this](unsigned mline, const std::string& candidate) {
    Send(Write(CandidateMessage(candidate, mline)));
  };
}

void PageClient::SendMdnsCandidates(const std::string& ufrag) {
  std::mt19937_64 random(std::random_device{}());
  // Chromium's priorities for a host candidate of its first and second network.
  struct Network {
    int id;
    unsigned long udp;
    unsigned long tcp;
  };
  for (const Network& network :
       {Network{1, 2122260223, 1518280447}, Network{2, 2122197247, 1518214911}}) {
    const std::string name = MdnsName(random);
    const std::string tail = " generation 0" + (ufrag.empty() ? "" : " ufrag " + ufrag) +
                             " network-id " + std::to_string(network.id);
    // Picks a port from 49152 to 65535.
    const unsigned port = 49152 + static_cast<unsigned>(random() % 16384);
    Send(Write(CandidateMessage("candidate:" + std::to_string(random() % 4294967295u) + " 1 udp " +
                                    std::to_string(network.udp) + " " + name + " " +
                                    std::to_string(port) + " typ host" + tail,
                                0)));
    Send(Write(CandidateMessage("candidate:" + std::to_string(random() % 4294967295u) + " 1 tcp " +
                                    std::to_string(network.tcp) + " " + name +
                                    " 9 typ host tcptype active" + tail,
                                0)));
  }
  Send(Write(CandidateMessage("", 0)));
}

PageClient::~PageClient() {
  if (!left_)
    Vanish();
}

// Logging is silenced first. A bad URI returns false before any thread starts. The loop runs on
// thread_ until it is stopped, and the wait succeeds once "open" is the later of "open" and
// "closed".
bool PageClient::Connect(const std::string& host, int port, int timeoutMs) {
  Client& client = socket_->client;
  client.clear_access_channels(websocketpp::log::alevel::all);
  client.clear_error_channels(websocketpp::log::elevel::all);
  client.init_asio();
  client.set_open_handler([this](websocketpp::connection_hdl) { steps_.Add("open"); });
  client.set_close_handler([this](websocketpp::connection_hdl) { steps_.Add("closed"); });
  client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
    OnText(message->get_payload());
  });
  websocketpp::lib::error_code ec;
  Client::connection_ptr connection =
      client.get_connection("ws://" + host + ":" + std::to_string(port) + "/ws", ec);
  if (ec)
    return false;
  socket_->hdl = connection->get_handle();
  client.connect(connection);
  thread_ = std::thread([this] { socket_->client.run(); });
  return steps_.WaitFor(IsOpen, timeoutMs);
}

void PageClient::OnText(const std::string& text) {
  Json::Value message;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // Text that is not a JSON object is dropped.
  if (!reader->parse(text.data(), text.data() + text.size(), &message, nullptr) ||
      !message.isObject()) {
    return;
  }
  const std::string type = message["type"].asString();
  if (type == "offer") {
    // Without answer_, the offer is never answered: only the mDNS candidates go out, with no
    // ufrag, and the server's candidates are ignored.
    if (answer_)
      answerer_->SetOffer(message["sdp"].asString());
    else
      SendMdnsCandidates("");
    steps_.Add("offer");
  } else if (type == "candidate" && answer_) {
    answerer_->AddCandidate(static_cast<unsigned>(message["sdpMLineIndex"].asInt()),
                            message["candidate"].asString());
  }
}

void PageClient::Send(const std::string& text) {
  websocketpp::lib::error_code ec;
  socket_->client.send(socket_->hdl, text, websocketpp::frame::opcode::text, ec);
}

// Scans from the newest entry, so ["open", "closed"] gives false and ["open", "offer"] gives true.
bool PageClient::IsOpen(const std::vector<std::string>& steps) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (*it == "open" || *it == "closed")
      return *it == "open";
  }
  return false;
}

bool PageClient::WaitForStep(const std::string& step, int timeoutMs) {
  return steps_.WaitFor(
      [&step](const std::vector<std::string>& steps) {
        // Finds the step anywhere in the log, not only as the latest entry.
        return std::find(steps.begin(), steps.end(), step) != steps.end();
      },
      timeoutMs);
}

bool PageClient::WaitForOffer(int timeoutMs) {
  return WaitForStep("offer", timeoutMs);
}

bool PageClient::WaitForAnswerSent(int timeoutMs) {
  return WaitForStep("answer sent", timeoutMs);
}

bool PageClient::WaitForMedia(int timeoutMs) {
  // The answerer's counters change without an event: the log's wait looks at them every few ms.
  return steps_.WaitFor(
      [this](const std::vector<std::string>&) {
        return answerer_->channelOpen && answerer_->videoFrames > 0;
      },
      timeoutMs);
}

void PageClient::SendSecondDescription(int timeoutMs) {
  // The step is added after answerMessage_ is set, on the answerer's thread.
  if (WaitForAnswerSent(timeoutMs))
    Send(answerMessage_);
}

void PageClient::LoseMedia() {
  // Only the media stops; the WebSocket stays open.
  answerer_->Stop();
}

void PageClient::Leave() {
  // left_ is set first so the destructor does not Vanish as well. The method then waits up to 3 s
  // for the close handler, unless close failed, before it stops the loop and joins the thread.
  left_ = true;
  answerer_->Stop();
  websocketpp::lib::error_code ec;
  socket_->client.close(socket_->hdl, websocketpp::close::status::going_away, "", ec);
  if (!ec)
    steps_.WaitFor([](const std::vector<std::string>& steps) { return !IsOpen(steps); }, 3000);
  socket_->client.stop();
  if (thread_.joinable())
    thread_.join();
}

void PageClient::Vanish() {
  left_ = true;
  answerer_->Stop();
  // The loop stops with the connection still open; destroying the client then closes its socket
  // without a close frame.
  socket_->client.stop();
  if (thread_.joinable())
    thread_.join();
  socket_.reset();
}

}  // namespace e2e
