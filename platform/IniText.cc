/*
 * Parses and edits INI text held in memory. Locate walks the text line by line, using Classify to
 * sort each line into section header, key line or other; it tracks the first section whose name
 * matches and stops at the first matching key inside it. Find reads a value from that location;
 * Set rewrites the key line in place, inserts a key after the section's last entry, or appends a
 * new section, following the text's existing line breaks. IsStorable rejects names and values that
 * would turn into different lines once written.
 */
#include "platform/IniText.h"

#include <cstring>

namespace platform {
namespace {

constexpr char kBlanks[] = " \t\r\v\f";
// The UTF-8 byte order mark, skipped when it opens the text.
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr size_t kNone = std::string::npos;

// One line of the text: [begin, end) without its line break (LF or CR LF); next is where the
// next line starts.
struct Line {
  size_t begin;
  size_t end;
  size_t next;
};

// Only a CR just before an LF is removed; a last line without a line break ends at the end of the
// text.
bool NextLine(const std::string& text, size_t at, Line* line) {
  if (at >= text.size())
    return false;
  size_t end = text.find('\n', at);
  line->next = end == kNone ? text.size() : end + 1;
  if (end == kNone) {
    end = text.size();
  } else if (end > at && text[end - 1] == '\r') {
    --end;
  }
  line->begin = at;
  line->end = end;
  return true;
}

std::string Trim(const std::string& text, size_t begin, size_t end) {
  // The '\0' check is needed because strchr also matches the terminator of kBlanks.
  while (begin < end && std::strchr(kBlanks, text[begin]) && text[begin] != '\0')
    ++begin;
  while (end > begin && std::strchr(kBlanks, text[end - 1]) && text[end - 1] != '\0')
    --end;
  return text.substr(begin, end - begin);
}

// Letter case is folded for ASCII A to Z only; other bytes must match exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

enum class Kind { kOther, kSection, kKey };

// Classifies a line; fills the section name or the key name and value bounds.
Kind Classify(const std::string& text, const Line& line, std::string* name, size_t* value_begin) {
  size_t begin = line.begin;
  // The mark is skipped only on the first line.
  if (begin == 0 && text.compare(0, 3, kUtf8Mark) == 0)
    begin = line.end < 3 ? line.end : 3;
  const std::string trimmed = Trim(text, begin, line.end);
  if (trimmed.empty() || trimmed[0] == ';')
    return Kind::kOther;
  if (trimmed[0] == '[') {
    // "[a] x" names section "a" and ignores what follows ']'; a '[' line without ']' is not a
    // header.
    const size_t close = trimmed.find(']');
    if (close == kNone)
      return Kind::kOther;
    *name = Trim(trimmed, 1, close);
    return Kind::kSection;
  }
  // Only this line is searched: a long text of lines without '=' must not cost quadratic time.
  const void* found = std::memchr(text.data() + begin, '=', line.end - begin);
  if (found == nullptr)
    return Kind::kOther;
  const size_t equals = static_cast<size_t>(static_cast<const char*>(found) - text.data());
  *name = Trim(text, begin, equals);
  if (name->empty())
    return Kind::kOther;
  *value_begin = equals + 1;
  return Kind::kKey;
}

}  // namespace

struct IniText::Location {
  bool section_found = false;
  bool key_found = false;
  Line key_line{};
  std::string key_name;  // as spelled in the text
  size_t value_begin = 0;
  size_t insert_at = kNone;  // after the section's last key (or its header)
  bool insert_needs_break = false;
};

IniText::Location IniText::Locate(const std::string& wanted_section,
                                  const std::string& wanted_key) const {
  // Wanted names are trimmed the same way as names in the text, so " Running " matches [running].
  const std::string section = Trim(wanted_section, 0, wanted_section.size());
  const std::string key = Trim(wanted_key, 0, wanted_key.size());
  Location found;
  bool inside = false;
  Line line{};
  for (size_t at = 0; NextLine(text_, at, &line); at = line.next) {
    std::string name;
    size_t value_begin = 0;
    const Kind kind = Classify(text_, line, &name, &value_begin);
    if (kind == Kind::kSection) {
      if (inside)
        break;  // only the first matching section counts
      inside = SameName(name, section);
    }
    if (!inside)
      continue;
    if (kind == Kind::kSection)
      found.section_found = true;
    // The insert point follows the section's last header or key line, so blank or comment lines
    // after it stay after a new key.
    if (kind == Kind::kSection || kind == Kind::kKey) {
      found.insert_at = line.next;
      // A section that ends the text without a line break needs one before a new key; the text
      // cannot be empty here, since a line was read.
      found.insert_needs_break = line.next == text_.size() && text_.back() != '\n';
    }
    // The search stops at the first match, so a duplicate key later in the section is never read
    // or changed.
    if (kind == Kind::kKey && SameName(name, key)) {
      found.key_found = true;
      found.key_line = line;
      found.key_name = name;
      found.value_begin = value_begin;
      break;
    }
  }
  return found;
}

bool IniText::Find(const std::string& section, const std::string& key, std::string* value) const {
  const Location found = Locate(section, key);
  if (!found.key_found)
    return false;
  std::string text = Trim(text_, found.value_begin, found.key_line.end);
  // Example: 'a b' gives a b, while "a' keeps both quotes because they differ.
  if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0]) {
    text = text.substr(1, text.size() - 2);
  }
  *value = text;
  return true;
}

void IniText::Set(const std::string& section, const std::string& key, const std::string& value) {
  const Location found = Locate(section, key);
  const size_t first_break = text_.find('\n');
  // A first line break that is a bare LF selects "\n"; a CR LF break, or no break at all (as in
  // empty text), selects "\r\n".
  const std::string eol =
      first_break != kNone && (first_break == 0 || text_[first_break - 1] != '\r') ? "\n" : "\r\n";
  if (found.key_found) {
    // The key keeps its spelling, but the line becomes name=value without blanks; its line break
    // stays, because the line's end excludes it.
    text_.replace(found.key_line.begin, found.key_line.end - found.key_line.begin,
                  found.key_name + "=" + value);
    return;
  }
  const std::string entry = Trim(key, 0, key.size()) + "=" + value + eol;
  if (found.section_found) {
    text_.insert(found.insert_at, (found.insert_needs_break ? eol : "") + entry);
    return;
  }
  // A last line without a break gets one so the new header starts on its own line.
  if (!text_.empty() && text_.back() != '\n')
    text_ += eol;
  text_ += "[" + Trim(section, 0, section.size()) + "]" + eol + entry;
}

bool IniText::IsStorable(const std::string& section,
                         const std::string& key,
                         const std::string& value) {
  const auto has_any = [](const std::string& text, const char* chars, size_t count) {
    return text.find_first_of(chars, 0, count) != kNone;
  };
  // The count is passed explicitly because '\0' is one of the characters searched; taken as a C
  // string, the list would stop before it.
  static const char kBreaks[] = {'\r', '\n', '\0'};
  if (has_any(section, kBreaks, 3) || has_any(key, kBreaks, 3) || has_any(value, kBreaks, 3)) {
    return false;
  }
  const std::string section_name = Trim(section, 0, section.size());
  const std::string key_name = Trim(key, 0, key.size());
  if (section_name.empty() || key_name.empty())
    return false;
  // A ']' in the section would end the header early, and an '=' in the key would split the line at
  // the wrong place.
  if (section.find(']') != kNone || key.find('=') != kNone)
    return false;
  // A key starting with ';' would read back as a comment, and one starting with '[' as a section
  // header.
  if (key_name[0] == ';' || key_name[0] == '[')
    return false;
  return true;
}

}  // namespace platform
