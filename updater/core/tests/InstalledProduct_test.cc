/*
 * Tests finding the installed product through Uninstall registry entries written into a fake
 * machine. It also covers reading registry strings, the config.ini version, the keep-marker files,
 * the RunOnce resume value, dotted version comparison and Windows error texts. The fixture creates
 * the application and an uninstaller in one install folder. Register writes one entry with the
 * three values the lookup reads: UninstallString, InstallLocation and DisplayVersion. Table tests
 * run each case under a fresh MachineRoot.
 */
#include "updater/core/InstalledProduct.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include "platform/Registry.h"
#include "updater/core/DottedVersion.h"
#include "updater/core/SystemServices.h"
#include "updater/core/tests/MachineRoot.h"

namespace updater {
namespace {

using platform::RegistryHive;

// The two AppIds differ only in their last two digits. The lookup tries both, so a test can place
// an entry under either.
const char kAppId60[] = "{3BD185FD-74DB-4935-98FF-857D90067B60}_is1";
const char kAppId59[] = "{3BD185FD-74DB-4935-98FF-857D90067B59}_is1";

std::string UninstallKey(const char* appId) {
  return std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + appId;
}

void SetText(RegistryHive hive,
             uint32_t view,
             const std::string& key,
             const std::string& name,
             const std::string& text,
             uint32_t type = platform::kRegSz) {
  // view is OR-ed into the access mask to pick the 32-bit or 64-bit registry view. Passing 0
  // leaves the default view.
  auto k = platform::RegistryKey::Create(hive, key, platform::kKeyAllAccess | view);
  ASSERT_TRUE(k);
  ASSERT_TRUE(k->SetValue(name, type, platform::RegistryKey::TextData(text)));
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  // Creates any missing parent folders first, so marker and config files can go into subfolders.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

class InstalledProductTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = machine_.path() + "/Program Files/Tolvane";
    app_ = install_ + "/Tolvane.exe";
    uninstaller_ = install_ + "/unins000.exe";
    WriteFile(app_, "app");
    WriteFile(uninstaller_, "uninstaller bytes");
  }

  // One Inno Setup entry for the product.
  void Register(RegistryHive hive,
                uint32_t view,
                const char* appId,
                const std::string& location,
                const std::string& version = "2.0.1") {
    // The uninstaller path is quoted and followed by an argument. The lookup must take the first
    // argument of the command line, not the whole string.
    SetText(hive, view, UninstallKey(appId), "UninstallString",
            "\"" + uninstaller_.toStdString() + "\" /SILENT");
    SetText(hive, view, UninstallKey(appId), "InstallLocation", location);
    SetText(hive, view, UninstallKey(appId), "DisplayVersion", version);
  }

