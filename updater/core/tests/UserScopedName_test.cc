/*
 * Tests that userScopedName joins a fixed prefix, the part and the current user's identifier, and
 * that quoteArgument and splitCommandLine give back any argument list.
 */
#include "updater/core/UserScopedName.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <QString>
#include <random>

#include "platform/AccessToken.h"
#include "platform/TextConversion.h"
#include "updater/core/CommandLineText.h"
#include "updater/core/tests/MachineRoot.h"

namespace updater {
namespace {

TEST(UserScopedNameTest, NamesCarryThePartAndTheUsersIdentifier) {
  // The platform calls below run against this test's own root.
  test::MachineRoot machine;
  const std::wstring sid = platform::Utf8ToWide(platform::AccessToken::SidOfUser(geteuid()));
  EXPECT_EQ(userScopedName(L"UI"), L"Global\\TolvaneUpdaterV2-UI-" + sid);
  EXPECT_EQ(userScopedName(L"Stage"), L"Global\\TolvaneUpdaterV2-Stage-" + sid);
}

TEST(CommandLineTextTest, QuotingAndSplittingAreInverseForAnyText) {
  EXPECT_EQ(quoteArgument(QStringLiteral("C:/A B/x.exe")), "\"C:/A B/x.exe\"");
  // The trailing backslash is doubled so it does not escape the closing quote.
  EXPECT_EQ(quoteArgument(std::wstring(L"C:\\My Dir\\")), L"\"C:\\My Dir\\\\\"");
  EXPECT_TRUE(splitCommandLine(QString()).isEmpty());
  // Any text, including non-ASCII and the characters the rules are about.
  std::mt19937 random(7);
  const QString alphabet = QStringLiteral("\\\" \ta\u00e9\u4e2d/");
  for (int round = 0; round < 500; ++round) {
    QStringList arguments = {QStringLiteral("/opt/Tolvane/unins000.exe")};
    QString line = quoteArgument(arguments[0]);
    for (int i = 0; i < 3; ++i) {
      QString text;
      for (int j = static_cast<int>(random() % 8); j > 0; --j)
        text += alphabet[static_cast<int>(random() % alphabet.size())];
      arguments << text;
      line += " " + quoteArgument(text);
    }
    ASSERT_EQ(splitCommandLine(line), arguments) << line.toStdString();
  }
}

}  // namespace
}  // namespace updater
