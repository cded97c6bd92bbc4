// The stand-in signalling agent as a program. Events go to standard output, one per line:
//   listening <port> | open <n> | recv <n> <text as a JSON string> | close <n>
// Commands come on standard input, one per line:
//   send <text>   sends the rest of the line as one text frame on every open connection
//   close         closes every open connection
//   quit          ends the program (so does the end of the input)
// Options: --port N (default 9002), --ack-on-try N (acknowledge each key on its N-th
// submission; 0, the default, never), --ack-style status|ack, --session (plays one client's
// side of the session set-up: once the server has submitted its key it sends a handshake, and
// it answers the offered sizes with the first of them, as the agent does for a browser client).
#include <json/json.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "outside/agent/SignalAgent.h"

namespace {

std::mutex g_outputLock;

void Emit(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_outputLock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Quoted(const std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(text));
}

int Usage() {
  std::fprintf(stderr,
               "usage: SignalAgent [--port N] [--ack-on-try N] [--ack-style status|ack] "
               "[--session]\n");
  return 2;
}

constexpr char kHandshake[] =
    R"({"type":"handshake","from":"client-1","to":"host-1","version":3,"bitrate":8000,)"
    R"("fps":60,"numlock":0,"capslock":0,"deviceState":0,"deviceType":1,"runLevel":0,)"
    R"("channel":"web","endpointType":"browser","appcode":""})";

// The client's side of a session set-up. The agent's events arrive on its own thread, which must
// not send, so the answers go out from a thread of the script's own.
class SessionScript {
 public:
  explicit SessionScript(outside::SignalAgent* agent)
      : agent_(agent), sender_(&SessionScript::Run, this) {}
  ~SessionScript() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    sender_.join();
  }

  void OnReceived(const std::string& text) {
    Json::Value message;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &message, &errors) || !message.isObject())
      return;
    const std::string type = message["type"].asString();
    if (type == "submit_sk" && !handshakeSent_) {
      handshakeSent_ = true;
      Queue(kHandshake);
    } else if (type == "negotiated_resolution" && message["resoList"].isArray() &&
               message["resoList"].size() > 0) {
      const Json::Value& first = message["resoList"][0];
      Queue(R"({"type":"set_resolution","width":)" + std::to_string(first["width"].asInt()) +
            R"(,"height":)" + std::to_string(first["height"].asInt()) + "}");
    }
  }

 private:
  void Queue(std::string text) {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(text));
    changed_.notify_all();
  }
  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_)
        return;
      std::string text = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      agent_->Send(text);
      Emit("sent " + Quoted(text));
      hold.lock();
    }
  }

  outside::SignalAgent* agent_;
  bool handshakeSent_ = false;  // the agent's thread only
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool stopping_ = false;
  std::thread sender_;
};

}  // namespace

int main(int argc, char** argv) {
  int port = 9002;
  int ackOnTry = 0;
  auto style = outside::SignalAgent::AckStyle::kSubmitSkStatusOk;
  bool session = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--session") {
      session = true;
      continue;
    }
    if (i + 1 >= argc)
      return Usage();
    std::string value = argv[++i];
    if (arg == "--port") {
      port = std::atoi(value.c_str());
      if (port <= 0 || port > 65535)
        return Usage();
    } else if (arg == "--ack-on-try") {
      ackOnTry = std::atoi(value.c_str());
    } else if (arg == "--ack-style") {
      if (value == "ack") {
        style = outside::SignalAgent::AckStyle::kSubmitSkAck;
      } else if (value != "status") {
        return Usage();
      }
    } else {
      return Usage();
    }
  }

  outside::SignalAgent agent(static_cast<uint16_t>(port));
  agent.SetAckOnTry(ackOnTry, style);
  std::unique_ptr<SessionScript> script;
  if (session)
    script = std::make_unique<SessionScript>(&agent);
  agent.SetEventSink([&script](const std::string& event, int connection, const std::string& text) {
    std::string line = event + " " + std::to_string(connection);
    if (event == "recv")
      line += " " + Quoted(text);
    Emit(line);
    if (script && event == "recv")
      script->OnReceived(text);
  });
  std::string error;
  if (!agent.Start(&error)) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", port, error.c_str());
    return 1;
  }
  Emit("listening " + std::to_string(port));

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("send ", 0) == 0) {
      agent.Send(line.substr(5));
    } else if (line == "close") {
      agent.CloseConnections();
    } else if (line == "quit") {
      break;
    }
  }
  agent.Stop();
  script.reset();
  return 0;
}
