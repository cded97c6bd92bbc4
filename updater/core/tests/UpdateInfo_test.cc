/*
 * Tests of readUpdateInfo against JSON files written into a temporary folder beside an empty app
 * file that the fixture creates. One valid file has padded, mixed-case and escaped values. A table
 * of malformed inputs must each be refused with a fixed error text and leave the record untouched.
 * A missing file gets its own message, and sizes are accepted up to the limit.
 */
#include "updater/core/UpdateInfo.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include "tests/support/TempFolder.h"

namespace updater {
namespace {

// Lower case on purpose: the reader must store it upper-cased, as AValidFileGivesItsFields checks.
const char kDigest[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// One text for every field error, so each case in the table compares against it exactly.
const char kInvalid[] =
    "The update information must contain valid app_path, new_version, installer_url, "
    "installer_size, and installer_sha256 fields. The installer URL must use HTTPS.";

class UpdateInfoTest : public ::testing::Test {
 protected:
  // The reader refuses an app_path that is missing or a folder ("missing app", "app is a folder"),
  // so the valid cases need this empty file to exist.
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    app_ = QString::fromStdString(folder_.path()) + "/Tolvane.exe";
    QFile app(app_);
    ASSERT_TRUE(app.open(QIODevice::WriteOnly));
  }

  // Writes an information file whose fields are the valid ones with `change` applied.
  QString Write(const QString& json) {
    // Every call truncates and reuses the same info.json, so each table case overwrites the
    // previous one.
    const QString path = QString::fromStdString(folder_.path()) + "/info.json";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json.toUtf8());
    return path;
  }

  // Splices raw JSON fragments, so strings must arrive already quoted ("\"2\"" or Quoted). A bare
  // 2 or true becomes a number or a bool, and the extra "other" key shows that unknown keys are
  // ignored.
  QString Json(const QString& app,
               const QString& version,
               const QString& url,
               const QString& digest,
               const QString& size,
               const QString& memo) {
    return QStringLiteral(
               "{\"app_path\": %1, \"new_version\": %2, \"installer_url\": %3, "
               "\"installer_sha256\": %4, \"installer_size\": %5, \"memo\": %6, \"other\": 1}")
        .arg(app, version, url, digest, size, memo);
  }

  // Adds quotes without escaping anything, so the text must already be valid inside a JSON string.
  QString Quoted(const QString& text) { return "\"" + text + "\""; }

