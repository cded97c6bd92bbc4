/*
 * Exposes the platform's command-line quoting and splitting to wide strings and to Qt strings,
 * converting through UTF-8 in both directions.
 */
#include "updater/core/CommandLineText.h"

#include "platform/CommandLine.h"
#include "platform/TextConversion.h"

namespace updater {

std::wstring quoteArgument(const std::wstring& text) {
  return platform::Utf8ToWide(platform::QuoteArgument(platform::WideToUtf8(text)));
}

// toStdString gives UTF-8, so this overload and the wide one quote the same text alike.
QString quoteArgument(const QString& text) {
  return QString::fromStdString(platform::QuoteArgument(text.toStdString()));
}

// Keeps the platform's argument order, one list entry per argument.
QStringList splitCommandLine(const QString& line) {
  QStringList arguments;
  for (const std::string& a : platform::SplitCommandLine(line.toStdString()))
    arguments << QString::fromStdString(a);
  return arguments;
}

}  // namespace updater
