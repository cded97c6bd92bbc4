// System message texts of Windows error numbers (FormatMessageW with FORMAT_MESSAGE_FROM_SYSTEM,
// language 1033), for the few numbers this system shows to a user. Texts end with "\r\n" as
// Windows' do.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The English text of a Windows error number; empty for a number without one here.
std::string SystemErrorText(uint32_t error);

}  // namespace platform
