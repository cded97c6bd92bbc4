// Fuzzes the profile-file parser and editor with arbitrary file contents: the first bytes pick a
// section and key, the rest is the file. After a write the value must read back, and writing
// it again must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/IniText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  const size_t section_length = data[0] % 8;
  const size_t key_length = data[1] % 8;
  if (size < 2 + section_length + key_length)
    return 0;
  const char* bytes = reinterpret_cast<const char*>(data) + 2;
  const std::string section(bytes, section_length);
  const std::string key(bytes + section_length, key_length);
  const std::string text(bytes + section_length + key_length,
                         size - 2 - section_length - key_length);

  platform::IniText ini(text);
  std::string value;
  ini.Find(section, key, &value);
  if (!platform::IniText::IsStorable(section, key, "v=1 'x'"))
    return 0;
  ini.Set(section, key, "v=1 'x'");
  std::string read_back;
  if (!ini.Find(section, key, &read_back) || read_back != "v=1 'x'")
    std::abort();
  // Setting the same value again changes nothing.
  const std::string once = ini.Text();
  ini.Set(section, key, "v=1 'x'");
  if (ini.Text() != once)
    std::abort();
  return 0;
}
