/*
 * Runs two baselines in the sending process on loopback, each paced at the run's frame rate and
 * received by a FarSocket thread in the same process. RunBareReference pushes the access units
 * through a GStreamer payloader, SRTP encoder and UDP sink, and timestamps packets at the sink's
 * input, at the sink's return and at the far socket. RunWireFloor cuts the same units into RTP
 * datagrams beforehand and sends each unit with sendmmsg. Both hand their per-frame timestamps to
 * Collect, which turns them into hand-over-relative delays in PathFigures. Pace also takes the
 * process CPU time, minus the far thread's share.
 */
#include "ReferencePaths.h"

#include "SinkReturns.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

#include <arpa/inet.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "bench/BenchFigures.h"

namespace bench {
namespace {

// User plus system time of every thread in the process. The microseconds of both are added before
// the division, so a sum above one second still comes out right.
double ProcessCpuSeconds() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// True for a packet with RTP version 2, the video payload type and the marker bit set, which marks
// the last packet of an access unit. SRTP leaves these header bytes in clear.
bool IsLastVideoPacket(const uint8_t* p, size_t size) {
  return size >= 12 && (p[0] >> 6) == 2 && (p[1] & 0x7F) == kVideoPayload && (p[1] & 0x80);
}

// Frame k is clip[k] on the first pass, then the delta frames 1..n-1 in a loop. With n = 120, k =
// 120 gives 1 + 119 % 119 = 1 and k = 238 gives 119. Once k reaches n, the clip needs at least two
// units.
const std::vector<uint8_t>& FrameAt(const std::vector<std::vector<uint8_t>>& clip, int k) {
  const size_t n = clip.size();
  return clip[static_cast<size_t>(k) < n ? k : 1 + (k - 1) % (n - 1)];
}

// A plain UDP socket on 127.0.0.1 read by a thread of its own: when each access unit's last
// packet came out of it, and how many packets did.
class FarSocket {
 public:
  ~FarSocket() {
    Stop();
    if (fd_ >= 0)
      close(fd_);
  }

  // Binds to an ephemeral loopback port, reads the chosen port back with getsockname, then starts
  // the reading thread.
  bool Open(std::string* why) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      *why = std::string("far socket: ") + std::strerror(errno);
      return false;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread(&FarSocket::Run, this);
    return true;
  }

  // Once this returns, the reading thread has ended, so lastPackets and packets can be read
  // without a lock.
  void Stop() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
  }

  uint16_t port() const { return port_; }
  // Until Stop: only read after it.
  const std::vector<int64_t>& lastPackets() const { return lastPackets_; }
  uint64_t packets() const { return packets_; }
  double CpuSecondsNow() const { return cpu_.load(); }

 private:
  // The 20 ms poll bounds how long Stop waits for the loop to see stop_. cpu_ is refreshed on
  // every pass, idle or not, so CpuSecondsNow stays current. One receive takes up to 64 datagrams
  // of up to 2048 bytes, and all of them share one timestamp.
  void Run() {
    constexpr int kBatch = 64;
    static thread_local uint8_t data[kBatch][2048];
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    while (!stop_) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) {
        cpu_ = ThreadCpuSeconds();
        continue;
      }
      for (int i = 0; i < kBatch; ++i) {
        iov[i] = {data[i], sizeof data[i]};
        // The headers are reset before each call because recvmmsg writes msg_len and the flags
        // into them.
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      const int n = recvmmsg(fd_, msgs, kBatch, MSG_DONTWAIT, nullptr);
      const int64_t now = NowUs();
      for (int i = 0; i < n; ++i) {
        ++packets_;
        if (IsLastVideoPacket(data[i], msgs[i].msg_len))
          lastPackets_.push_back(now);
      }
      cpu_ = ThreadCpuSeconds();
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<double> cpu_{0};
  std::vector<int64_t> lastPackets_;
  uint64_t packets_ = 0;
};

// Paces `total` frames at fps on the calling thread: send(k) is called at frame k's time, after
// handedOver[k] is taken. The sending process's CPU time (less the far socket's thread) is taken
// over the measured frames.
template <typename Send>
void Pace(int warmup,
          int measured,
          int fps,
          FarSocket& far,
          std::vector<int64_t>* handedOver,
          PathFigures* out,
          Send send) {
  // 1000000 / fps in whole microseconds: 60 fps gives 16666 µs. Deadlines step from an absolute
  // start, so a late wake-up does not push back later frames.
  const auto period = std::chrono::microseconds(1000000 / fps);
  auto next = std::chrono::steady_clock::now();
  double cpu0 = 0, farCpu0 = 0;
  for (int k = 0; k < warmup + measured; ++k) {
    std::this_thread::sleep_until(next);
    next += period;
    // The CPU baselines are taken at the first measured frame, so warm-up frames are left out.
    if (k == warmup) {
      cpu0 = ProcessCpuSeconds();
      farCpu0 = far.CpuSecondsNow();
    }
    handedOver->push_back(NowUs());
    send(k);
  }
  // The last frame's packets are on their way; the far socket's thread catches up within a poll.
  std::this_thread::sleep_until(next);
  // The far thread's CPU over the same span is subtracted, leaving the sending side's work.
  const double cpu = ProcessCpuSeconds() - cpu0 - (far.CpuSecondsNow() - farCpu0);
  out->cpuMsPerFrame = cpu * 1000.0 / measured;
}

// Entries are matched by position: the k-th time in each list is taken to belong to frame k. A
// list shorter than handedOver simply yields fewer samples. For example, handedOver[k] = 1000 and
// intoSink[k] = 1450 give 450 µs.
void Collect(const std::vector<int64_t>& handedOver,
             const std::vector<int64_t>& intoSink,
             const std::vector<int64_t>& sent,
             const std::vector<int64_t>& outOfFar,
             int warmup,
             PathFigures* out) {
  for (size_t k = warmup; k < handedOver.size(); ++k) {
    if (k < intoSink.size())
      out->intoSinkUs.push_back(intoSink[k] - handedOver[k]);
    if (k < sent.size())
      out->sentUs.push_back(sent[k] - handedOver[k]);
    if (k < outOfFar.size())
      out->outOfFarSocketUs.push_back(outOfFar[k] - handedOver[k]);
  }
}

// The reference's sink: when each access unit has been sent (one reference run at a time).
platform::Mutex g_sentLock;
// The return callback captures nothing, so it records into this global, which each run clears
// first.
std::vector<int64_t> g_sent GUARDED_BY(g_sentLock);

}  // namespace

