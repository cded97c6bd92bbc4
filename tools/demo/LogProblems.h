// The lines of a program's log that most likely tell why a session failed: its ERROR lines
// (the server's "[ERROR]", the WebRTC layer's "[rtc ERROR]"), then its WARN lines ("[WARN]",
// "[rtc WARNING]"), each group in the log's order. A failed session's cause is in the logs the
// demo keeps; these lines go with its one-line message, so the cause is seen without opening them.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace demo {

// At most `most` lines of text, errors first; lines longer than 300 bytes are cut.
std::vector<std::string> FirstProblems(const std::string& text, size_t most);

}  // namespace demo
