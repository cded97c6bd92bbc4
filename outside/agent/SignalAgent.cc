#include "outside/agent/SignalAgent.h"

#include <json/json.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

namespace outside {
namespace {

using Endpoint = websocketpp::server<websocketpp::config::asio>;

// The page's WebSocket path; every other path is the signalling library's.
constexpr char kPagePath[] = "/ws";

std::string PathOf(const std::string& resource) {
  return resource.substr(0, resource.find('?'));
}

}  // namespace

struct SignalAgent::Server {
  Endpoint endpoint;
  std::thread thread;
  std::mutex lock;  // guards the maps below
  std::map<websocketpp::connection_hdl, int, std::owner_less<websocketpp::connection_hdl>> numbers;
  std::set<websocketpp::connection_hdl, std::owner_less<websocketpp::connection_hdl>> open;
  std::map<int, websocketpp::connection_hdl> pages;  // open page connections by number
  int next = 1;

  bool IsPage(websocketpp::connection_hdl hdl) {
    websocketpp::lib::error_code ec;
    Endpoint::connection_ptr con = endpoint.get_con_from_hdl(hdl, ec);
    return !ec && PathOf(con->get_resource()) == kPagePath;
  }
  bool PageHandle(int number, websocketpp::connection_hdl* hdl) {
    std::lock_guard<std::mutex> hold(lock);
    auto found = pages.find(number);
    if (found == pages.end())
      return false;
    *hdl = found->second;
    return true;
  }

