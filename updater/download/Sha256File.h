// SHA-256 of a file, read 1 MiB at a time. Called on any thread (the installer's verification
// runs it on a worker); it touches only the file and the cancel flag.
#pragma once

#include <QString>
#include <atomic>

namespace updater {

// The digest as 64 upper-case hexadecimal digits, or an empty text on failure. When error is
// given it receives "Could not open the installer: <path>", "Could not read the installer:
// <reason>" or "Verification cancelled." (the flag is read before each 1 MiB read).
QString sha256OfFile(const QString& path,
                     QString* error = nullptr,
                     const std::atomic<bool>* cancelFlag = nullptr);

}  // namespace updater
