/*
 * Turns the figures the demo gathers into one status line, and works out a page's decode rate
 * between two of its reports. StatusText picks one of three forms: no client, a client with no
 * decoded frame yet, or the full line with frames, bitrate, round trip, audio and data-channel
 * counts. Every form ends with the server's memory and CPU. FramesPerSecond gives the interval
 * rate from the page's own timestamps.
 */
#include "tools/demo/StatusLine.h"

#include <cstdio>

namespace demo {

std::string StatusText(const StatusFigures& f) {
  char text[512];
  const std::string server =
      "server " + std::to_string(f.serverMb) + " MB " + std::to_string(f.serverCpu) + "% cpu";
  if (!f.client) {
    std::snprintf(text, sizeof text, "%6.1fs  no client (%d came so far)  %s", f.elapsedSeconds,
                  f.clientsSeen, server.c_str());
    return text;
  }
  const PageStats& s = f.stats;
  if (s.framesDecoded == 0) {
    std::snprintf(text, sizeof text, "%6.1fs  a client is connecting (ICE %s)  %s",
                  f.elapsedSeconds, s.iceState.empty() ? "new" : s.iceState.c_str(),
                  server.c_str());
    return text;
  }
  // A picture counts as still when its bitrate falls under kStillShare of the target: with a 10
  // Mbit/s target, 0.4 Mbit/s is under 0.5 and gets the still note.
  const bool still = s.framesDecoded > 0 && f.videoMbps < f.targetMbps * kStillShare;
  // rttMs stays -1 until the page reports a round trip, so a negative value shows as a dash.
  const std::string rtt = s.rttMs >= 0 ? std::to_string(s.rttMs) + " ms" : "-";
  std::snprintf(text, sizeof text,
                "%6.1fs  frames %lld (%dx%d)  %.0f fps  video %.2f of %.0f Mbit/s%s  rtt %s  "
                "audio %lld pkts  data in %lld out %lld  %s",
                f.elapsedSeconds, static_cast<long long>(s.framesDecoded), s.frameWidth,
                s.frameHeight, f.framesPerSecond, f.videoMbps, f.targetMbps,
                still ? " (still picture: only changes are sent)" : "", rtt.c_str(),
                static_cast<long long>(s.audioPackets), static_cast<long long>(s.dcIn),
                static_cast<long long>(s.dcOut), server.c_str());
  return text;
}

double FramesPerSecond(const PageStats& earlier, const PageStats& now) {
  // Falls back to the browser's figure when the earlier report has no clock, the two are under 100
  // ms apart, or the frame count went down.
  if (earlier.atMs <= 0 || now.atMs - earlier.atMs < 100 ||
      now.framesDecoded < earlier.framesDecoded) {
    return now.framesPerSecond;
  }
  // For example, 15 more frames over 500 ms give 15 * 1000 / 500 = 30 fps.
  return (now.framesDecoded - earlier.framesDecoded) * 1000.0 / (now.atMs - earlier.atMs);
}

}  // namespace demo
