// Expanding environment variables in a text (ExpandEnvironmentStringsW on Windows): every
// %NAME% whose variable is set becomes its value; others, and a lone '%', stay as they are.
#pragma once

#include <string>

namespace platform {

std::string ExpandEnvironmentText(const std::string& text);

}  // namespace platform
