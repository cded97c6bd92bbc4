/*
 * Runs a websocketpp server on its own thread that serves the page's two files over HTTP and keeps
 * the latest WebSocket client. Impl is shared: the server's handlers reach it through a raw
 * pointer, which the destructor's join keeps valid, while tasks posted to the owner thread hold it
 * weakly. Start sets the handlers first, then listens, accepts and starts the thread, and any
 * failure before the thread returns false with nothing running.
 */
#include "TestRelay.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "platform/ThreadMessageQueue.h"

using Server = websocketpp::server<websocketpp::config::asio>;

struct TestRelay::Impl {
  std::string pageDir;
  std::function<void(const std::string&)> onMessage;
  platform::ThreadId owner;
  Server server;
  std::thread thread;
  mutable std::mutex lock;
  websocketpp::connection_hdl client;
  bool hasClient = false;
};

TestRelay::TestRelay(std::string pageDir, std::function<void(const std::string&)> onMessage)
    : impl_(std::make_shared<Impl>()) {
  impl_->pageDir = std::move(pageDir);
  impl_->onMessage = std::move(onMessage);
  impl_->owner = platform::GetCurrentThreadId();
}

TestRelay::~TestRelay() {
  // Only a started relay has a thread; stop ends run() so the join returns.
  if (impl_->thread.joinable()) {
    impl_->server.stop();
    impl_->thread.join();
  }
}

bool TestRelay::Start(const std::string& address, uint16_t port) {
  Impl* impl = impl_.get();
  Server& s = impl->server;
  s.clear_access_channels(websocketpp::log::alevel::all);
  s.clear_error_channels(websocketpp::log::elevel::all);
  s.init_asio();
  s.set_reuse_addr(true);
  s.set_http_handler([impl](websocketpp::connection_hdl hdl) {
    Server::connection_ptr con = impl->server.get_con_from_hdl(hdl);
    const std::string resource = con->get_resource();
    // The query is cut off: "/client.js?v=2" is served as "/client.js".
    const std::string path = resource.substr(0, resource.find('?'));
    // Only the page's own two files are served.
    std::string file, type;
    if (path == "/" || path == "/index.html") {
      file = "index.html";
      type = "text/html";
    } else if (path == "/client.js") {
      file = "client.js";
      type = "application/javascript";
    }
    std::ifstream in(impl->pageDir + "/" + file, std::ios::binary);
    // Any other path leaves file empty and gets 404, as does a file that cannot be opened.
    if (file.empty() || !in) {
      con->set_status(websocketpp::http::status_code::not_found);
      return;
    }
    std::stringstream body;
    body << in.rdbuf();
    con->set_body(body.str());
    con->append_header("Content-Type", type);
    con->set_status(websocketpp::http::status_code::ok);
  });
  s.set_open_handler([impl](websocketpp::connection_hdl hdl) {
    std::lock_guard<std::mutex> hold(impl->lock);
    // A newer connection replaces the stored client, so Send reaches only the latest.
    impl->client = hdl;
    impl->hasClient = true;
  });
  s.set_close_handler([impl](websocketpp::connection_hdl) {
    std::lock_guard<std::mutex> hold(impl->lock);
    impl->hasClient = false;
  });
  std::weak_ptr<Impl> weak = impl_;
  // The payload is copied into text on the server thread before being posted, since the task runs
  // later on the owner thread.
  s.set_message_handler([impl, weak](websocketpp::connection_hdl, Server::message_ptr msg) {
    const std::string text = msg->get_payload();
    platform::PostThreadTask(impl->owner, [weak, text] {
      // Tasks run on the owner thread, which also destroys the relay: a gone relay is seen here.
      if (std::shared_ptr<Impl> relay = weak.lock())
        relay->onMessage(text);
    });
  });
  websocketpp::lib::error_code ec;
  s.listen(asio::ip::tcp::endpoint(asio::ip::make_address(address), port), ec);
  if (ec)
    return false;
  s.start_accept(ec);
  if (ec)
    return false;
  impl->thread = std::thread([impl] { impl->server.run(); });
  return true;
}

bool TestRelay::Send(const std::string& text) {
  // The lock is held through the send so the open and close handlers cannot change the client
  // meanwhile.
  std::lock_guard<std::mutex> hold(impl_->lock);
  if (!impl_->hasClient)
    return false;
  websocketpp::lib::error_code ec;
  impl_->server.send(impl_->client, text, websocketpp::frame::opcode::text, ec);
  return !ec;
}

bool TestRelay::connected() const {
  std::lock_guard<std::mutex> hold(impl_->lock);
  return impl_->hasClient;
}