  int NumberOf(websocketpp::connection_hdl hdl) {
    std::lock_guard<std::mutex> hold(lock);
    auto found = numbers.find(hdl);
    if (found != numbers.end())
      return found->second;
    int number = next++;
    numbers[hdl] = number;
    return number;
  }
  std::vector<websocketpp::connection_hdl> Open() {
    std::lock_guard<std::mutex> hold(lock);
    return std::vector<websocketpp::connection_hdl>(open.begin(), open.end());
  }
};

SignalAgent::SignalAgent(uint16_t port) : port_(port) {}

SignalAgent::~SignalAgent() {
  Stop();
}

bool SignalAgent::Start(std::string* error) {
  if (server_)
    return true;
  auto server = std::make_unique<Server>();
  Server* s = server.get();
  Endpoint& endpoint = s->endpoint;
  endpoint.clear_access_channels(websocketpp::log::alevel::all);
  endpoint.clear_error_channels(websocketpp::log::elevel::all);
  endpoint.init_asio();
  endpoint.set_reuse_addr(true);
  endpoint.set_http_handler([this, s](websocketpp::connection_hdl hdl) {
    Endpoint::connection_ptr con = s->endpoint.get_con_from_hdl(hdl);
    const std::string path = PathOf(con->get_resource());
    // Only the page's own two files are served; no other path reaches the file system.
    std::string file, type;
    if (path == "/" || path == "/index.html") {
      file = "index.html";
      type = "text/html; charset=utf-8";
    } else if (path == "/client.js") {
      file = "client.js";
      type = "application/javascript";
    }
    std::string folder;
    {
      std::lock_guard<std::mutex> hold(lock_);
      folder = pageFolder_;
    }
    std::ifstream in;
    if (!file.empty() && !folder.empty())
      in.open(folder + "/" + file, std::ios::binary);
    if (!in.is_open()) {
      con->set_status(websocketpp::http::status_code::not_found);
      con->set_body("not found\n");
      return;
    }
    std::stringstream body;
    body << in.rdbuf();
    con->set_body(body.str());
    con->append_header("Content-Type", type);
    con->append_header("Cache-Control", "no-store");
    con->set_status(websocketpp::http::status_code::ok);
  });
  endpoint.set_open_handler([this, s](websocketpp::connection_hdl hdl) {
    int number = s->NumberOf(hdl);
    if (s->IsPage(hdl)) {
      {
        std::lock_guard<std::mutex> hold(s->lock);
        s->pages[number] = hdl;
      }
      Notify("page-open", number, "");
      return;
    }
    {
      std::lock_guard<std::mutex> hold(s->lock);
      s->open.insert(hdl);
    }
    OnOpen(number);
    std::vector<std::string> greeting;
    {
      std::lock_guard<std::mutex> hold(lock_);
      greeting = greeting_;
    }
    for (const std::string& text : greeting) {
      websocketpp::lib::error_code ec;
      s->endpoint.send(hdl, text, websocketpp::frame::opcode::text, ec);
    }
  });
  endpoint.set_message_handler(
      [this, s](websocketpp::connection_hdl hdl, Endpoint::message_ptr msg) {
        if (msg->get_opcode() != websocketpp::frame::opcode::text)
          return;
        int number = s->NumberOf(hdl);
        if (s->IsPage(hdl)) {
          Notify("page-recv", number, msg->get_payload());
          return;
        }
        OnMessage(number, msg->get_payload());
        // Acknowledge a key when the chosen try arrives.
        Json::Value message;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const std::string& text = msg->get_payload();
        if (!reader->parse(text.data(), text.data() + text.size(), &message, &errors))
          return;
        if (!message.isObject() || message["type"] != "submit_sk" || !message["sk"].isString())
          return;
        std::string key = message["sk"].asString();
        std::string reply;
        {
          std::lock_guard<std::mutex> hold(lock_);
          int tries = ++keyTries_[key];
          if (ackOnTry_ <= 0 || tries != ackOnTry_)
            return;
          Json::Value ack(Json::objectValue);
          ack["sk"] = key;
          if (ackStyle_ == AckStyle::kSubmitSkAck) {
            ack["type"] = "submit_sk_ack";
          } else {
            ack["type"] = "submit_sk";
            ack["status"] = "ok";
          }
          reply = Json::writeString(Json::StreamWriterBuilder(), ack);
        }
        websocketpp::lib::error_code ec;
        s->endpoint.send(hdl, reply, websocketpp::frame::opcode::text, ec);
      });
  auto closed = [this, s](websocketpp::connection_hdl hdl) {
    bool wasOpen;
    int page = 0;
    {
      std::lock_guard<std::mutex> hold(s->lock);
      wasOpen = s->open.erase(hdl) > 0;
      std::owner_less<websocketpp::connection_hdl> less;
      for (auto it = s->pages.begin(); it != s->pages.end(); ++it) {
        if (!less(it->second, hdl) && !less(hdl, it->second)) {
          page = it->first;
          s->pages.erase(it);
          break;
        }
      }
    }
    if (page != 0) {
      Notify("page-close", page, "");
      return;
    }
    if (wasOpen)
      OnClose(s->NumberOf(hdl));
  };
  endpoint.set_close_handler(closed);
  endpoint.set_fail_handler(closed);

  websocketpp::lib::error_code ec;
  endpoint.listen(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  if (!ec)
    endpoint.start_accept(ec);
  if (ec) {
    if (error)
      *error = ec.message();
    return false;
  }
  s->thread = std::thread([s] {
    try {
      s->endpoint.run();
    } catch (...) {
    }
  });
  server_ = std::move(server);
  return true;
}

void SignalAgent::Stop() {
  if (!server_)
    return;
  Server* s = server_.get();
  // The acceptor and the connections belong to the agent's thread: stop them there.
  asio::post(s->endpoint.get_io_service(), [s] {
    websocketpp::lib::error_code ec;
    s->endpoint.stop_listening(ec);
    for (const auto& hdl : s->Open()) {
      s->endpoint.close(hdl, websocketpp::close::status::going_away, "", ec);
    }
    std::map<int, websocketpp::connection_hdl> pages;
    {
      std::lock_guard<std::mutex> hold(s->lock);
      pages = s->pages;
    }
    for (const auto& page : pages)
      s->endpoint.close(page.second, websocketpp::close::status::going_away, "", ec);
  });
  // Give the closes a moment to be exchanged, then end the loop whatever remains.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_until(hold, deadline, [this] { return open_ == 0; });
  }
  s->endpoint.stop();
  if (s->thread.joinable())
    s->thread.join();
  server_.reset();
  std::lock_guard<std::mutex> hold(lock_);
  open_ = 0;
  changed_.notify_all();
}

bool SignalAgent::Send(const std::string& text) {
  if (!server_)
    return false;
  bool sent = false;
  for (const auto& hdl : server_->Open()) {
    websocketpp::lib::error_code ec;
    server_->endpoint.send(hdl, text, websocketpp::frame::opcode::text, ec);
    if (!ec)
      sent = true;
  }
  return sent;
}

void SignalAgent::CloseConnections() {
  if (!server_)
    return;
  Server* s = server_.get();
  asio::post(s->endpoint.get_io_service(), [s] {
    for (const auto& hdl : s->Open()) {
      websocketpp::lib::error_code ec;
      s->endpoint.close(hdl, websocketpp::close::status::normal, "", ec);
    }
  });
}

void SignalAgent::SetPageFolder(std::string folder) {
  std::lock_guard<std::mutex> hold(lock_);
  pageFolder_ = std::move(folder);
}

bool SignalAgent::SendToPage(int connection, const std::string& text) {
  websocketpp::connection_hdl hdl;
  if (!server_ || !server_->PageHandle(connection, &hdl))
    return false;
  websocketpp::lib::error_code ec;
  server_->endpoint.send(hdl, text, websocketpp::frame::opcode::text, ec);
  return !ec;
}

void SignalAgent::ClosePage(int connection, const std::string& reason) {
  if (!server_)
    return;
  Server* s = server_.get();
  asio::post(s->endpoint.get_io_service(), [s, connection, reason] {
    websocketpp::connection_hdl hdl;
    if (!s->PageHandle(connection, &hdl))
      return;
    websocketpp::lib::error_code ec;
    s->endpoint.close(hdl, websocketpp::close::status::try_again_later, reason, ec);
  });
}

void SignalAgent::SetGreeting(std::vector<std::string> texts) {
  std::lock_guard<std::mutex> hold(lock_);
  greeting_ = std::move(texts);
}

void SignalAgent::SetAckOnTry(int n, AckStyle style) {
  std::lock_guard<std::mutex> hold(lock_);
  ackOnTry_ = n;
  ackStyle_ = style;
}

void SignalAgent::SetEventSink(EventSink sink) {
  std::lock_guard<std::mutex> hold(lock_);
  sink_ = std::move(sink);
}

void SignalAgent::OnOpen(int connection) {
  EventSink sink;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++opened_;
    ++open_;
    sink = sink_;
    changed_.notify_all();
  }
  if (sink)
    sink("open", connection, "");
}

