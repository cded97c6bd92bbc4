// Comparing four-part dotted versions such as driver versions ("10.0.19041.1").
#pragma once

#include <QString>

namespace updater {

// 1 when a > b, 0 when equal, -1 when a < b or either is not four parts of unsigned 32-bit
// decimal numbers (empty parts count as malformed).
int compareDottedVersion(const QString& a, const QString& b);

}  // namespace updater
