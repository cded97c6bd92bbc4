// Thread messages of the report thread: each module error callback posts its event code as
// wParam (lParam 0) and the report thread turns it into an error record of its module. They are
// an enum of their own, apart from the main thread's messages (which reuse some of the numbers
// for other meanings), and are posted only through PostReport, so a report cannot reach the main
// thread by mistake.
#pragma once

#include <cstdint>

#include "platform/ThreadMessageQueue.h"

namespace Sarvon {

enum class ReportMessage : uint32_t {
  WM_AUDIO_ERROR = platform::kWmUser + 101,   // 1125
  WM_INPUT_ERROR = platform::kWmUser + 102,   // 1126
  WM_VIDEO_ERROR = platform::kWmUser + 103,   // 1127
  WM_CURSOR_ERROR = platform::kWmUser + 104,  // 1128
  WM_SIGNAL_ERROR = platform::kWmUser + 105,  // 1129
};

// Posts a module's event code to the report thread; false when that thread has no queue (not yet
// made, or ended), which loses the report.
inline bool PostReport(platform::ThreadId reportThread, ReportMessage message, int code) {
  return platform::PostThreadMessage(reportThread, static_cast<uint32_t>(message),
                                     static_cast<uintptr_t>(static_cast<uint32_t>(code)), 0);
}

}  // namespace Sarvon