void SignalAgent::OnMessage(int connection, const std::string& text) {
  EventSink sink;
  {
    std::lock_guard<std::mutex> hold(lock_);
    frames_.push_back(Frame{connection, text});
    sink = sink_;
    changed_.notify_all();
  }
  if (sink)
    sink("recv", connection, text);
}

void SignalAgent::OnClose(int connection) {
  EventSink sink;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (open_ > 0)
      --open_;
    sink = sink_;
    changed_.notify_all();
  }
  if (sink)
    sink("close", connection, "");
}

void SignalAgent::Notify(const std::string& event, int connection, const std::string& text) {
  EventSink sink;
  {
    std::lock_guard<std::mutex> hold(lock_);
    sink = sink_;
  }
  if (sink)
    sink(event, connection, text);
}

std::vector<SignalAgent::Frame> SignalAgent::Frames() const {
  std::lock_guard<std::mutex> hold(lock_);
  return frames_;
}

int SignalAgent::ConnectionsOpened() const {
  std::lock_guard<std::mutex> hold(lock_);
  return opened_;
}

int SignalAgent::OpenConnections() const {
  std::lock_guard<std::mutex> hold(lock_);
  return open_;
}

bool SignalAgent::WaitForFrames(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                           [&] { return frames_.size() >= count; });
}

bool SignalAgent::WaitForConnections(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                           [&] { return opened_ >= count; });
}

bool SignalAgent::WaitForClosed(int timeoutMs) const {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return open_ == 0; });
}

}  // namespace outside
