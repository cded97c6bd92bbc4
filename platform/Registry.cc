/*
 * Keeps registry keys as folders under the platform root. A key folder holds a .values file, with
 * one line per value (hex name, tab, decimal type, tab, hex data), and a .lock file for flock.
 * Path segments are lowercased and escaped into folder names, and value names compare ASCII
 * case-insensitively, so lookups ignore case. Open needs an existing .values file, and Create
 * writes an empty one. Each change locks the key, reads all its values, edits them and rewrites
 * the whole file.
 */
#include "platform/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/LastError.h"
#include "platform/PlatformRoot.h"
#include "platform/SmallFile.h"
#include "platform/TextConversion.h"

namespace platform {
namespace {

// A key exists only where this file exists; parent folders made by CreateFolderTree are not keys.
constexpr char kValuesFile[] = ".values";

struct Value {
  std::string name;
  uint32_t type;
  std::vector<uint8_t> data;
};

// Lowers only ASCII letters, independent of the locale.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i]))
      return false;
  }
  return true;
}

// Escapes a segment into a folder name; for example, "My App" becomes "my%20app". The '.' and '%'
// characters are escaped too, so different names never meet on disk and no key folder starts with
// '.' like the files beside it.
std::string Segment(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char raw : name) {
    const unsigned char c = static_cast<unsigned char>(Lower(raw));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '{' ||
        c == '}') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The key's folder for a hive, path and view; empty with the last error set.
std::string KeyFolder(RegistryHive hive, const std::string& path, uint32_t access) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos)
      end = path.size();
    const std::string segment = path.substr(start, end - start);
    // The path is split at backslashes. An empty segment is rejected except for a single trailing
    // backslash after a segment: "A\B\" is accepted, but "", "\A" and "A\\B" are invalid.
    if (segment.empty() && !(start == path.size() && !segments.empty())) {
      SetLastError(kErrorInvalidParameter);
      return std::string();
    }
    if (!segment.empty())
      segments.push_back(segment);
    start = end + 1;
  }
  // 64-bit Windows keeps the 32-bit programs' machine-wide software keys apart.
  if (hive == RegistryHive::kLocalMachine && (access & kKeyWow64_32Key) != 0 && !segments.empty() &&
      SameName(segments[0], "SOFTWARE") &&
      !(segments.size() > 1 && SameName(segments[1], "WOW6432Node"))) {
    // For example, "SOFTWARE\Vendor" opened with kKeyWow64_32Key maps to
    // "SOFTWARE\WOW6432Node\Vendor"; a path that already names WOW6432Node is left as it is.
    segments.insert(segments.begin() + 1, "WOW6432Node");
  }
  std::string folder = PlatformFolder(hive == RegistryHive::kLocalMachine ? "registry/hklm"
                                      : hive == RegistryHive::kUsers      ? "registry/hku"
                                                                          : "registry/hkcu");
  if (folder.empty())
    return std::string();
  for (const std::string& s : segments)
    folder += "/" + Segment(s);
  return folder;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool ReadValues(const std::string& folder, std::vector<Value>* values) {
  values->clear();
  std::string text;
  if (!ReadSmallFile(folder + "/" + kValuesFile, &text)) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  // Lines without two tabs, or with bad hex, are skipped; the type is read with strtoul and is not
  // checked.
  for (const std::string& line : SplitLines(text)) {
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos)
      continue;  // a damaged line is no value
    Value v;
    std::string data;
    if (!HexBytes(line.substr(0, tab1), &v.name) || !HexBytes(line.substr(tab2 + 1), &data))
      continue;
    v.type = static_cast<uint32_t>(std::strtoul(line.c_str() + tab1 + 1, nullptr, 10));
    v.data.assign(data.begin(), data.end());
    values->push_back(std::move(v));
  }
  return true;
}

// Hex encoding keeps tabs and newlines inside names or data from breaking the line format; the
// whole file is replaced at once.
bool WriteValues(const std::string& folder, const std::vector<Value>& values) {
  std::string text;
  for (const Value& v : values) {
    text += HexText(v.name) + "\t" + std::to_string(v.type) + "\t" +
            HexText(std::string(v.data.begin(), v.data.end())) + "\n";
  }
  return ReplaceFile(folder + "/" + kValuesFile, text);
}

