// The baseline of the whole-session benchmark: a bare GStreamer webrtcbin pipeline that sends the
// same X display and PulseAudio sound to the same client page as the server does (ximagesrc ->
// openh264enc -> rtph264pay, pulsesrc -> opusenc -> rtpopuspay), with nothing of the server
// around it (no data channel, cursor or input). It serves the page and its WebSocket itself:
//
//   bare_webrtcbin_sender --display :N --fps 60 --bitrate-kbps 8000 --port 9003
//
// Lines on standard output: "listening <port>", "page-recv 0 <the page's message>" and
// "state <ice connection state>". A line "page <json>" on standard input is sent to the page.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <json/json.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "TestRelay.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "platform/ThreadMessageQueue.h"

namespace {

// Taken by Emit, which is called from the main thread and from webrtcbin signal callbacks on other
// threads.
platform::Mutex g_outputLock;  // one line at a time on standard output
// The flush after every line lets a process reading this pipe see each line at once, since
// standard output to a pipe is otherwise block-buffered.
void Emit(const std::string& line) EXCLUDES(g_outputLock) {
  platform::MutexLock hold(&g_outputLock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Unary + turns a captureless lambda into a plain function pointer, so only lambdas without
// captures compile here. The lambda's parameter list must match the signal's own arguments, and
// any state comes in through the user-data pointer.
template <class F>
GCallback Cb(F f) {
  return reinterpret_cast<GCallback>(+f);
}

// Empty indentation gives compact JSON with no line breaks.
std::string Write(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Reached by webrtcbin callbacks through their user-data pointer. pipeline and webrtc stay null
// until StartPipeline, and main is the thread that owns the relay.
struct Sender {
  TestRelay* relay = nullptr;
  platform::ThreadId main = 0;
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
};

// Runs on the main thread: the relay is that thread's.
void ToPage(Sender* sender, std::string text) {
  // The text is captured by value because the task runs later, on the main thread's message loop.
  platform::PostThreadTask(sender->main, [sender, text] { sender->relay->Send(text); });
}

// Change function of the create-offer promise. The reply can be null, in which case no offer is
// taken out. gst_structure_get hands back an owned copy, so it is freed once it is set as the
// local description and turned into text.
void OnOfferCreated(GstPromise* promise, gpointer data) {
  auto* sender = static_cast<Sender*>(data);
  const GstStructure* reply = gst_promise_get_reply(promise);
  GstWebRTCSessionDescription* offer = nullptr;
  if (reply)
    gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
  gst_promise_unref(promise);
  if (!offer) {
    Emit("error no offer");
    return;
  }
  g_signal_emit_by_name(sender->webrtc, "set-local-description", offer, nullptr);
  gchar* text = gst_sdp_message_as_text(offer->sdp);
  Json::Value message;
  message["type"] = "offer";
  message["sdp"] = text;
  g_free(text);
  gst_webrtc_session_description_free(offer);
  ToPage(sender, Write(message));
}

bool StartPipeline(Sender* sender, const std::string& display, int fps, int kbps) {
  // The encoder's bitrate is in bits per second: --bitrate-kbps 8000 gives 8000000. Both branches
  // end at "w.", which links them to new sink pads on the webrtcbin named w.
  const std::string description =
      "webrtcbin name=w bundle-policy=max-bundle "
      "ximagesrc display-name=" +
      display +
      " use-damage=false show-pointer=false ! video/x-raw,framerate=" + std::to_string(fps) +
      "/1 ! videoconvert ! video/x-raw,format=I420 ! openh264enc bitrate=" +
      std::to_string(kbps * 1000) +
      " rate-control=bitrate complexity=low ! h264parse ! rtph264pay config-interval=-1 "
      "aggregate-mode=zero-latency pt=102 ! capssetter caps=\"application/x-rtp,"
      "profile-level-id=(string)42e01f,packetization-mode=(string)1\" ! w. "
      "pulsesrc ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! opusenc ! rtpopuspay "
      "pt=111 ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111,"
      "clock-rate=48000 ! w.";
  GError* error = nullptr;
  // Only a null result counts as failure; error is read just for the message.
  sender->pipeline = gst_parse_launch(description.c_str(), &error);
  if (!sender->pipeline) {
    Emit(std::string("error ") + (error ? error->message : "pipeline"));
    return false;
  }
  // gst_bin_get_by_name returns a new reference, kept for the rest of the process.
  sender->webrtc = gst_bin_get_by_name(GST_BIN(sender->pipeline), "w");
  // The offer is created when webrtcbin asks for negotiation, with sender passed on to
  // OnOfferCreated as the promise's data.
  g_signal_connect(
      sender->webrtc, "on-negotiation-needed", Cb([](GstElement* webrtc, gpointer data) {
        GstPromise* promise = gst_promise_new_with_change_func(&OnOfferCreated, data, nullptr);
        g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
      }),
      sender);
  // Each local candidate is trickled to the page; sdpMid is sent as null, so the page goes by
  // sdpMLineIndex.
  g_signal_connect(sender->webrtc, "on-ice-candidate",
                   Cb([](GstElement*, guint mline, gchar* candidate, gpointer data) {
                     Json::Value message;
                     message["type"] = "candidate";
                     message["candidate"] = candidate;
                     message["sdpMLineIndex"] = mline;
                     message["sdpMid"] = Json::Value();
                     ToPage(static_cast<Sender*>(data), Write(message));
                   }),
                   sender);
  g_signal_connect(sender->webrtc, "notify::ice-connection-state",
                   Cb([](GstElement* webrtc, GParamSpec*, gpointer) {
                     int state = 0;
                     g_object_get(webrtc, "ice-connection-state", &state, nullptr);
                     // The state is printed as the number of its enum value, not its name.
                     Emit("state " + std::to_string(state));
                   }),
                   nullptr);
  // Any result other than failure counts as started, including an asynchronous change.
  return gst_element_set_state(sender->pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

// Every page message is echoed first, even one that is not JSON. Nothing reaches webrtcbin before
// StartPipeline has set webrtc.
void OnPageMessage(Sender* sender, const std::string& text) {
  Emit("page-recv 0 " + text);
  Json::Value message;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &message, &errors) ||
      !message.isObject() || !sender->webrtc)
    return;
  if (message["type"] == "answer" && message["sdp"].isString()) {
    GstSDPMessage* sdp = nullptr;
    // The parsed SDP message passes to the session description, which is freed after
    // set-remote-description.
    gst_sdp_message_new_from_text(message["sdp"].asCString(), &sdp);
    GstWebRTCSessionDescription* answer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    g_signal_emit_by_name(sender->webrtc, "set-remote-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
  } else if (message["type"] == "candidate" && message["candidate"].isString()) {
    // A candidate with no sdpMLineIndex goes in with index 0, since asUInt of a missing member is
    // 0.
    g_signal_emit_by_name(sender->webrtc, "add-ice-candidate", message["sdpMLineIndex"].asUInt(),
                          message["candidate"].asCString());
  }
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  std::string display = ":0";
  int fps = 60, kbps = 8000, port = 9003;
  // Options are read in name-value pairs; unknown names are skipped and a trailing name without a
  // value is ignored. atoi turns a non-number into 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--display")
      display = argv[i + 1];
    else if (name == "--fps")
      fps = std::atoi(argv[i + 1]);
    else if (name == "--bitrate-kbps")
      kbps = std::atoi(argv[i + 1]);
    else if (name == "--port")
      port = std::atoi(argv[i + 1]);
  }
  Sender sender;
  // Tasks posted from other threads run on this thread, which owns the relay.
  sender.main = platform::GetCurrentThreadId();
  TestRelay relay(TOLVANE_CLIENT_PAGE_DIR,
                  [&sender](const std::string& text) { OnPageMessage(&sender, text); });
  sender.relay = &relay;
  if (!relay.Start("127.0.0.1", static_cast<uint16_t>(port))) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  Emit("listening " + std::to_string(port));
  std::atomic<bool> done{false};
  // Detached because getline blocks until standard input ends; sends are posted to the main thread
  // rather than made from here.
  std::thread([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.rfind("page ", 0) == 0) {
        const std::string text = line.substr(5);
        platform::PostThreadTask(sender.main, [&relay, text] { relay.Send(text); });
      }
    }
    done = true;
  }).detach();
  bool started = false;
  // Each pass runs posted tasks, waiting at most 50 ms, and the loop ends once standard input
  // reaches its end.
  while (!done) {
    platform::ThreadMessage message;
    platform::GetMessageFor(&message, 50);
    // The pipeline is started once, and only after the page has connected, so the offer from
    // on-negotiation-needed has a page to go to.
    if (!started && relay.connected()) {
      started = true;
      if (!StartPipeline(&sender, display, fps, kbps)) {
        Emit("error the pipeline does not start");
        return 1;
      }
    }
  }
  if (sender.pipeline)
    gst_element_set_state(sender.pipeline, GST_STATE_NULL);
  // Ends the process without running destructors or atexit handlers, so the detached reader thread
  // and the relay are not torn down while still in use.
  std::_Exit(0);
}
