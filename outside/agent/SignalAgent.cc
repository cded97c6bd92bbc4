#include "outside/agent/SignalAgent.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <thread>

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include "outside/agent/JsonText.h"

namespace outside {
namespace {

using Endpoint = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

// The signalling library's path and the page's WebSocket path.
constexpr char kSignallingPath[] = "/";
constexpr char kPagePath[] = "/ws";

// Drops any query: "/ws?x=1" gives "/ws"; without a '?' find returns npos and substr keeps the
// whole text.
std::string PathOf(const std::string& resource) {
  return resource.substr(0, resource.find('?'));
}

bool IsCreate(const std::string& text) {
  Json::Value message;
  // isObject is checked before indexing because JsonCpp's operator[] by name fails on a value that
  // is neither an object nor null.
  return ParseJsonText(text, &message) && message.isObject() && message["type"] == "create";
}

}  // namespace

struct SignalAgent::Server {
  // A signalling connection is kUnknown until its first text says "create".
  enum class Role { kUnknown, kServer, kPage };
  // Copied out of the table by Find and Remove, so callers read it without holding lock.
  struct Peer {
    int number = 0;
    Role role = Role::kUnknown;
  };

  Endpoint endpoint;
  std::thread thread;
  platform::Mutex lock;  // guards the connections below; never held with the agent's lock_
  // Handles are weak pointers with no operator<; owner_less orders them by owner, so a handle
  // whose connection has expired still finds its entry.
  std::map<Handle, Peer, std::owner_less<Handle>> peers GUARDED_BY(lock);  // open ones only
  // Numbers are never reused and start at 1, so 0 can mean "no connection" in events and in
  // ClaimServer's answer; pages and signalling connections share one sequence.
  int next GUARDED_BY(lock) = 1;

