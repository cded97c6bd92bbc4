// Thread messages of the report thread: each module error callback posts its event code as
// wParam (lParam 0) and the report thread turns it into an error record of the given kind. The
// numbers overlap the main thread's messages; they mean something else on that thread.
#pragma once

#include <cstdint>

#include "platform/ThreadMessageQueue.h"

namespace Sarvon {

constexpr uint32_t WM_AUDIO_ERROR = platform::kWmUser + 101;   // 1125
constexpr uint32_t WM_INPUT_ERROR = platform::kWmUser + 102;   // 1126
constexpr uint32_t WM_VIDEO_ERROR = platform::kWmUser + 103;   // 1127
constexpr uint32_t WM_CURSOR_ERROR = platform::kWmUser + 104;  // 1128
constexpr uint32_t WM_SIGNAL_ERROR = platform::kWmUser + 105;  // 1129

}  // namespace Sarvon
