// The demo's status line: what the browser page last reported and what the server costs,
// labelled with the real time since the session began. The video bitrate is shown beside the
// client's target; a still desktop sends almost nothing (only what changes is encoded), and the
// line says so rather than let a tiny figure read as a fault. Without a client (in
// --interactive, before a browser comes or after it left) it says "no client" and how many came;
// a client without a picture yet is "connecting", with its ICE state.
//
// Pure functions; any thread.
#pragma once

#include <string>

#include "tools/demo/AgentEvents.h"

namespace demo {

struct StatusFigures {
  double elapsedSeconds = 0;
  bool client = false;  // a page is open and has reported figures
  int clientsSeen = 0;
  PageStats stats;
  double framesPerSecond = 0;  // over the last interval (FramesPerSecond)
  double videoMbps = 0;        // over the last interval
  double targetMbps = 0;       // the client's asked-for bitrate
  int serverMb = 0;            // the server's resident memory
  int serverCpu = 0;           // percent of one core over the last interval
};

std::string StatusText(const StatusFigures& figures);

// Frames decoded a second between two reports of one page, over the page's own clock: the
// reports come every 500 ms and reach the demo late by up to that, so neither the demo's clock
// nor the browser's own smoothed figure tells the rate of the interval. The browser's figure
// where the two cannot be compared (no clock, no time between them, a new client's counters).
double FramesPerSecond(const PageStats& earlier, const PageStats& now);

// Below this share of the target a running picture is taken as still.
constexpr double kStillShare = 0.05;

}  // namespace demo