  test::MachineRoot machine_;
  QString install_;
  QString app_;
  QString uninstaller_;
};

TEST_F(InstalledProductTest, EntriesAreFoundInEveryHiveAndViewByTheAppsFolder) {
  struct Case {
    const char* name;
    RegistryHive hive;
    uint32_t view;
    const char* appId;
    QString location;
  } const cases[] = {
      {"HKLM 32-bit", RegistryHive::kLocalMachine, platform::kKeyWow64_32Key, kAppId60, install_},
      {"HKLM 64-bit", RegistryHive::kLocalMachine, platform::kKeyWow64_64Key, kAppId59, install_},
      {"HKCU", RegistryHive::kCurrentUser, platform::kKeyWow64_32Key, kAppId59, install_},
      {"case differs", RegistryHive::kLocalMachine, platform::kKeyWow64_64Key, kAppId60,
       install_.toUpper()},
      {"trailing separator", RegistryHive::kCurrentUser, 0, kAppId60, install_ + "/"},
      {"no location: the uninstaller's folder", RegistryHive::kLocalMachine,
       platform::kKeyWow64_32Key, kAppId60, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MachineRoot fresh;
    // Rewritten for each case, because this lookup runs with requireUninstaller and the file must
    // exist.
    WriteFile(uninstaller_, "uninstaller bytes");
    Register(c.hive, c.view, c.appId, c.location.toStdString());
    const InstalledProduct product = findInstalledProduct(app_, true);
    ASSERT_TRUE(product.found);
    EXPECT_EQ(product.uninstaller, uninstaller_);
    // Cleaned and lower-cased before comparing, because cases store the location upper-cased or
    // with a trailing slash, as written.
    EXPECT_EQ(QDir::cleanPath(product.installLocation).toLower(), install_.toLower());
    EXPECT_EQ(product.keyPath.toStdString(), UninstallKey(c.appId));
    EXPECT_EQ(product.displayVersion, "2.0.1");
    EXPECT_TRUE(isProductRegistered(app_));
    // An empty appPath accepts an entry in any folder.
    EXPECT_TRUE(findInstalledProduct(QString(), false).found);
  }
}

TEST_F(InstalledProductTest, TheViewsAreApartAndTheFirstPlaceWins) {
  // The 64-bit view of HKLM does not see what the 32-bit view holds, and the other way round.
  Register(RegistryHive::kLocalMachine, platform::kKeyWow64_64Key, kAppId59, install_.toStdString(),
           "64");
  EXPECT_FALSE(platform::RegistryKey::Open(RegistryHive::kLocalMachine, UninstallKey(kAppId59),
                                           platform::kKeyRead | platform::kKeyWow64_32Key));
  // With only the 64-bit entry, the search passes the empty HKLM 32-bit view and returns "64".
  EXPECT_EQ(findInstalledProduct(app_, false).displayVersion, "64");
  Register(RegistryHive::kLocalMachine, platform::kKeyWow64_32Key, kAppId59, install_.toStdString(),
           "32");
  // The HKLM 32-bit view is searched before the 64-bit one, so its entry now wins with "32".
  EXPECT_EQ(findInstalledProduct(app_, false).displayVersion, "32");
}

TEST_F(InstalledProductTest, EntriesThatDoNotFitAreSkipped) {
  // Another folder.
  Register(RegistryHive::kLocalMachine, 0, kAppId60, (machine_.path() + "/Other").toStdString());
  EXPECT_FALSE(findInstalledProduct(app_, false).found);
  // No uninstaller and no location: nothing names the product's folder. An empty UninstallString
  // must not stand for the updater's own program.
  {
    test::MachineRoot fresh;
    SetText(RegistryHive::kCurrentUser, 0, UninstallKey(kAppId59), "UninstallString", "");
    EXPECT_FALSE(findInstalledProduct(QString(), false).found);
  }
  // The uninstaller is missing: found only when it is not required.
  Register(RegistryHive::kCurrentUser, 0, kAppId60, install_.toStdString());
  QFile::remove(uninstaller_);
  EXPECT_TRUE(findInstalledProduct(app_, false).found);
  // The same entry is now rejected, as the variant requires the uninstaller file to exist.
  EXPECT_FALSE(findInstalledProductWithUninstaller(app_).found);
}

TEST_F(InstalledProductTest, RegistryStringsAreOnlyTextsWithoutTheirNuls) {
  // setenv sets the variable in this process's environment, which is where REG_EXPAND_SZ expansion
  // takes its values.
  setenv("TOLVANE_TEST_FOLDER", "/opt/t", 1);
  auto key = platform::RegistryKey::Create(RegistryHive::kCurrentUser, "SOFTWARE\\Test",
                                           platform::kKeyAllAccess);
  ASSERT_TRUE(key);
  const auto text = platform::RegistryKey::TextData;
  std::vector<uint8_t> doubleNul = text("abc");
  // Four zero bytes follow the text's own NUL. Every trailing NUL is removed, not just the last
  // one.
  doubleNul.insert(doubleNul.end(), {0, 0, 0, 0});
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
    QString expected;
  } const cases[] = {
      {"sz", platform::kRegSz, text("C:/A B"), "C:/A B"},
      {"extra nuls", platform::kRegSz, doubleNul, "abc"},
      {"expand", platform::kRegExpandSz, text("%TOLVANE_TEST_FOLDER%/x %UNSET_VARIABLE_X%"),
       "/opt/t/x %UNSET_VARIABLE_X%"},
      {"sz not expanded", platform::kRegSz, text("%TOLVANE_TEST_FOLDER%"), "%TOLVANE_TEST_FOLDER%"},
      {"one byte", platform::kRegSz, {'a'}, ""},
      {"dword", platform::kRegDword, {1, 0, 0, 0}, ""},
      {"binary", platform::kRegBinary, text("abc"), ""},
  };
  // In the expand case, the defined variable becomes /opt/t and the undefined one stays as
  // %UNSET_VARIABLE_X%. The REG_SZ case is never expanded.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(key->SetValue(c.name, c.type, c.data));
    EXPECT_EQ(readRegistryString(*key, c.name), c.expected);
  }
  // A value that does not exist reads as empty text, like any refused type.
  EXPECT_EQ(readRegistryString(*key, "absent"), "");
  unsetenv("TOLVANE_TEST_FOLDER");
}

TEST_F(InstalledProductTest, TheInstalledVersionComesFromConfigIniOfARegisteredProduct) {
  // The value has spaces around it and CRLF line ends, and it comes back trimmed as 2.0.2.
  WriteFile(install_ + "/config.ini", "[App]\r\nVersion= 2.0.2 \r\n");
  EXPECT_EQ(readInstalledVersion(app_), "");  // not registered yet
  Register(RegistryHive::kLocalMachine, platform::kKeyWow64_32Key, kAppId60,
           install_.toStdString());
  EXPECT_EQ(readInstalledVersion(app_), "2.0.2");
  // The expected text is trimmed as well, so " 2.0.2" is equal.
  EXPECT_TRUE(installedVersionEquals(app_, " 2.0.2"));
  EXPECT_FALSE(installedVersionEquals(app_, "2.0.3"));
  WriteFile(install_ + "/config.ini", "[App]\r\n");
  // With no Version key both sides are empty, yet they do not count as equal. An unknown version
  // never matches.
  EXPECT_FALSE(installedVersionEquals(app_, ""));
}

