// Starting a program as another user or in another session (CreateProcessAsUserW on Windows).
// The program is started for real (Process.h) in a POSIX session of its own, and the token's
// Windows session is recorded for it (WindowsSession.h).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/AccessToken.h"
#include "platform/Process.h"

namespace platform {

// Creation flags that have an effect here.
constexpr uint32_t kCreateNoWindow = 0x08000000;     // CREATE_NO_WINDOW: no console, output dropped
constexpr uint32_t kHighPriorityClass = 0x00000080;  // HIGH_PRIORITY_CLASS: nice -10

// Starts the program with the token. With kCreateNoWindow its standard handles that the start
// information leaves inherited go to /dev/null, as a program without a console has none. With
// kHighPriorityClass it runs at nice -10 when the caller may raise priorities (root); a caller
// that may not leaves it at its own (LocalSystem, which may, is root here). Null with the last
// error as Process::Start gives it.
std::unique_ptr<Process> StartProcessAsUser(const AccessToken& token,
                                            ProcessStartInfo info,
                                            uint32_t creationFlags);

}  // namespace platform
