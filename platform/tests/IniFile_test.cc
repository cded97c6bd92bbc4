/*
 * Tests IniFile, which reads and writes a profile file of "[section]" headers and "key=value"
 * lines, and IniText, which finds and edits such text in memory. Reads fall back to the caller's
 * default when the file, section or key is missing or the path is not a regular file. Writes
 * change one line and keep every other byte and the file's mode. Writes also stay whole when
 * threads or processes write at once, and they leave a lock file next to the ini file.
 */
#include "platform/IniFile.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/IniText.h"
#include "platform/LastError.h"
#include "tests/support/FileText.h"
#include "tests/support/TempFolder.h"

namespace platform {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  // The ASSERT in SetUp stops the test before its body runs if the temporary folder could not be
  // made.
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    folder_ = temp_.path() + "/";
    path_ = folder_ + "Server.ini";
  }

  // Binary mode writes the bytes unchanged, carriage returns included.
  void Put(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Get() { return testing_support::ReadFileText(path_); }
  std::set<std::string> FolderEntries() {
    std::set<std::string> names;
    DIR* dir = opendir(folder_.c_str());
    while (dirent* entry = readdir(dir))
      names.insert(entry->d_name);
    closedir(dir);
    return names;
  }

  testing_support::TempFolder temp_{"platform-ini-"};
  std::string folder_;
  std::string path_;
};