TEST_F(InstalledProductTest, KeepMarkersMustNameTheVersionAndTheUninstallersDigest) {
  Register(RegistryHive::kLocalMachine, 0, kAppId60, install_.toStdString(), "2.0.1");
  const InstalledProduct product = findInstalledProduct(app_, true);
  ASSERT_TRUE(product.found);
  // The second line of the marker must be the SHA-256 of the uninstaller's bytes as the fixture
  // wrote them. toHex gives lower case, and the crlf case shows upper case is accepted too.
  const QByteArray digest =
      QCryptographicHash::hash("uninstaller bytes", QCryptographicHash::Sha256).toHex();
  const QString marker = install_ + "/TolvaneDriver/keep-vusb-v1.txt";
  struct Case {
    const char* name;
    QByteArray text;
    bool valid;
  } const cases[] = {
      {"lf", "2.0.1\n" + digest + "\n", true},
      {"crlf and empty lines", "  2.0.1\r\n" + digest.toUpper() + "\r\n\r\n\r\n", true},
      {"version case", "2.0.1\n" + digest, true},
      {"other version", "2.0.0\n" + digest, false},
      {"other digest", "2.0.1\n" + QByteArray(64, 'a'), false},
      {"short digest", "2.0.1\n" + digest.left(63), false},
      {"three lines", "2.0.1\n" + digest + "\nmore", false},
      {"one line", "2.0.1 " + digest, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(marker, c.text);
    EXPECT_EQ(validateVusbKeepMarker(product), c.valid);
    // Each marker kind has its own file name, so writing the vusb marker never satisfies the audio
    // check.
    EXPECT_FALSE(validateAudioKeepMarker(product));  // its own file is missing
  }
  InstalledProduct unversioned = product;
  // A DisplayVersion of only spaces names no version, so a marker whose first line is empty does
  // not match it.
  unversioned.displayVersion = " ";
  WriteFile(marker, "\n" + digest);
  EXPECT_FALSE(validateVusbKeepMarker(unversioned));
}

TEST_F(InstalledProductTest, ResumeValueIsWrittenAsTextAndRemoved) {
  // Deleting before anything has been written must be harmless.
  removeResumeAtSignIn();  // no key yet: nothing happens
  ASSERT_TRUE(setResumeAtSignIn("\"/w/RenewPanel.exe\" --resume"));
  auto key = platform::RegistryKey::Open(RegistryHive::kCurrentUser,
                                         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                         platform::kKeyRead);
  ASSERT_TRUE(key);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_TRUE(key->QueryValue("TolvaneUpdaterV2", &type, &data));
  EXPECT_EQ(type, platform::kRegSz);
  // The text has 28 characters, so as UTF-16 with its NUL it takes (28 + 1) x 2 = 58 bytes.
  EXPECT_EQ(data.size(), (28u + 1) * 2);
  EXPECT_EQ(readRegistryString(*key, "TolvaneUpdaterV2"), "\"/w/RenewPanel.exe\" --resume");
  removeResumeAtSignIn();
  // After removal the value is gone from the key that is still open.
  EXPECT_FALSE(key->QueryValue("TolvaneUpdaterV2", &type, &data));
}

// A version must be exactly four dot-separated parts, each fitting in 32 unsigned bits. A
// malformed side on either end gives -1, even two empty strings. 4294967296 is one past the
// largest part, so it is malformed.
TEST(DottedVersionTest, ComparesFourUnsignedParts) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } const cases[] = {
      {"1.0.10.0", "1.0.9.0", 1},
      {"1.0.9.0", "1.0.10.0", -1},
      {"2.1.0.0", "2.1.0.0", 0},
      {"1.0.0", "1.0.0.0", -1},
      {"1.0.0.0", "1.0.0", -1},
      {"1.0.0.x", "1.0.0.0", -1},
      {"1.0.0.0", "1.0.0.x", -1},
      {"4294967295.0.0.0", "1.0.0.0", 1},
      {"4294967296.0.0.0", "1.0.0.0", -1},
      {"1..0.0", "1.0.0.0", -1},
      {"", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compareDottedVersion(c.a, c.b), c.expected);
  }
}

TEST(WindowsErrorTextTest, KnownNumbersHaveTheSystemsTextOthersANumber) {
  // 1223 and 2 get the system's own texts. 987654 has none, so the fallback names the number.
  EXPECT_EQ(windowsErrorText(1223), "The operation was canceled by the user.");
  EXPECT_EQ(windowsErrorText(2), "The system cannot find the file specified.");
  EXPECT_EQ(windowsErrorText(987654), "Windows error 987654");
}

}  // namespace
}  // namespace updater
