// The debugger-output sink (OutputDebugString on Windows). Lines go to a sink that tests can
// replace. By default they go to the machine's debugger when one listens, and are dropped when
// none does, as on Windows: a listener creates the file "debug-output.log" in the platform root,
// and every process then appends "<pid>\t<text>" to it (a line end added when the text has none),
// one write per text, so texts of several processes never mix.
#pragma once

#include <functional>
#include <string>

namespace platform {

using DebugOutputSink = std::function<void(const std::string& text)>;

// Writes one text to the debugger output.
void OutputDebugText(const std::string& text);

// The listener's file under the current platform root.
std::string DebugOutputListenerFile();

// Replaces the sink (an empty function restores the default); returns the previous one.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace platform