  bool IsPage(Handle hdl) {
    websocketpp::lib::error_code ec;
    // A handle whose connection is gone yields an error and is treated as not a page.
    Endpoint::connection_ptr con = endpoint.get_con_from_hdl(hdl, ec);
    return !ec && PathOf(con->get_resource()) == kPagePath;
  }
  Peer Add(Handle hdl, Role role) {
    platform::MutexLock hold(&lock);
    // operator[] inserts the entry; a handle already present would get a fresh number.
    Peer& peer = peers[hdl];
    peer.number = next++;
    peer.role = role;
    return peer;
  }
  bool Find(Handle hdl, Peer* peer) {
    platform::MutexLock hold(&lock);
    auto found = peers.find(hdl);
    if (found == peers.end())
      return false;
    *peer = found->second;
    return true;
  }
  // Makes the connection the server unless another one is; the number of that one, else 0.
  int ClaimServer(Handle hdl) {
    // The search and the claim happen under one hold, so a second "create" sees the first claim; a
    // handle already removed claims nothing and still gets 0.
    platform::MutexLock hold(&lock);
    for (const auto& entry : peers) {
      if (entry.second.role == Role::kServer)
        return entry.second.number;
    }
    auto found = peers.find(hdl);
    if (found != peers.end())
      found->second.role = Role::kServer;
    return 0;
  }
  // Forgets a closed connection; false when it was not open.
  bool Remove(Handle hdl, Peer* peer) {
    platform::MutexLock hold(&lock);
    auto found = peers.find(hdl);
    if (found == peers.end())
      return false;
    *peer = found->second;
    peers.erase(found);
    return true;
  }
  bool PageHandle(int number, Handle* hdl) {
    platform::MutexLock hold(&lock);
    // Numbers are unique, so the first page match is the only one.
    for (const auto& entry : peers) {
      if (entry.second.role == Role::kPage && entry.second.number == number) {
        *hdl = entry.first;
        return true;
      }
    }
    return false;
  }
  // The open connections of the given roles.
  std::vector<Handle> With(std::initializer_list<Role> roles) {
    // Handles are copied out so callers can send or close without holding lock; an entry appears
    // once per matching role passed.
    platform::MutexLock hold(&lock);
    std::vector<Handle> found;
    for (const auto& entry : peers) {
      for (Role role : roles) {
        if (entry.second.role == role)
          found.push_back(entry.first);
      }
    }
    return found;
  }
  size_t Count() {
    platform::MutexLock hold(&lock);
    return peers.size();
  }
};

SignalAgent::SignalAgent(uint16_t port) : port_(port) {}

SignalAgent::~SignalAgent() {
  Stop();
}

bool SignalAgent::Start(std::string* error) {
  if (server_)
    return true;
  using Role = Server::Role;
  // The server is moved into server_ only once listening succeeds; on failure it is destroyed here
  // and Start may be called again.
  auto server = std::make_unique<Server>();
  Server* s = server.get();
  Endpoint& endpoint = s->endpoint;
  endpoint.clear_access_channels(websocketpp::log::alevel::all);
  endpoint.clear_error_channels(websocketpp::log::elevel::all);
  endpoint.init_asio();
  // Lets a restarted agent bind the port again while an earlier socket on it is still closing.
  endpoint.set_reuse_addr(true);
  endpoint.set_http_handler([this, s](Handle hdl) {
    Guarded(0, [&] {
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
        platform::MutexLock hold(&lock_);
        folder = pageFolder_;
      }
      std::ifstream in;
      // An unlisted path leaves file empty and an unset folder leaves folder empty; both end as
      // 404 below.
      if (!file.empty() && !folder.empty())
        in.open(folder + "/" + file, std::ios::binary);
      if (!in.is_open()) {
        con->set_status(websocketpp::http::status_code::not_found);
        con->set_body("not found\n");
        return;
      }
      std::stringstream body;
      // The whole file is read into memory and sent as one body.
      body << in.rdbuf();
      con->set_body(body.str());
      con->append_header("Content-Type", type);
      con->append_header("Cache-Control", "no-store");
      con->set_status(websocketpp::http::status_code::ok);
    });
  });
  endpoint.set_validate_handler([this, s](Handle hdl) {
    bool accepted = false;
    // What throws inside leaves accepted false, so the upgrade is refused.
    Guarded(0, [&] {
      Endpoint::connection_ptr con = s->endpoint.get_con_from_hdl(hdl);
      const std::string path = PathOf(con->get_resource());
      if (path == kPagePath) {
        const std::string origin = con->get_request_header("Origin");
        // An empty Origin means a client that is not a browser, and it is let in.
        accepted = origin.empty() || OriginAllowed(origin);
        if (!accepted) {
          con->set_status(websocketpp::http::status_code::forbidden);
          Notify("dropped", 0, "a page of origin " + Quoted(origin.substr(0, 100)) + " refused");
        }
      } else if (path != kSignallingPath) {
        con->set_status(websocketpp::http::status_code::not_found);
      } else if (!con->get_request_header("Origin").empty()) {
        // A browser names the page's origin; the signalling library sends none.
        con->set_status(websocketpp::http::status_code::forbidden);
        Notify("dropped", 0, "a web page's connection to \"/\" refused");
      } else {
        accepted = true;
      }
    });
    return accepted;
  });
  endpoint.set_open_handler([this, s](Handle hdl) {
    Guarded(0, [&] {
      if (s->IsPage(hdl)) {
        // The path decides at open time: pages get their role at once, "/" connections wait for
        // their first text.
        Notify("page-open", s->Add(hdl, Role::kPage).number, "");
        return;
      }
      Notify("open", s->Add(hdl, Role::kUnknown).number, "");
    });
  });
  endpoint.set_message_handler([this, s](Handle hdl, Endpoint::message_ptr msg) {
    Server::Peer peer;
    // Binary frames and handles not in the table are ignored before any work; peer is a snapshot
    // of the role at this message.
    if (msg->get_opcode() != websocketpp::frame::opcode::text || !s->Find(hdl, &peer))
      return;
    Guarded(peer.number, [&] {
      const std::string& text = msg->get_payload();
      if (peer.role == Role::kPage) {
        Notify("page-recv", peer.number, text);
        return;
      }
      if (peer.role == Role::kUnknown) {
        // Only the first text of a connection reaches this check; after ClaimServer the role is
        // kServer.
        if (!IsCreate(text)) {
          Notify("dropped", peer.number,
                 "connection " + std::to_string(peer.number) +
                     " is not the server: its first message is not \"create\"");
          websocketpp::lib::error_code ec;
          s->endpoint.close(hdl, websocketpp::close::status::policy_violation, "not the server",
                            ec);
          return;
        }
        const int other = s->ClaimServer(hdl);
        if (other != 0) {
          Notify("dropped", peer.number,
                 "connection " + std::to_string(peer.number) + " refused: connection " +
                     std::to_string(other) + " is the server");
          websocketpp::lib::error_code ec;
          s->endpoint.close(hdl, websocketpp::close::status::policy_violation,
                            "a server is connected", ec);
          return;
        }
        // The connection is counted only after the claim succeeds; its "create" text then falls
        // through and is recorded like any other.
        OnServer(peer.number);
      }
      OnServerText(peer.number, text);
      // The acknowledgement, when due, goes back on the same connection that sent the key.
      const std::string reply = AckFor(text);
      if (!reply.empty()) {
        websocketpp::lib::error_code ec;
        s->endpoint.send(hdl, reply, websocketpp::frame::opcode::text, ec);
      }
    });
  });
  // Shared by close and fail; a connection that failed before opening has no entry, so it produces
  // no event.
  auto closed = [this, s](Handle hdl) {
    Guarded(0, [&] {
      Server::Peer peer;
      if (!s->Remove(hdl, &peer))
        return;  // never opened
      if (peer.role == Role::kPage)
        Notify("page-close", peer.number, "");
      else
        OnClose(peer.number, peer.role == Role::kServer);
    });
  };
  endpoint.set_pong_handler([this](Handle, std::string payload) {
    Guarded(0, [&] {
      platform::MutexLock hold(&lock_);
      // Only pongs carrying the current round's payload count: during round 3 ("3") a late "2" is
      // ignored.
      if (payload == std::to_string(pingRound_)) {
        ++pongs_;
        changed_.notify_all();
      }
    });
  });
  endpoint.set_close_handler(closed);
  endpoint.set_fail_handler(closed);