bool RunBareReference(const std::vector<std::vector<uint8_t>>& clip,
                      int warmup,
                      int measured,
                      int fps,
                      PathFigures* out,
                      std::string* why) {
  FarSocket far;
  if (!far.Open(why))
    return false;
  // A fixed master key and salt (30 bytes), as DTLS would have agreed; the default profile is
  // AES-128 counter mode with an 80-bit HMAC-SHA1 tag, as webrtcbin negotiates.
  const std::string description =
      "appsrc name=src caps=video/x-h264,stream-format=byte-stream,alignment=au is-live=true "
      "format=time do-timestamp=true ! rtph264pay pt=" +
      std::to_string(kVideoPayload) + " mtu=" + std::to_string(kMtu) +
      " aggregate-mode=zero-latency config-interval=-1 ! application/x-rtp,ssrc=(uint)1 ! srtpenc "
      "key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d rtp-cipher=aes-128-icm "
      "rtp-auth=hmac-sha1-80 ! udpsink name=sink host=127.0.0.1 port=" +
      std::to_string(far.port()) + " sync=false async=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline) {
    *why = std::string("reference pipeline: ") + (error ? error->message : "?");
    if (error)
      g_error_free(error);
    return false;
  }
  // Both lookups return references, released after the run.
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  // Filled by the probe on the sink's streaming thread and read by this thread after the pipeline
  // has stopped, hence the lock.
  struct SinkSide {
    platform::Mutex lock;
    std::vector<int64_t> lastPackets GUARDED_BY(lock);
    uint64_t packets GUARDED_BY(lock) = 0;
  } sinkSide;
  GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
  // The payloader may push buffer lists as well as single buffers, so both kinds are probed and
  // every packet in a list is counted. All packets of one call share one timestamp.
  gst_pad_add_probe(
      sinkPad,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        const int64_t now = NowUs();
        auto* side = static_cast<SinkSide*>(data);
        auto count = [&](GstBuffer* b) {
          GstMapInfo map;
          if (!gst_buffer_map(b, &map, GST_MAP_READ))
            return;
          platform::MutexLock hold(&side->lock);
          ++side->packets;
          if (IsLastVideoPacket(map.data, map.size))
            side->lastPackets.push_back(now);
          gst_buffer_unmap(b, &map);
        };
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
          GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
          for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            count(gst_buffer_list_get(list, i));
        } else {
          count(GST_PAD_PROBE_INFO_BUFFER(info));
        }
        return GST_PAD_PROBE_OK;
      },
      &sinkSide, nullptr);
  {
    platform::MutexLock hold(&g_sentLock);
    g_sent.clear();
  }
  // Records when each push into the sink has returned, that is, when the sink has handed the data
  // to the kernel.
  WatchSinkReturns(sinkPad, [](int64_t now) {
    platform::MutexLock hold(&g_sentLock);
    g_sent.push_back(now);
  });
  gst_object_unref(sinkPad);
  // udpsink's sync=false sends buffers as they arrive rather than at their timestamps, and
  // async=false keeps it from holding up the state change.
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  std::vector<int64_t> handedOver;
  Pace(warmup, measured, fps, far, &handedOver, out, [&](int k) {
    const std::vector<uint8_t>& au = FrameAt(clip, k);
    // The buffer wraps the clip's bytes without copying or freeing them, so the clip must outlive
    // the pipeline, which is stopped before returning.
    GstBuffer* buffer =
        gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(au.data()),
                                    au.size(), 0, au.size(), nullptr, nullptr);
    // Only the first frame is a key frame; every later one, looped or not, is flagged as a delta
    // unit.
    if (k != 0)
      GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
  });
  // Stopping the far thread and the pipeline first means no callback can still be writing when the
  // lists are read.
  far.Stop();
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(src);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  // The two locks are taken in this order: g_sentLock, then the sink side's.
  platform::MutexLock hold(&g_sentLock);
  platform::MutexLock side(&sinkSide.lock);
  Collect(handedOver, sinkSide.lastPackets, g_sent, far.lastPackets(), warmup, out);
  out->packetsSent = sinkSide.packets;
  out->packetsReceived = far.packets();
  return true;
}