  testing_support::TempFolder folder_{"update-info-"};
  QString app_;
};

TEST_F(UpdateInfoTest, AValidFileGivesItsFields) {
  UpdateInfo info;
  QString error;
  // Traced: the version keeps its spaces, and the upper-case scheme is accepted. The digest,
  // padded with two spaces and a JSON tab escape, is trimmed. In the memo, "\\\\n" reaches the
  // reader as a backslash and an n, and "\\\\r\\\\n" as the four characters backslash r backslash
  // n. Each of these textual sequences becomes one line break, and the JSON "\n" is already one.
  const QString path = Write(Json(Quoted(app_), "\" 2.0.1 \"", "\"HTTPS://example.com/setup.exe\"",
                                  Quoted(QStringLiteral("  ") + kDigest + "\\t"), "\"12345\"",
                                  "\"one\\\\ntwo\\\\r\\\\nthree\\nfour\""));
  ASSERT_TRUE(readUpdateInfo(path, &info, &error)) << error.toStdString();
  EXPECT_EQ(info.app_path, app_);
  EXPECT_EQ(info.new_version, " 2.0.1 ");  // stored as read
  EXPECT_EQ(info.installer_url, "HTTPS://example.com/setup.exe");
  EXPECT_EQ(info.installer_sha256, QString::fromLatin1(kDigest).toUpper());
  // Given as the string "12345": a size may be a number or a digit string.
  EXPECT_EQ(info.installer_size, 12345);
  EXPECT_EQ(info.memo, "one\ntwo\nthree\nfour");
}

// The size must be a positive whole number within the limit. A fraction, 1e30, a bool, zero or a
// negative is refused, as is the string "9223372036854775807", which fits in 64 bits but exceeds
// the limit. The version must be a JSON string.
TEST_F(UpdateInfoTest, EachMalformedKindIsRefusedAndLeavesTheRecord) {
  const QString folder = QString::fromStdString(folder_.path());
  const QString app = Quoted(app_);
  const QString url = "\"https://example.com/setup.exe\"";
  const QString digest = Quoted(kDigest);
  struct Case {
    const char* name;
    QString json;
    QString error;
  } const cases[] = {
      {"not json", "{\"app_path\": ", "The update information is not valid JSON."},
      {"not an object", "[1, 2]", "The update information is not valid JSON."},
      {"relative app", Json("\"Tolvane.exe\"", "\"2\"", url, digest, "1", "\"\""), kInvalid},
      {"app is a folder", Json(Quoted(folder), "\"2\"", url, digest, "1", "\"\""), kInvalid},
      {"missing app", Json(Quoted(folder + "/none.exe"), "\"2\"", url, digest, "1", "\"\""),
       kInvalid},
      {"blank version", Json(app, "\"  \"", url, digest, "1", "\"\""), kInvalid},
      {"plain http", Json(app, "\"2\"", "\"http://example.com/s.exe\"", digest, "1", "\"\""),
       kInvalid},
      {"no host", Json(app, "\"2\"", "\"https:///s.exe\"", digest, "1", "\"\""), kInvalid},
      {"short digest", Json(app, "\"2\"", url, "\"ABC\"", "1", "\"\""), kInvalid},
      {"digest not hex", Json(app, "\"2\"", url, Quoted(QString(64, 'G')), "1", "\"\""), kInvalid},
      {"size zero", Json(app, "\"2\"", url, digest, "0", "\"\""), kInvalid},
      {"size negative", Json(app, "\"2\"", url, digest, "-5", "\"\""), kInvalid},
      {"size text", Json(app, "\"2\"", url, digest, "\"many\"", "\"\""), kInvalid},
      {"size fraction", Json(app, "\"2\"", url, digest, "12345.7", "\"\""), kInvalid},
      {"size huge", Json(app, "\"2\"", url, digest, "1e30", "\"\""), kInvalid},
      {"size beyond range", Json(app, "\"2\"", url, digest, "\"9223372036854775807\"", "\"\""),
       kInvalid},
      {"size a bool", Json(app, "\"2\"", url, digest, "true", "\"\""), kInvalid},
      {"version a number", Json(app, "2", url, digest, "1", "\"\""), kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateInfo info;
    // A refused file must not fill the record partly: the memo set here and the empty app_path
    // must survive every case.
    info.memo = "untouched";
    QString error;
    EXPECT_FALSE(readUpdateInfo(Write(c.json), &info, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(info.memo, "untouched");
    EXPECT_TRUE(info.app_path.isEmpty());
  }
  QString error;
  UpdateInfo info;
  // An unreadable file has its own message carrying the path, unlike the JSON and field errors
  // above.
  EXPECT_FALSE(readUpdateInfo(folder + "/absent.json", &info, &error));
  EXPECT_EQ(error, "Could not read the update information file: " + folder + "/absent.json");
}

TEST_F(UpdateInfoTest, SizesUpToTheLimitAreTaken) {
  // The smallest size, the string form, and 9007199254740992 (2^53), the largest size the limit
  // test takes.
  for (const char* size : {"1", "\"42\"", "9007199254740992"}) {
    SCOPED_TRACE(size);
    UpdateInfo info;
    ASSERT_TRUE(readUpdateInfo(
        Write(Json(Quoted(app_), "\"2\"", "\"https://h/s\"", Quoted(kDigest), size, "\"\"")),
        &info));
    EXPECT_GT(info.installer_size, 0);
  }
}

}  // namespace
}  // namespace updater
