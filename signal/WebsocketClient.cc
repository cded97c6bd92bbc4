#include "signal/WebsocketClient.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

#include <pthread.h>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "platform/Mutex.h"
#include "signal/AgentTrust.h"
#include "signal/MessageLimits.h"
#include "signal/SignalLog.h"
#include "signal/SignalSettings.h"
#include "signal/ThreadReaper.h"

namespace Sarvon {
namespace {

using Endpoint = websocketpp::client<websocketpp::config::asio_client>;
using MessagePtr = Endpoint::message_ptr;

constexpr char kTarget[] = "ws://127.0.0.1:9002";
constexpr uint16_t kAgentPort = 9002;
constexpr long kCloseHandshakeTimeoutMs = 1000;

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

struct WebsocketClient::Impl {
  // The client lock guards observer. It stays a plain recursive mutex, which the analysis
  // cannot follow: an observer's callback runs under it and may unregister, taking it again.
  std::recursive_mutex lock;
  std::shared_ptr<WebsocketClientObserver> observer;

  platform::Mutex handleLock;
  websocketpp::connection_hdl handle GUARDED_BY(handleLock);

  Endpoint endpoint;
  int reconnectDelayMs = 3000;

  platform::Mutex stopLock;
  std::condition_variable stopWake;
  bool started GUARDED_BY(stopLock) = false;
  bool stopping GUARDED_BY(stopLock) = false;
  // The thread has left ConnectLoop.
  bool ended GUARDED_BY(stopLock) = false;
  std::thread thread GUARDED_BY(stopLock);

