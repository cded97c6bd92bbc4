// The install folder of a whole session: the server, its libraries and the stand-ins, copied
// from the build's install folder (TOLVANE_BIN_DIR) so that the server's settings and log stay
// with the test.
#pragma once

#include <string>

namespace e2e {

// Copies the programs and libraries of a session into `bin` (which exists).
void CopyInstallPrograms(const std::string& bin);

}  // namespace e2e