  websocketpp::lib::error_code ec;
  // Binds the loopback address only, so no other host can connect.
  endpoint.listen(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  if (!ec)
    endpoint.start_accept(ec);
  if (ec) {
    if (error)
      *error = ec.message();
    return false;
  }
  s->thread = std::thread([this, s] {
    // Every handler catches its own failures; this catches what fails inside the endpoint
    // itself, and the loop goes on serving the other connections.
    for (;;) {
      try {
        // run returns once the endpoint is stopped; after an exception the loop calls run again.
        s->endpoint.run();
        return;
      } catch (const std::exception& e) {
        Notify("dropped", 0, std::string("the agent's loop failed: ") + e.what());
      } catch (...) {
        Notify("dropped", 0, "the agent's loop failed");
      }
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
    using Role = Server::Role;
    for (const Handle& hdl : s->With({Role::kUnknown, Role::kServer, Role::kPage}))
      s->endpoint.close(hdl, websocketpp::close::status::going_away, "", ec);
  });
  // Give the closes a moment to be exchanged, then end the loop whatever remains.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  {
    platform::MutexLock hold(&lock_);
    hold.WaitUntil(&changed_, deadline, [this]() REQUIRES(lock_) { return open_ == 0; });
  }
  // Ends the loop whatever is still open; server_ is reset only after the thread has joined, so no
  // handler still uses it.
  s->endpoint.stop();
  if (s->thread.joinable())
    s->thread.join();
  server_.reset();
  platform::MutexLock hold(&lock_);
  // Connections cut by stop may never reach the close handler, so the count is cleared here and
  // waiters are woken.
  open_ = 0;
  changed_.notify_all();
}

bool SignalAgent::Send(const std::string& text) {
  if (!server_)
    return false;
  bool sent = false;
  for (const Handle& hdl : server_->With({Server::Role::kServer})) {
    websocketpp::lib::error_code ec;
    server_->endpoint.send(hdl, text, websocketpp::frame::opcode::text, ec);
    if (!ec)
      sent = true;
  }
  // True when at least one server connection took the frame.
  return sent;
}

void SignalAgent::CloseConnections() {
  if (!server_)
    return;
  Server* s = server_.get();
  // Pages are spared; the closes are posted, so this returns before any close has happened.
  asio::post(s->endpoint.get_io_service(), [s] {
    for (const Handle& hdl : s->With({Server::Role::kUnknown, Server::Role::kServer})) {
      websocketpp::lib::error_code ec;
      s->endpoint.close(hdl, websocketpp::close::status::normal, "", ec);
    }
  });
}

bool SignalAgent::Ping(int timeoutMs) {
  if (!server_)
    return false;
  std::vector<Handle> open = server_->With({Server::Role::kUnknown, Server::Role::kServer});
  if (open.empty())
    return false;
  std::string payload;
  {
    platform::MutexLock hold(&lock_);
    // The round and the count are reset before any ping is sent, so only answers to this round are
    // counted.
    payload = std::to_string(++pingRound_);
    pongs_ = 0;
  }
  for (const Handle& hdl : open) {
    websocketpp::lib::error_code ec;
    server_->endpoint.ping(hdl, payload, ec);
    if (ec)
      return false;
  }
  platform::MutexLock hold(&lock_);
  return hold.WaitFor(&changed_, std::chrono::milliseconds(timeoutMs),
                      [&]() REQUIRES(lock_) { return pongs_ >= static_cast<int>(open.size()); });
}

void SignalAgent::SetPageFolder(std::string folder) {
  platform::MutexLock hold(&lock_);
  pageFolder_ = std::move(folder);
}

void SignalAgent::AllowOrigin(std::string origin) {
  platform::MutexLock hold(&lock_);
  origins_.push_back(std::move(origin));
}

bool SignalAgent::OriginAllowed(const std::string& origin) const {
  // The agent listens on 127.0.0.1 only: its page comes from there, by number or by name.
  const std::string port = ":" + std::to_string(port_);
  if (origin == "http://127.0.0.1" + port || origin == "http://localhost" + port)
    return true;
  platform::MutexLock hold(&lock_);
  return std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

bool SignalAgent::SendToPage(int connection, const std::string& text) {
  Handle hdl;
  // Only page connections are found by number; a signalling connection with that number is not.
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
    Handle hdl;
    // The lookup is made when the posted work runs; a page already gone is skipped.
    if (!s->PageHandle(connection, &hdl))
      return;
    websocketpp::lib::error_code ec;
    s->endpoint.close(hdl, websocketpp::close::status::try_again_later, reason, ec);
  });
}