  void ConnectLoop() EXCLUDES(stopLock, handleLock);
  void MarkEnded() EXCLUDES(stopLock);
  bool Stopping() EXCLUDES(stopLock);
  void CloseForStop() EXCLUDES(handleLock);
  void OnOpen(websocketpp::connection_hdl hdl) EXCLUDES(handleLock);
  void OnFail(websocketpp::connection_hdl hdl);
  void OnMessage(websocketpp::connection_hdl hdl, MessagePtr message) EXCLUDES(handleLock);
  void OnClose(websocketpp::connection_hdl hdl);
  bool IsCurrent(websocketpp::connection_hdl hdl) EXCLUDES(handleLock);
  void Drop(websocketpp::connection_hdl hdl);
};

WebsocketClient::WebsocketClient() : impl_(std::make_shared<Impl>()) {
  Impl& impl = *impl_;
  impl.reconnectDelayMs = SignalSettings::Load().reconnectDelayMs;
  impl.endpoint.clear_access_channels(websocketpp::log::alevel::all);
  impl.endpoint.set_error_channels(websocketpp::log::elevel::all);
  impl.endpoint.init_asio();
  // A longer message is refused from its frame header, before its payload is read: the
  // connection closes with "message too big" and is dialled again.
  impl.endpoint.set_max_message_size(MessageLimits::kMessageBytes);
  impl.endpoint.set_message_handler([&impl](websocketpp::connection_hdl hdl, MessagePtr message) {
    impl.OnMessage(hdl, message);
  });
  impl.endpoint.set_open_handler([&impl](websocketpp::connection_hdl hdl) { impl.OnOpen(hdl); });
  impl.endpoint.set_fail_handler([&impl](websocketpp::connection_hdl hdl) { impl.OnFail(hdl); });
  impl.endpoint.set_close_handler([&impl](websocketpp::connection_hdl hdl) { impl.OnClose(hdl); });
}

WebsocketClient::~WebsocketClient() {
  Stop();
}

void WebsocketClient::Start() {
  platform::MutexLock hold(&impl_->stopLock);
  if (impl_->started || impl_->stopping)
    return;
  impl_->started = true;
  // The client is completely built before its thread sees it. The thread shares the client's
  // state, which so outlives this object when the thread is stopped from inside a callback.
  std::shared_ptr<Impl> impl = impl_;
  impl_->thread = std::thread([impl] {
    pthread_setname_np(pthread_self(), "signal-ws");
    impl->ConnectLoop();
    impl->MarkEnded();
  });
}

void WebsocketClient::Stop() {
  std::thread thread;
  {
    platform::MutexLock hold(&impl_->stopLock);
    impl_->stopping = true;
    thread = std::move(impl_->thread);
  }
  impl_->stopWake.notify_all();
  if (!thread.joinable())
    return;
  // Runs on the client's thread; the thread holds the state alive until it ends.
  Impl* impl = impl_.get();
  asio::post(impl->endpoint.get_io_service(), [impl] { impl->CloseForStop(); });
  if (thread.get_id() == std::this_thread::get_id()) {
    ThreadReaper::Adopt(std::move(thread));  // ends once the callback in progress returns
  } else {
    thread.join();
  }
}

void WebsocketClient::StopForExit(int timeoutMs) {
  Impl* impl = impl_.get();
  {
    platform::MutexLock hold(&impl->stopLock);
    impl->stopping = true;
    if (!impl->thread.joinable() || impl->thread.get_id() == std::this_thread::get_id())
      return;
  }
  impl->stopWake.notify_all();
  // A dial or connection in progress ends once the handler in progress returns; a run that
  // begins later returns at once.
  impl->endpoint.stop();
  std::thread thread;
  {
    platform::MutexLock hold(&impl->stopLock);
    if (!hold.WaitFor(&impl->stopWake, std::chrono::milliseconds(timeoutMs),
                      [impl]() REQUIRES(impl->stopLock) { return impl->ended; }))
      return;
    thread = std::move(impl->thread);
  }
  thread.join();
}

void WebsocketClient::MakeErrorCategories() {
  ::asio::error::get_netdb_category();
  ::asio::error::get_addrinfo_category();
  ::asio::error::get_misc_category();
  ::websocketpp::error::get_category();
  ::websocketpp::transport::error::get_category();
  ::websocketpp::transport::asio::error::get_category();
  ::websocketpp::transport::asio::socket::get_socket_category();
  ::websocketpp::processor::error::get_processor_category();
}

void WebsocketClient::send(const std::string& text) {
  websocketpp::connection_hdl hdl;
  {
    platform::MutexLock hold(&impl_->handleLock);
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
  while (!Stopping()) {
    try {
      websocketpp::lib::error_code ec;
      Endpoint::connection_ptr connection = endpoint.get_connection(kTarget, ec);
      if (ec) {
        Print("Get connection error: " + ec.message() + "\n");
      } else {
        // Bounds the wait for the agent's part of a closing handshake (also the one Stop
        // begins), so that unloading the library does not hang on a silent agent.
        connection->set_close_handshake_timeout(kCloseHandshakeTimeoutMs);
        endpoint.connect(connection);
        endpoint.run();
      }
    } catch (const std::exception& e) {
      Print(std::string("Websocket exception: ") + e.what() + "\n");
    } catch (...) {
      Print("Websocket exception: unknown\n");
    }
    {
      platform::MutexLock hold(&handleLock);
      handle.reset();
    }
    if (Stopping())
      break;
    Print("Attempting to reconnect in 3 seconds...\n");
    try {
      endpoint.reset();
    } catch (...) {
    }
    platform::MutexLock hold(&stopLock);
    hold.WaitFor(&stopWake, std::chrono::milliseconds(reconnectDelayMs),
                 [this]() REQUIRES(stopLock) { return stopping; });
  }
}

void WebsocketClient::Impl::MarkEnded() {
  {
    platform::MutexLock hold(&stopLock);
    ended = true;
  }
  stopWake.notify_all();
}

bool WebsocketClient::Impl::Stopping() {
  platform::MutexLock hold(&stopLock);
  return stopping;
}

void WebsocketClient::Impl::CloseForStop() {
  websocketpp::connection_hdl hdl;
  {
    platform::MutexLock hold(&handleLock);
    hdl = handle;
  }
  // An open connection ends with a close frame; a dial in progress (or nothing) ends at once.
  websocketpp::lib::error_code ec;
  if (!hdl.expired())
    endpoint.close(hdl, websocketpp::close::status::going_away, "", ec);
  if (hdl.expired() || ec)
    endpoint.stop();
}

bool WebsocketClient::Impl::IsCurrent(websocketpp::connection_hdl hdl) {
  platform::MutexLock hold(&handleLock);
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
      platform::MutexLock hold(&handleLock);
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

void WebsocketClient::Impl::OnClose(websocketpp::connection_hdl hdl) {
  Print("on_close");
  websocketpp::lib::error_code ec;
  Endpoint::connection_ptr connection = endpoint.get_con_from_hdl(hdl, ec);
  if (connection &&
      connection->get_local_close_code() == websocketpp::close::status::message_too_big) {
    SIGNAL_LOG("message from the agent refused: longer than %zu bytes; the connection is closed.",
               MessageLimits::kMessageBytes);
  }
}

}  // namespace Sarvon
