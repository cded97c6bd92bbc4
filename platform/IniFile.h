// An INI profile file (GetPrivateProfileString, GetPrivateProfileInt and
// WritePrivateProfileString on Windows), such as Server.ini and Running.ini next to the program.
// Names compare without regard to letter case ([Running] and [running] are one section). Every
// read opens the file anew, so changes by other processes show at once. A write replaces the
// file atomically (a temporary file renamed over it) while holding an exclusive lock on
// "<file>.lock", so concurrent writers in any number of threads and processes lose nothing and
// a crash never leaves a half-written file.
#pragma once

#include <string>

namespace platform {

class IniFile {
 public:
  explicit IniFile(std::string path) : path_(std::move(path)) {}
  explicit IniFile(const std::wstring& path);

  const std::string& Path() const { return path_; }

  // The key's value (blanks around it and one pair of surrounding quotes removed), or `fallback`
  // when the file, the section or the key is missing. A key with an empty value gives "".
  std::string ReadString(const std::string& section,
                         const std::string& key,
                         const std::string& fallback) const;

  // The key's value as an integer by ParseInt; `fallback` when the file, section or key is
  // missing or the value is empty.
  int ReadInt(const std::string& section, const std::string& key, int fallback) const;

  // Sets the key, creating the file, the section and the key as needed; other lines keep their
  // bytes. False with the last error set when the file cannot be written (3 when its folder is
  // missing) or when a name or value would break the file's lines (87).
  bool WriteString(const std::string& section,
                   const std::string& key,
                   const std::string& value) const;

  // The profile integer rule: leading blanks, an optional sign, then decimal digits up to the
  // first other character (none gives 0). Negative results give 0; digits beyond 32 bits wrap.
  static int ParseInt(const std::string& text);

 private:
  std::string path_;
};

}  // namespace platform
