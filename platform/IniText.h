// The text of one INI profile file with the Windows profile rules: section and key names compare
// without regard to ASCII letter case, the first matching section and key count, blanks around
// names and values are dropped, and lines starting with ';' are comments. Edits change only the
// line they concern (or add lines); every other byte of the text stays as it was.
#pragma once

#include <string>

namespace platform {

class IniText {
 public:
  explicit IniText(std::string text) : text_(std::move(text)) {}

  const std::string& Text() const { return text_; }

  // The value of `key` in `section`: blanks around it removed and one pair of matching quotes
  // ("..." or '...') taken off. False when the section or the key is missing.
  bool Find(const std::string& section, const std::string& key, std::string* value) const;

  // Sets `key` in `section` to `value` as "key=value": replaces the key's line (keeping the name
  // as it is spelled there), or adds the key after the section's last key, or adds the section
  // at the end. New lines end as the text's first line does (CR LF when it has none).
  void Set(const std::string& section, const std::string& key, const std::string& value);

  // Whether a name or value can be stored as a profile entry without changing other entries:
  // no line breaks or NULs anywhere, no '=' in a key, no ']' in a section, names not empty,
  // and no key that would read as a comment or a section line.
  static bool IsStorable(const std::string& section,
                         const std::string& key,
                         const std::string& value);

 private:
  struct Location;
  Location Locate(const std::string& section, const std::string& key) const;

  std::string text_;
};

}  // namespace platform
