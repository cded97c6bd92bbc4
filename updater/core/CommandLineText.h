// Windows command-line quoting and its inverse, splitting, for the updater's command lines (the
// RunOnce value, the uninstaller's UninstallString, the staged updater's arguments).
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace updater {

// One argument in double quotes: each run of backslashes before a double quote or the closing
// quote doubled, and each double quote escaped. Always quoted; "" for an empty text.
std::wstring quoteArgument(const std::wstring& text);
QString quoteArgument(const QString& text);

// The arguments of a command line as CommandLineToArgvW splits it; an empty line gives none.
QStringList splitCommandLine(const QString& line);

}  // namespace updater
