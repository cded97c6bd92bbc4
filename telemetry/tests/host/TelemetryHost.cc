// A stand-in of the server's use of TolvaneData.dll for tests: loads the library by absolute
// path with dlopen, resolves its three exports and runs commands read from standard input,
// answering each on standard output (the library's own lines come on the same output):
//   init                     -> "init <0|1>"
//   uninit                   -> "uninit done"
//   send <kind> <json>       -> "send <0|1>": a record of the kind (0 to 5; other kinds get an
//                               error record) filled from the JSON object's members; a member
//                               whose value is null becomes a null text pointer
//   sendnull <kind>          -> "send <0|1>" for a null record
//   race <threads> <n>       -> "race <true results after Uninit returned>": threads call
//                               SendErrMsg n times each while UninitSarvonData runs
//   threads                  -> "threads <n>": the threads this process has
//   quit
#include <dlfcn.h>

#include <rapidjson/document.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ReportRecords.h"

namespace {

InitSarvonDataFunc g_init;
UninitSarvonDataFunc g_uninit;
SendErrMsgFunc g_send;

void Answer(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Texts of one record, kept alive while SendErrMsg runs.
class RecordBuilder {
 public:
  explicit RecordBuilder(const rapidjson::Value& fields) : fields_(fields) {}
  const char* Text(const char* key) {
    auto it = fields_.FindMember(key);
    if (it == fields_.MemberEnd())
      return "";
    if (it->value.IsNull())
      return nullptr;
    texts_.emplace_back(it->value.IsString() ? it->value.GetString() : "");
    return texts_.back().c_str();
  }
  int32_t Number(const char* key) {
    auto it = fields_.FindMember(key);
    return it != fields_.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : 0;
  }

 private:
  const rapidjson::Value& fields_;
  std::list<std::string> texts_;
};

bool Send(int kind, const rapidjson::Value& fields) {
  RecordBuilder b(fields);
  switch (kind) {
    case 1: {
      ServerConnectReport r = {
          b.Text("sessionKey"),    b.Text("innerIp"),     b.Text("userName"),
          b.Number("skMode"),      b.Text("skTime"),      b.Text("clientInTime"),
          b.Text("clientOutTime"), b.Number("outReason"), b.Number("connectionTimes")};
      return g_send(&r, kind);
    }
    case 2: {
      VideoStreamReport r = {b.Text("sessionKey"),      b.Text("innerIp"),
                             b.Text("userName"),        b.Text("startTime"),
                             b.Text("endTime"),         b.Number("avgFps"),
                             b.Number("avgLossrate"),   b.Number("avgKBps"),
                             b.Number("totalIDRCount"), b.Number("bufferOverflowTimes"),
                             b.Number("avgBitrate"),    b.Number("avgEncMs"),
                             b.Number("avgDecMs"),      b.Number("totalPacket"),
                             b.Number("totalRecv")};
      return g_send(&r, kind);
    }
    case 3: {
      BitrateSwitchReport r = {b.Text("sessionKey"),   b.Text("innerIp"),
                               b.Text("userName"),     b.Number("lastBitrate"),
                               b.Text("changeTime"),   b.Number("minutes"),
                               b.Number("newBitrate"), b.Number("changeReason")};
      return g_send(&r, kind);
    }
    case 4: {
      AudioStreamReport r = {b.Text("sessionKey"),      b.Text("innerIp"),
                             b.Text("userName"),        b.Text("startTime"),
                             b.Text("endTime"),         b.Number("unorderTimes"),
                             b.Number("totalPackets"),  b.Number("totalRecvPackets"),
                             b.Number("audioLossrate"), b.Number("audioKBps")};
      return g_send(&r, kind);
    }
    case 5: {
      ClientConnectReport r = {b.Text("sessionKey"),
                               b.Text("innerIp"),
                               b.Text("userName"),
                               b.Text("startTime"),
                               b.Text("endTime"),
                               b.Number("idcMonitorOk"),
                               b.Number("serverMonitorOk"),
                               b.Number("trySignalTimes"),
                               b.Number("signalResult"),
                               b.Number("closeReason"),
                               b.Number("tryConnectionTimes")};
      return g_send(&r, kind);
    }
    default: {
      ErrorLogReport r = {b.Text("sessionKey"), b.Text("innerIp"),   b.Text("userName"),
                          b.Text("curtime"),    b.Number("modular"), b.Number("errcode"),
                          b.Number("platform")};
      return g_send(&r, kind);
    }
  }
}

// SendErrMsg on several threads while UninitSarvonData runs: counts the true results that
// come after Uninit has returned (there must be none).
int Race(int threads, int count) {
  std::atomic<bool> uninitDone{false};
  std::atomic<int> lateTrue{0};
  std::atomic<int> started{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      ErrorLogReport r = {"race-key", "10.0.0.2", "", "2024-5-3 9:7:5", t, 0, 1};
      ++started;
      for (int i = 0; i < count; ++i) {
        bool after = uninitDone.load();
        r.errcode = i;
        if (g_send(&r, 0) && after)
          ++lateTrue;
      }
    });
  }
  while (started.load() < threads)
    std::this_thread::yield();
  g_uninit();
  uninitDone = true;
  for (std::thread& sender : senders)
    sender.join();
  return lateTrue.load();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <path of TolvaneData.dll>\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    Answer(std::string("load failed ") + dlerror());
    return 1;
  }
  g_init = reinterpret_cast<InitSarvonDataFunc>(dlsym(library, "InitSarvonData"));
  g_uninit = reinterpret_cast<UninitSarvonDataFunc>(dlsym(library, "UninitSarvonData"));
  g_send = reinterpret_cast<SendErrMsgFunc>(dlsym(library, "SendErrMsg"));
  if (!g_init || !g_uninit || !g_send) {
    Answer("exports missing");
    return 1;
  }
  Answer("loaded");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "init") {
      Answer(std::string("init ") + (g_init() ? "1" : "0"));
    } else if (verb == "uninit") {
      g_uninit();
      Answer("uninit done");
    } else if (verb == "send") {
      int kind = 0;
      words >> kind;
      std::string json;
      std::getline(words, json);
      rapidjson::Document fields;
      fields.Parse(json.c_str());
      if (!fields.IsObject())
        fields.SetObject();
      Answer(std::string("send ") + (Send(kind, fields) ? "1" : "0"));
    } else if (verb == "sendnull") {
      int kind = 0;
      words >> kind;
      Answer(std::string("send ") + (g_send(nullptr, kind) ? "1" : "0"));
    } else if (verb == "race") {
      int threads = 4;
      int count = 100;
      words >> threads >> count;
      Answer("race " + std::to_string(Race(threads, count)));
    } else if (verb == "threads") {
      size_t count = 0;
      for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)task;
        ++count;
      }
      Answer("threads " + std::to_string(count));
    } else if (verb == "quit") {
      break;
    } else {
      Answer("unknown " + line);
    }
  }
  // The server never unloads the library; neither does this host.
  return 0;
}
