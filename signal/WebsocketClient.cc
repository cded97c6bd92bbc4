#include "signal/WebsocketClient.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "signal/AgentTrust.h"
#include "signal/SignalLog.h"
#include "signal/SignalSettings.h"

namespace Sarvon {
namespace {

using Endpoint = websocketpp::client<websocketpp::config::asio_client>;
using MessagePtr = Endpoint::message_ptr;

constexpr char kTarget[] = "ws://127.0.0.1:9002";
constexpr uint16_t kAgentPort = 9002;

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

struct WebsocketClient::Impl {
  std::recursive_mutex lock;  // the client lock; recursive so a callback may unregister
  std::shared_ptr<WebsocketClientObserver> observer;

  std::mutex handleLock;
  websocketpp::connection_hdl handle;

  Endpoint endpoint;
  int reconnectDelayMs = 3000;
  std::once_flag started;
  std::thread thread;
  std::atomic<std::thread::id> threadId{};

  void ConnectLoop();
  void OnOpen(websocketpp::connection_hdl hdl);
  void OnFail(websocketpp::connection_hdl hdl);
  void OnMessage(websocketpp::connection_hdl hdl, MessagePtr message);
  void OnClose(websocketpp::connection_hdl hdl);
  bool IsCurrent(websocketpp::connection_hdl hdl);
  void Drop(websocketpp::connection_hdl hdl);
};

WebsocketClient& WebsocketClient::Instance() {
  static std::mutex creation;
  static WebsocketClient* client = nullptr;
  std::lock_guard<std::mutex> hold(creation);
  if (!client)
    client = new WebsocketClient();
  return *client;
}

WebsocketClient::WebsocketClient() : impl_(new Impl) {
  Impl& impl = *impl_;
  impl.reconnectDelayMs = SignalSettings::Load().reconnectDelayMs;
  impl.endpoint.clear_access_channels(websocketpp::log::alevel::all);
  impl.endpoint.set_error_channels(websocketpp::log::elevel::all);
  impl.endpoint.init_asio();
  impl.endpoint.set_message_handler([&impl](websocketpp::connection_hdl hdl, MessagePtr message) {
    impl.OnMessage(hdl, message);
  });
  impl.endpoint.set_open_handler([&impl](websocketpp::connection_hdl hdl) { impl.OnOpen(hdl); });
  impl.endpoint.set_fail_handler([&impl](websocketpp::connection_hdl hdl) { impl.OnFail(hdl); });
  impl.endpoint.set_close_handler([&impl](websocketpp::connection_hdl hdl) { impl.OnClose(hdl); });
}

void WebsocketClient::Start() {
  Impl& impl = *impl_;
  // The client is completely built before its thread sees it.
  std::call_once(impl.started, [&impl] {
    impl.thread = std::thread([&impl] { impl.ConnectLoop(); });
    impl.thread.detach();
  });
}

bool WebsocketClient::OnClientThread() const {
  return std::this_thread::get_id() == impl_->threadId.load();
}

void WebsocketClient::send(const std::string& text) {
  websocketpp::connection_hdl hdl;
  {
    std::lock_guard<std::mutex> hold(impl_->handleLock);
    hdl = impl_->handle;
  }
  websocketpp::lib::error_code ec;
  try {
    impl_->endpoint.send(hdl, text, websocketpp::frame::opcode::text, ec);
  } catch (const std::exception& e) {
    Print(std::string("Echo failed because: (") + e.what() + ")\n");
    return;
  }
  if (ec)
    Print("Echo failed because: (" + ec.message() + ")\n");
}

void WebsocketClient::SetObserver(std::shared_ptr<WebsocketClientObserver> observer) {
  std::lock_guard<std::recursive_mutex> hold(impl_->lock);
  impl_->observer = std::move(observer);
}

void WebsocketClient::ClearObserver(const WebsocketClientObserver* observer) {
  std::lock_guard<std::recursive_mutex> hold(impl_->lock);
  if (impl_->observer.get() == observer)
    impl_->observer.reset();
}

void WebsocketClient::Impl::ConnectLoop() {
  threadId = std::this_thread::get_id();
  for (;;) {
    try {
      websocketpp::lib::error_code ec;
      Endpoint::connection_ptr connection = endpoint.get_connection(kTarget, ec);
      if (ec) {
        Print("Get connection error: " + ec.message() + "\n");
      } else {
        endpoint.connect(connection);
        endpoint.run();
      }
    } catch (const std::exception& e) {
      Print(std::string("Websocket exception: ") + e.what() + "\n");
    } catch (...) {
      Print("Websocket exception: unknown\n");
    }
    {
      std::lock_guard<std::mutex> hold(handleLock);
      handle.reset();
    }
    Print("Attempting to reconnect in 3 seconds...\n");
    try {
      endpoint.reset();
    } catch (...) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(reconnectDelayMs));
  }
}

bool WebsocketClient::Impl::IsCurrent(websocketpp::connection_hdl hdl) {
  std::lock_guard<std::mutex> hold(handleLock);
  return !handle.owner_before(hdl) && !hdl.owner_before(handle) && !hdl.expired();
}

void WebsocketClient::Impl::Drop(websocketpp::connection_hdl hdl) {
  websocketpp::lib::error_code ec;
  endpoint.close(hdl, websocketpp::close::status::policy_violation, "", ec);
  if (ec) {
    Endpoint::connection_ptr connection = endpoint.get_con_from_hdl(hdl, ec);
    if (connection)
      connection->get_raw_socket().close(ec);
  }
}

void WebsocketClient::Impl::OnOpen(websocketpp::connection_hdl hdl) {
  Print("on_open: Connected to Pindrove\n");
  try {
    websocketpp::lib::error_code ec;
    Endpoint::connection_ptr connection = endpoint.get_con_from_hdl(hdl, ec);
    uint16_t localPort = 0;
    if (connection) {
      asio::error_code aec;
      localPort = connection->get_raw_socket().local_endpoint(aec).port();
    }
    std::string why;
    if (!connection || !AgentTrust::Check(kAgentPort, localPort, &why)) {
      // Nothing goes to an agent that may belong to another user; the next dial tries again.
      SIGNAL_LOG("signalling agent not trusted, nothing sent: %s", why.c_str());
      Drop(hdl);
      return;
    }
    {
      std::lock_guard<std::mutex> hold(handleLock);
      handle = hdl;
    }
    std::lock_guard<std::recursive_mutex> hold(lock);
    std::shared_ptr<WebsocketClientObserver> current = observer;
    if (current)
      current->OnOpen();
  } catch (const std::exception& e) {
    Print(std::string("Websocket exception: ") + e.what() + "\n");
    Drop(hdl);
  }
}

void WebsocketClient::Impl::OnFail(websocketpp::connection_hdl) {
  Print("on_fail: Connection failed\n");
}

void WebsocketClient::Impl::OnMessage(websocketpp::connection_hdl hdl, MessagePtr message) {
  if (!IsCurrent(hdl))
    return;  // an untrusted connection on its way out
  try {
    std::string text = message->get_payload();
    std::lock_guard<std::recursive_mutex> hold(lock);
    std::shared_ptr<WebsocketClientObserver> current = observer;
    if (current)
      current->OnMessage(std::move(text));
  } catch (const std::exception& e) {
    Print(std::string("Websocket exception: ") + e.what() + "\n");
    Drop(hdl);
  }
}

void WebsocketClient::Impl::OnClose(websocketpp::connection_hdl) {
  Print("on_close");
}

}  // namespace Sarvon
