// Message boxes (MessageBoxA). A process here has no desktop to show a dialog on, so the box is
// one console line on standard error and never waits for a person: "<caption>: <text>".
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum : uint32_t {
  kMbOk = 0x00000000,         // MB_OK
  kMbIconError = 0x00000010,  // MB_ICONERROR
};

constexpr int kIdOk = 1;  // IDOK

// Prints the box's line and returns kIdOk, as if the person had pressed OK at once.
int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t style);

}  // namespace platform