TEST(IniParseInt, FollowsTheProfileIntegerRule) {
  struct Case {
    const char* text;
    int value;
  };
  // Leading blanks and one '+' are skipped, and digits are read up to the first other character. A
  // '-' gives 0, and the value wraps to 32 bits: 4294967297 is 2^32+1 and becomes 1, while
  // 2147483648 wraps to a negative int and becomes 0.
  const Case cases[] = {
      {"4", 4},
      {"0", 0},
      {"  12", 12},
      {"\t7", 7},
      {"+7", 7},
      {"007", 7},
      {"12abc", 12},
      {"3 4", 3},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"-3", 0},
      {"-0", 0},
      {"0x10", 0},
      {"1.9", 1},
      {"2147483647", INT_MAX},
      {"2147483648", 0},
      {"4294967297", 1},
      {" - 3", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IniFile::ParseInt(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(IniFileTest, ReadsFollowTheProfileRules) {
  // Starts with a UTF-8 byte order mark that reads must skip, mixes CRLF and LF endings, and ends
  // without a line break.
  Put("\xEF\xBB\xBF"
      "top=before any section\r\n"
      "[Config]\r\n"
      "retryTimes = 3 \r\n"
      "videomode=1\r\n"
      "; Region=65\r\n"
      "Empty=\r\n"
      "Quoted=\"a b\"\r\n"
      "Single='x'\r\n"
      "HalfQuoted=\"a\r\n"
      "Url=http://h/?a=b\r\n"
      "Garbage=x12\r\n"
      "Negative=-7\r\n"
      "  [ Running ]  \r\n"
      "connected=1\n"
      "launcherw=123456\n"
      "[config]\n"
      "videomode=3\n"
      "Region=65\n"
      "[Other\n"
      "Tail=t");
  const IniFile ini(path_);
  struct Case {
    const char* section;
    const char* key;
    const char* text;  // ReadString with fallback "fb"
    int number;        // ReadInt with fallback 99
  };
  // Names compare without regard to case. Values lose surrounding blanks and one pair of matching
  // quotes, while a lone quote stays. A value that does not start with digits reads as 0, not as
  // the fallback. Keys above the first header belong to no section, not even "".
  const Case cases[] = {
      {"config", "retryTimes", "3", 3},
      {"CONFIG", "RETRYTIMES", "3", 3},
      {"config", "videomode", "1", 1},  // the first [config] wins
      {"config", "Region", "fb", 99},   // only in the second [config]; ';' is a comment
      {"config", "; Region", "fb", 99},
      {"config", "Empty", "", 99},  // present but empty: "" as text, fallback as number
      {"config", "Quoted", "a b", 0},
      {"config", "Single", "x", 0},
      {"config", "HalfQuoted", "\"a", 0},
      {"config", "Url", "http://h/?a=b", 0},
      {"config", "Garbage", "x12", 0},
      {"config", "Negative", "-7", 0},
      {"running", "connected", "1", 1},
      {"Running", "launcherw", "123456", 123456},
      {"running", "videomode", "fb", 99},
      {"", "top", "fb", 99},
      {"config", "top", "fb", 99},
      {"Other", "Tail", "fb", 99},  // a header without ']' opens no section
      {"missing", "key", "fb", 99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "fb"), c.text) << c.section << "/" << c.key;
    EXPECT_EQ(ini.ReadInt(c.section, c.key, 99), c.number) << c.section << "/" << c.key;
  }
}

TEST_F(IniFileTest, MissingFileOrFolderGivesTheFallback) {
  // A missing file, a missing folder and a folder in the file's place all give the fallback.
  EXPECT_EQ(IniFile(path_).ReadInt("config", "retryTimes", 4), 4);
  EXPECT_EQ(IniFile(folder_ + "no/Server.ini").ReadString("a", "b", "d"), "d");
  EXPECT_EQ(IniFile(folder_).ReadString("a", "b", "d"), "d");  // a folder, not a file
  // Neither a FIFO without a writer nor an endless device stalls a read.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(IniFile(path_).ReadInt("config", "retryTimes", 4), 4);
  // An endless device gives the fallback as well.
  EXPECT_EQ(IniFile("/dev/zero").ReadInt("config", "retryTimes", 4), 4);
  SetLastError(0);
  // A write onto the FIFO fails with access denied; clearing the error first shows that this call
  // set it.
  EXPECT_FALSE(IniFile(path_).WriteString("config", "retryTimes", "3"));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST(IniText, ALongTextOfLinesWithoutKeysIsReadInLinearTime) {
  // 2 MB of short lines without '=' before the key: a search for '=' that ran past each line's
  // end took about 20 s here; a line-bounded one takes milliseconds.
  std::string text = "[config]\r\n";
  // One million two-byte lines, about 2 MB in all.
  for (int i = 0; i < 1000000; ++i)
    text += "x\n";
  text += "retryTimes=3\r\n";
  const auto start = std::chrono::steady_clock::now();
  std::string value;
  IniText ini(text);
  EXPECT_TRUE(ini.Find("config", "retryTimes", &value));
  EXPECT_EQ(value, "3");
  // The edit scans the same long text, so it is timed together with the read.
  ini.Set("config", "retryTimes", "2");
  // Sanitizer builds run about ten times slower; a quadratic read stays far beyond either bound.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  const auto bound = std::chrono::seconds(60);
#else
  const auto bound = std::chrono::seconds(3);
#endif
  EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
}

TEST(IniText, EditsChangeOnlyTheirLine) {
  struct Case {
    const char* what;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
  };
  // A replaced line becomes the stored key spelling, "=" and the new value, which drops its blanks
  // and trailing comment, and neighbouring lines keep their bytes. New lines use the first line's
  // break, or CRLF when the text has no break.
  const Case cases[] = {
      {"new file", "", "config", "retryTimes", "3", "[config]\r\nretryTimes=3\r\n"},
      {"replace keeps spelling and neighbours", "[Config]\r\n  RetryTimes = 4 ; old\r\nx =  1 \r\n",
       "config", "retrytimes", "3", "[Config]\r\nRetryTimes=3\r\nx =  1 \r\n"},
      {"new key after the last key, before blank line and comment",
       "[a]\nk=1\n\n; about b\n[b]\nz=2\n", "A", "n", "5",
       "[a]\nk=1\nn=5\n\n; about b\n[b]\nz=2\n"},
      {"new key in an empty section", "[a]\r\n[b]\r\n", "a", "k", "1", "[a]\r\nk=1\r\n[b]\r\n"},
      {"new key at a text without final break", "[a]\nk=1", "a", "n", "5", "[a]\nk=1\nn=5\n"},
      {"new key after a header without break", "[a]", "a", "n", "5", "[a]\r\nn=5\r\n"},
      {"new section at the end", "; c\r\n[a]\r\nk=1", "b", "x", "y",
       "; c\r\n[a]\r\nk=1\r\n[b]\r\nx=y\r\n"},
      {"line breaks follow the first line", "[a]\nk=1\n", "b", "x", "y", "[a]\nk=1\n[b]\nx=y\n"},
      {"first matching section only", "[a]\r\nk=1\r\n[A]\r\nk=2\r\n", "a", "k", "9",
       "[a]\r\nk=9\r\n[A]\r\nk=2\r\n"},
      {"mark kept", "\xEF\xBB\xBF[a]\r\nk=1\r\n", "a", "k", "2", "\xEF\xBB\xBF[a]\r\nk=2\r\n"},
      {"blanks in the value kept", "[a]\r\n", "a", "k", " v ", "[a]\r\nk= v \r\n"},
      {"last line without break", "[a]\r\nk=1", "a", "k", "22", "[a]\r\nk=22"},
      {"blanks around new names dropped", "", " b ", "\tk ", "1", "[b]\r\nk=1\r\n"},
  };
  for (const Case& c : cases) {
    IniText ini(c.before);
    // Set changes the text in memory only; Text returns the whole edited text.
    ini.Set(c.section, c.key, c.value);
    EXPECT_EQ(ini.Text(), c.after) << c.what;
  }
}

TEST_F(IniFileTest, WritesCreateAndKeepEveryOtherByte) {
  const IniFile ini(path_);
  // Writing to a missing file creates it with a CRLF header and key line.
  ASSERT_TRUE(ini.WriteString("config", "retryTimes", "3"));
  EXPECT_EQ(Get(), "[config]\r\nretryTimes=3\r\n");
  ASSERT_TRUE(ini.WriteString("Running", "connected", "1"));
  ASSERT_TRUE(ini.WriteString("running", "sarvonw", "-5"));  // one section, however spelled
  ASSERT_TRUE(ini.WriteString("CONFIG", "RetryTimes", "2"));
  // "running" found the [Running] section made earlier, and the "CONFIG"/"RetryTimes" write
  // replaced the value while the stored spelling stayed.
  EXPECT_EQ(Get(), "[config]\r\nretryTimes=2\r\n[Running]\r\nconnected=1\r\nsarvonw=-5\r\n");
  EXPECT_EQ(ini.ReadInt("config", "retryTimes", 4), 2);
  EXPECT_EQ(ini.ReadString("RUNNING", "SARVONW", ""), "-5");
  // No temporary file is left behind; the lock file stays for the next writer.
  EXPECT_EQ(FolderEntries(), (std::set<std::string>{".", "..", "Server.ini", "Server.ini.lock"}));
}

TEST_F(IniFileTest, WritesThatWouldBreakLinesAreRefused) {
  Put("[a]\r\nk=1\r\n");
  const IniFile ini(path_);
  struct Case {
    const char* section;
    const char* key;
    std::string value;
  };
  // Each case holds a line break, a NUL or a character that ends or starts a name: '=' in a key,
  // ']' in a section, or ';' or '[' at the start of a key. The last ones use an empty or blank
  // name.
  const Case cases[] = {
      {"a", "k", "1\r\n[b]\r\nx=2"},
      {"a", "k", std::string("1\0", 2)},
      {"a", "k=x", "1"},
      {"a]", "k", "1"},
      {"a", ";k", "1"},
      {"a", "[k", "1"},
      {"", "k", "1"},
      {"a", " ", "1"},
      {"a\n", "k", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    SetLastError(0);
    EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value)) << c.section << "/" << c.key;
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  }
  // The refused writes leave the file exactly as it was.
  EXPECT_EQ(Get(), "[a]\r\nk=1\r\n");
}

TEST_F(IniFileTest, WriteIntoAMissingFolderFails) {
  SetLastError(0);
  EXPECT_FALSE(IniFile(folder_ + "no/Server.ini").WriteString("a", "k", "1"));
  // The missing folder is not created.
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST_F(IniFileTest, TheFileModeIsKept) {
  Put("[a]\r\nk=1\r\n");
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  ASSERT_TRUE(IniFile(path_).WriteString("a", "k", "2"));
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  // Only the permission bits are compared; the write must keep 0640 rather than set a new mode.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(IniFileTest, ConcurrentWritersInThreadsLoseNothingAndReadersSeeWholeFiles) {
  const IniFile ini(path_);
  ASSERT_TRUE(ini.WriteString("fixed", "marker", "present"));
  constexpr int kThreads = 6, kKeys = 30;
  std::atomic<bool> writing{true};
  std::atomic<int> torn_reads{0};
  // The marker is written before any writer starts, so a read that misses it saw a partly written
  // file.
  std::thread reader([&] {
    while (writing) {
      if (ini.ReadString("fixed", "marker", "") != "present")
        ++torn_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&ini, t] {
      for (int k = 0; k < kKeys; ++k) {
        // Each thread writes to a section of its own, so every key must survive the interleaved
        // rewrites of the whole file.
        ini.WriteString("thread" + std::to_string(t), "key" + std::to_string(k), std::to_string(k));
      }
    });
  }
  for (std::thread& writer : writers)
    writer.join();
  writing = false;
  reader.join();
  EXPECT_EQ(torn_reads, 0);
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      // A different case spelling here also checks that reads match names without regard to case.
      EXPECT_EQ(ini.ReadInt("Thread" + std::to_string(t), "KEY" + std::to_string(k), -1), k);
    }
  }
}

TEST_F(IniFileTest, ConcurrentWriterProcessesLoseNothing) {
  constexpr int kProcesses = 4, kKeys = 30;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // Each child opens its own IniFile, so only locking across processes can keep the writes
    // apart.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const IniFile ini(path_);
      bool ok = true;
      for (int k = 0; k < kKeys; ++k) {
        // Every process also rewrites one shared key, so each write depends on the last one.
        ok = ini.WriteString("shared", "last", std::to_string(p)) && ok;
        ok =
            ini.WriteString("config", "p" + std::to_string(p) + "k" + std::to_string(k), "1") && ok;
      }
      // _exit skips exit handlers and the stdio buffers inherited through fork.
      _exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const IniFile ini(path_);
  for (int p = 0; p < kProcesses; ++p) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_EQ(ini.ReadInt("config", "p" + std::to_string(p) + "k" + std::to_string(k), 0), 1);
    }
  }
  const int last = ini.ReadInt("shared", "last", -1);
  // The shared key holds the number of whichever process wrote it last.
  EXPECT_TRUE(last >= 0 && last < kProcesses);
  // One [config] and one [shared] section: no writer appended a section another had made.
  const std::string text = Get();
  EXPECT_EQ(text.find("[config]"), text.rfind("[config]"));
  EXPECT_EQ(text.find("[shared]"), text.rfind("[shared]"));
}

TEST_F(IniFileTest, WidePathNamesTheSameFile) {
  ASSERT_TRUE(IniFile(path_).WriteString("config", "retryTimes", "1"));
  const std::wstring wide(path_.begin(), path_.end());
  // The path is ASCII, so widening each char names the same file.
  EXPECT_EQ(IniFile(wide).ReadInt("config", "retryTimes", 4), 1);
}

}  // namespace
}  // namespace platform