// Serialises changes of one key across threads and processes.
class KeyLock {
 public:
  // The flock is held from construction until the descriptor closes in the destructor.
  explicit KeyLock(const std::string& folder)
      : fd_(open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0)
      flock(fd_, LOCK_EX);
  }
  ~KeyLock() {
    if (fd_ >= 0)
      close(fd_);
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<RegistryKey> RegistryKey::Open(RegistryHive hive,
                                               const std::string& path,
                                               uint32_t access) {
  const std::string folder = KeyFolder(hive, path, access);
  if (folder.empty())
    return nullptr;
  if (!Exists(folder + "/" + kValuesFile)) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  return std::unique_ptr<RegistryKey>(new RegistryKey(folder, access));
}

std::unique_ptr<RegistryKey> RegistryKey::Create(RegistryHive hive,
                                                 const std::string& path,
                                                 uint32_t access,
                                                 bool* created) {
  const std::string folder = KeyFolder(hive, path, access);
  if (folder.empty())
    return nullptr;
  // Missing parent folders come into being as plain folders, not keys.
  if (!CreateFolderTree(folder, 0700))
    return nullptr;
  bool made = false;
  {
    // The check and the first write happen under the key's lock, so only one of two concurrent
    // creators reports the key as created.
    KeyLock lock(folder);
    if (!Exists(folder + "/" + kValuesFile)) {
      if (!WriteValues(folder, {}))
        return nullptr;
      made = true;
    }
  }
  if (created != nullptr)
    *created = made;
  return std::unique_ptr<RegistryKey>(new RegistryKey(folder, access));
}

bool RegistryKey::DeleteKey(RegistryHive hive, const std::string& path, uint32_t viewFlags) {
  const std::string folder = KeyFolder(hive, path, viewFlags);
  if (folder.empty())
    return false;
  if (!Exists(folder + "/" + kValuesFile)) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  // Any entry not starting with '.' is a sub key, since Segment never yields such a name; a key
  // with sub keys is refused with access denied.
  bool hasSubKeys = false;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.')
      hasSubKeys = true;
  }
  closedir(dir);
  if (hasSubKeys) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  // The lock is held while the files and then the folder are removed.
  KeyLock lock(folder);
  unlink((folder + "/" + kValuesFile).c_str());
  unlink((folder + "/.lock").c_str());
  rmdir(folder.c_str());
  return true;
}

bool RegistryKey::QueryValue(const std::string& name,
                             uint32_t* type,
                             std::vector<uint8_t>* data) const {
  // Access is judged by the bits given when the key was opened or created.
  if ((access_ & kKeyQueryValue) == 0) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  std::vector<Value> values;
  if (!ReadValues(folder_, &values))
    return false;
  for (const Value& v : values) {
    if (SameName(v.name, name)) {
      *type = v.type;
      *data = v.data;
      return true;
    }
  }
  SetLastError(kErrorFileNotFound);
  return false;
}

bool RegistryKey::SetValue(const std::string& name,
                           uint32_t type,
                           const std::vector<uint8_t>& data) {
  if ((access_ & kKeySetValue) == 0) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  KeyLock lock(folder_);
  std::vector<Value> values;
  if (!ReadValues(folder_, &values))
    return false;
  bool replaced = false;
  // Every matching entry is updated in place and keeps its position; a new name is appended, so
  // ValueNames lists values in the order they were added.
  for (Value& v : values) {
    if (SameName(v.name, name)) {
      v.type = type;
      v.data = data;
      replaced = true;
    }
  }
  if (!replaced)
    values.push_back(Value{name, type, data});
  return WriteValues(folder_, values);
}

bool RegistryKey::DeleteValue(const std::string& name) {
  if ((access_ & kKeySetValue) == 0) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  KeyLock lock(folder_);
  std::vector<Value> values;
  if (!ReadValues(folder_, &values))
    return false;
  std::vector<Value> kept;
  for (Value& v : values) {
    if (!SameName(v.name, name))
      kept.push_back(std::move(v));
  }
  // Nothing matched, so the file stays untouched and the call reports file not found.
  if (kept.size() == values.size()) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  return WriteValues(folder_, kept);
}

// Empty when the values cannot be read; this method checks no access bits.
std::vector<std::string> RegistryKey::ValueNames() const {
  std::vector<Value> values;
  std::vector<std::string> names;
  if (ReadValues(folder_, &values)) {
    for (const Value& v : values)
      names.push_back(v.name);
  }
  return names;
}

// Builds UTF-16LE data with a terminating zero unit. For example, U+1F600 gives 0x1F600 - 0x10000
// = 0xF600, so the units are 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00, stored as bytes
// 3D D8 00 DE.
std::vector<uint8_t> RegistryKey::TextData(const std::string& text) {
  std::vector<uint8_t> data;
  for (wchar_t c : Utf8ToWide(text)) {
    const uint32_t cp = static_cast<uint32_t>(c);
    auto put = [&data](uint32_t unit) {
      data.push_back(static_cast<uint8_t>(unit & 0xFF));
      data.push_back(static_cast<uint8_t>(unit >> 8));
    };
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

std::string RegistryKey::DataText(const std::vector<uint8_t>& data) {
  std::wstring wide;
  // Reads little-endian units up to the first zero unit or the end of the data; an odd final byte
  // is ignored.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0)
      break;
    wide += unit;
  }
  return WideToUtf8(wide);  // surrogate pairs become their code point
}

}  // namespace platform