bool RunWireFloor(const std::vector<std::vector<uint8_t>>& clip,
                  int warmup,
                  int measured,
                  int fps,
                  PathFigures* out,
                  std::string* why) {
  FarSocket far;
  if (!far.Open(why))
    return false;
  // A connected socket lets sendmmsg go without a destination address in each header.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(far.port());
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    *why = std::string("floor socket: ") + std::strerror(errno);
    if (fd >= 0)
      close(fd);
    return false;
  }
  // The datagrams of every access unit, made before the run: a 12-byte RTP header (the marker
  // on the last) and up to kMtu - 12 bytes of the access unit.
  std::vector<std::vector<std::vector<uint8_t>>> datagrams(clip.size());
  // The header sets version 2 in byte 0 and the payload type, with the marker on the last
  // datagram, in byte 1. The sequence number runs on across all units, and the timestamp and SSRC
  // stay zero. A 3000-byte unit with kMtu 1200 gives payloads of 1188, 1188 and 624 bytes, the
  // marker on the third. An empty unit gives no datagram.
  uint16_t seq = 0;
  for (size_t i = 0; i < clip.size(); ++i) {
    const std::vector<uint8_t>& au = clip[i];
    for (size_t at = 0; at < au.size(); at += kMtu - 12) {
      const size_t n = std::min<size_t>(kMtu - 12, au.size() - at);
      const bool last = at + n == au.size();
      std::vector<uint8_t> d(12 + n, 0);
      d[0] = 0x80;
      d[1] = static_cast<uint8_t>(kVideoPayload | (last ? 0x80 : 0));
      d[2] = static_cast<uint8_t>(seq >> 8);
      d[3] = static_cast<uint8_t>(seq++);
      std::memcpy(d.data() + 12, au.data() + at, n);
      datagrams[i].push_back(std::move(d));
    }
  }
  std::vector<int64_t> handedOver, intoSocket;
  std::vector<mmsghdr> msgs;
  std::vector<iovec> iov;
  Pace(warmup, measured, fps, far, &handedOver, out, [&](int k) {
    // FrameAt returns a reference into clip, so pointer subtraction recovers the index into
    // datagrams.
    const size_t i = &FrameAt(clip, k) - clip.data();
    auto& all = datagrams[i];
    msgs.assign(all.size(), mmsghdr{});
    iov.resize(all.size());
    for (size_t j = 0; j < all.size(); ++j) {
      iov[j] = {all[j].data(), all[j].size()};
      msgs[j].msg_hdr.msg_iov = &iov[j];
      msgs[j].msg_hdr.msg_iovlen = 1;
    }
    size_t done = 0;
    // sendmmsg may send fewer messages than asked for, so sending resumes after those already
    // sent. On an error or zero the rest are dropped and not counted in packetsSent.
    while (done < msgs.size()) {
      const int n = sendmmsg(fd, msgs.data() + done, msgs.size() - done, 0);
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    out->packetsSent += done;
    intoSocket.push_back(NowUs());
  });
  far.Stop();
  close(fd);
  // No probe sits between hand-over and socket here, so the into-sink list is empty, and sentUs
  // measures until sendmmsg has returned for the whole unit.
  Collect(handedOver, {}, intoSocket, far.lastPackets(), warmup, out);
  out->packetsReceived = far.packets();
  return true;
}

}  // namespace bench
