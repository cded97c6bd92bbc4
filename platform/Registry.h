// The registry (RegOpenKeyExW, RegCreateKeyExW, RegQueryValueExW, RegSetValueExW,
// RegDeleteValueW, RegDeleteKeyExW on Windows), kept under the platform root.
//
// Two hives: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER (the platform root is the user's own, so the
// current user is whoever owns it). Key names compare without regard to ASCII letter case, as do
// value names. Values are raw: a type number and bytes, as Windows stores them (texts are UTF-16LE
// with their terminating NUL). The 32-bit view (KEY_WOW64_32KEY) of HKEY_LOCAL_MACHINE\SOFTWARE
// is SOFTWARE\WOW6432Node, as on 64-bit Windows; the 64-bit view and HKEY_CURRENT_USER are not
// redirected.
//
// Layout: registry/<hklm|hkcu>/<segment>/.../ is a key, one folder per name segment (lower case,
// every byte but a-z, 0-9, '-', '_', '{' and '}' written as %XX); its values are the file
// ".values" in it (one line per value: name, type and data in hexadecimal), replaced atomically
// under a lock, so readers in other processes never see half a change. A key exists while its
// ".values" file does.
//
// Handles are used by one thread at a time; errors are Windows numbers set as the last error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and HKEY_USERS (every user's hive by security identifier).
enum class RegistryHive { kLocalMachine, kCurrentUser, kUsers };

// Value types.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

// Access rights and view flags.
constexpr uint32_t kKeyQueryValue = 0x0001;
constexpr uint32_t kKeySetValue = 0x0002;
constexpr uint32_t kKeyCreateSubKey = 0x0004;
constexpr uint32_t kKeyWow64_64Key = 0x0100;
constexpr uint32_t kKeyWow64_32Key = 0x0200;
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyWrite = 0x20006;
constexpr uint32_t kKeyAllAccess = 0xF003F;

class RegistryKey {
 public:
  // Opens an existing key; null with 2 (ERROR_FILE_NOT_FOUND) when it does not exist, 87 for an
  // empty path segment.
  static std::unique_ptr<RegistryKey> Open(RegistryHive hive,
                                           const std::string& path,
                                           uint32_t access);

  // Opens the key, creating it when missing; *created (when given) tells which.
  static std::unique_ptr<RegistryKey> Create(RegistryHive hive,
                                             const std::string& path,
                                             uint32_t access,
                                             bool* created = nullptr);

  // Deletes a key that has no sub-keys; false with 2 when it does not exist, 5 when it has
  // sub-keys. viewFlags: kKeyWow64_32Key or kKeyWow64_64Key (or 0).
  static bool DeleteKey(RegistryHive hive, const std::string& path, uint32_t viewFlags);

  // A value's type and bytes; false with 2 when there is no such value (or the key is gone),
  // 5 without kKeyQueryValue.
  bool QueryValue(const std::string& name, uint32_t* type, std::vector<uint8_t>* data) const;

  // Sets a value (needs kKeySetValue); an empty name is the key's default value.
  bool SetValue(const std::string& name, uint32_t type, const std::vector<uint8_t>& data);

  // Deletes a value (needs kKeySetValue); false with 2 when there is none.
  bool DeleteValue(const std::string& name);

  // The value names, in the order they were first set.
  std::vector<std::string> ValueNames() const;

  // UTF-8 text as REG_SZ data (UTF-16LE with a terminating NUL), and back (up to the first NUL).
  static std::vector<uint8_t> TextData(const std::string& text);
  static std::string DataText(const std::vector<uint8_t>& data);

 private:
  RegistryKey(std::string folder, uint32_t access) : folder_(std::move(folder)), access_(access) {}

  std::string folder_;
  uint32_t access_;
};

}  // namespace platform
