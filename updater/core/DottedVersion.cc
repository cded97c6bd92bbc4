#include "updater/core/DottedVersion.h"

#include <QStringList>
#include <QVector>

namespace updater {

int compareDottedVersion(const QString& a, const QString& b) {
  const QStringList left = a.split(QLatin1Char('.'), Qt::KeepEmptyParts);
  const QStringList right = b.split(QLatin1Char('.'), Qt::KeepEmptyParts);
  // Malformed input always answers -1, so it compares as older, whichever side it is on.
  if (left.size() != 4 || right.size() != 4)
    return -1;
  for (int i = 0; i < 4; ++i) {
    bool okLeft = false;
    bool okRight = false;
    const uint x = left[i].toUInt(&okLeft, 10);
    const uint y = right[i].toUInt(&okRight, 10);
    if (!okLeft || !okRight)
      return -1;
    if (x != y)
      return x > y ? 1 : -1;
  }
  return 0;
}

}  // namespace updater
