// The debugger-output sink (OutputDebugString on Windows). Lines go to a sink that tests can
// replace; by default they are dropped, as they are on Windows when no debugger listens.
#pragma once

#include <functional>
#include <string>

namespace platform {

using DebugOutputSink = std::function<void(const std::string& text)>;

// Writes one text to the debugger output.
void OutputDebugText(const std::string& text);

// Replaces the sink (an empty function restores the default); returns the previous one.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace platform
