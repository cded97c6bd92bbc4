// The stand-in signalling agent as a program. Events go to standard output, one per line:
//   listening <port> | open <n> | recv <n> <text as a JSON string> | close <n>
// Commands come on standard input, one per line:
//   send <text>   sends the rest of the line as one text frame on every open connection
//   close         closes every open connection
//   quit          ends the program (so does the end of the input)
// Options: --port N (default 9002), --ack-on-try N (acknowledge each key on its N-th
// submission; 0, the default, never), --ack-style status|ack.
#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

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
  std::fprintf(stderr, "usage: SignalAgent [--port N] [--ack-on-try N] [--ack-style status|ack]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 9002;
  int ackOnTry = 0;
  auto style = outside::SignalAgent::AckStyle::kSubmitSkStatusOk;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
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
  agent.SetEventSink([](const std::string& event, int connection, const std::string& text) {
    std::string line = event + " " + std::to_string(connection);
    if (event == "recv")
      line += " " + Quoted(text);
    Emit(line);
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
  return 0;
}