void SignalAgent::SetAckOnTry(int n, AckStyle style) {
  platform::MutexLock hold(&lock_);
  // Counts already kept are unchanged; the new setting applies from the next "submit_sk".
  ackOnTry_ = n;
  ackStyle_ = style;
}

void SignalAgent::SetEventSink(EventSink sink) {
  platform::MutexLock hold(&lock_);
  sink_ = std::move(sink);
}

void SignalAgent::SetFrameHistory(size_t frames) {
  platform::MutexLock hold(&lock_);
  history_ = frames;
  // Shrinking drops the oldest frames at once.
  while (frames_.size() > history_)
    frames_.pop_front();
}

void SignalAgent::OnServer(int connection) {
  {
    platform::MutexLock hold(&lock_);
    // opened_ counts every server connection ever; open_ those still open.
    ++opened_;
    ++open_;
    changed_.notify_all();
  }
  Notify("server", connection, "");
}

void SignalAgent::OnServerText(int connection, const std::string& text) {
  {
    platform::MutexLock hold(&lock_);
    // received_ counts every frame, kept or not, so WaitForFrames works even with no history.
    ++received_;
    if (history_ > 0) {
      // The oldest frame goes before the push, so the deque never exceeds history_.
      if (frames_.size() == history_)
        frames_.pop_front();
      frames_.push_back(Frame{connection, text});
    }
    changed_.notify_all();
  }
  Notify("recv", connection, text);
}

// Tries are counted per key and only the exact n-th try is acknowledged: with ackOnTry_ 2, a key's
// first "submit_sk" gets no reply, its second gets one, and its third gets none.
std::string SignalAgent::AckFor(const std::string& text) {
  Json::Value message;
  if (!ParseJsonText(text, &message) || !message.isObject() || message["type"] != "submit_sk" ||
      !message["sk"].isString()) {
    return "";
  }
  const std::string key = message["sk"].asString();
  platform::MutexLock hold(&lock_);
  int tries = 0;
  // Each key has at most one entry, since a new one is added only when no entry matched.
  for (auto& entry : keyTries_) {
    if (entry.first == key)
      tries = ++entry.second;
  }
  if (tries == 0) {
    tries = 1;
    keyTries_.emplace_back(key, tries);
    // The seventeenth distinct key pushes out the oldest; if that key returns, its count starts
    // again at 1.
    if (keyTries_.size() > kKeysCounted)
      keyTries_.pop_front();
  }
  if (ackOnTry_ <= 0 || tries != ackOnTry_)
    return "";
  Json::Value ack(Json::objectValue);
  ack["sk"] = key;
  if (ackStyle_ == AckStyle::kSubmitSkAck) {
    ack["type"] = "submit_sk_ack";
  } else {
    ack["type"] = "submit_sk";
    ack["status"] = "ok";
  }
  // The default builder writes indented JSON.
  return Json::writeString(Json::StreamWriterBuilder(), ack);
}

void SignalAgent::OnClose(int connection, bool wasServer) {
  if (wasServer) {
    platform::MutexLock hold(&lock_);
    // Kept from going negative, since Stop may already have cleared the count.
    if (open_ > 0)
      --open_;
    changed_.notify_all();
  }
  Notify("close", connection, "");
}

void SignalAgent::Notify(const std::string& event, int connection, const std::string& text) {
  EventSink sink;
  {
    platform::MutexLock hold(&lock_);
    // The sink is copied and called outside lock_, so it may call agent methods that take that
    // lock.
    sink = sink_;
  }
  if (!sink)
    return;
  try {
    sink(event, connection, text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "signal agent: the %s event of connection %d failed: %s\n", event.c_str(),
                 connection, e.what());
  } catch (...) {
    std::fprintf(stderr, "signal agent: the %s event of connection %d failed\n", event.c_str(),
                 connection);
  }
}

void SignalAgent::Guarded(int connection, const std::function<void()>& work) {
  try {
    // A throw becomes a "dropped" event, and the calling handler returns normally.
    work();
  } catch (const std::exception& e) {
    Notify("dropped", connection,
           "a message of connection " + std::to_string(connection) + ": " + e.what());
  } catch (...) {
    Notify("dropped", connection, "a message of connection " + std::to_string(connection));
  }
}

std::vector<SignalAgent::Frame> SignalAgent::Frames() const {
  platform::MutexLock hold(&lock_);
  return std::vector<Frame>(frames_.begin(), frames_.end());
}

int SignalAgent::ConnectionsOpened() const {
  platform::MutexLock hold(&lock_);
  return opened_;
}

int SignalAgent::OpenConnections() const {
  platform::MutexLock hold(&lock_);
  return open_;
}

bool SignalAgent::WaitForFrames(size_t count, int timeoutMs) const {
  platform::MutexLock hold(&lock_);
  return hold.WaitFor(&changed_, std::chrono::milliseconds(timeoutMs),
                      [&]() REQUIRES(lock_) { return received_ >= count; });
}

bool SignalAgent::WaitForConnections(int count, int timeoutMs) const {
  platform::MutexLock hold(&lock_);
  return hold.WaitFor(&changed_, std::chrono::milliseconds(timeoutMs),
                      [&]() REQUIRES(lock_) { return opened_ >= count; });
}

bool SignalAgent::WaitForClosed(int timeoutMs) const {
  platform::MutexLock hold(&lock_);
  return hold.WaitFor(&changed_, std::chrono::milliseconds(timeoutMs),
                      [&]() REQUIRES(lock_) { return open_ == 0; });
}

SignalAgent::Held SignalAgent::Holding() const {
  // Count takes and releases the table's lock before lock_ is taken, so the two are never held
  // together.
  const size_t connections = server_ ? server_->Count() : 0;
  platform::MutexLock hold(&lock_);
  return Held{connections, frames_.size(), keyTries_.size()};
}

}  // namespace outside
