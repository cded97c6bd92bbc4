// MachineFixture.exe: writes and reads the stand-in machine state under the platform root
// (TOLVANE_PLATFORM_ROOT) that installers and probes share: registry values, devices and the
// console session. Used by the tests and by the stand-in installer. One command per run; exit
// code 0 on success, 1 with a line on standard error on failure, 2 for a malformed command.
//
//   reg-set HIVE VIEW KEY NAME TYPE DATA   HIVE: HKLM or HKCU; VIEW: 32, 64 or -; TYPE: sz,
//                                          expand_sz (DATA is the text), dword (decimal), binary
//                                          (hexadecimal, may be empty)
//   reg-get HIVE VIEW KEY NAME             prints "<type number> <data>": the text for the text
//                                          types, the number for dword, hexadecimal otherwise
//   reg-delete-value HIVE VIEW KEY NAME
//   reg-delete-key HIVE VIEW KEY
//   device-set NAME INSTANCE [OPTION VALUE]...
//                                          writes device NAME (started, present) with options
//                                          --hardware-ids a,b  --service S  --provider P
//                                          --version V  --status N  --problem N
//                                          --problem-status N (hexadecimal)  --present 0|1
//                                          --status-readable 0|1
//   device-remove NAME
//   console-session N|none
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/DeviceList.h"
#include "platform/LastError.h"
#include "platform/Registry.h"
#include "platform/WindowsSession.h"

namespace {

using platform::RegistryHive;

// Names the command that failed and the platform's last error, and gives exit code 1.
int Failed(const char* what) {
  std::fprintf(stderr, "%s failed (Windows error %u)\n", what, platform::GetLastError());
  return 1;
}

// Shown on standard output by --help, and after the malformed-command line on standard error.
constexpr char kHelp[] =
    "usage: MachineFixture.exe COMMAND ...   (one command per run; the machine is the platform\n"
    "root, TOLVANE_PLATFORM_ROOT; exit 0 on success, 1 on failure, 2 for a malformed command)\n"
    "  reg-set HIVE VIEW KEY NAME TYPE DATA  HIVE HKLM or HKCU; VIEW 32, 64 or -; TYPE sz,\n"
    "                                        expand_sz (DATA the text), dword (decimal), binary\n"
    "                                        (hexadecimal, may be empty)\n"
    "  reg-get HIVE VIEW KEY NAME            prints \"<type number> <data>\"\n"
    "  reg-delete-value HIVE VIEW KEY NAME\n"
    "  reg-delete-key HIVE VIEW KEY\n"
    "  device-set NAME INSTANCE [OPTION VALUE]...  a started, present device; options\n"
    "                                        --hardware-ids a,b --service S --provider P\n"
    "                                        --version V --status N --problem N\n"
    "                                        --problem-status N (hex) --present 0|1\n"
    "                                        --status-readable 0|1\n"
    "  device-remove NAME\n"
    "  console-session N|none\n";

int Usage() {
  std::fprintf(stderr, "MachineFixture: malformed command\n%s", kHelp);
  return 2;
}

// Only the exact upper-case names are accepted.
bool ParseHive(const std::string& text, RegistryHive* hive) {
  if (text == "HKLM")
    *hive = RegistryHive::kLocalMachine;
  else if (text == "HKCU")
    *hive = RegistryHive::kCurrentUser;
  else
    return false;
  return true;
}

// The result is ORed into the access mask of the key open; "-" adds no view bits.
bool ParseView(const std::string& text, uint32_t* view) {
  if (text == "32")
    *view = platform::kKeyWow64_32Key;
  else if (text == "64")
    *view = platform::kKeyWow64_64Key;
  else if (text == "-")
    *view = 0;
  else
    return false;
  return true;
}

// Rejects empty text, trailing characters and values over 32 bits. strtoull wraps a leading minus
// sign, so "-1" fails the bound. Base 0 accepts a 0x prefix for hexadecimal or a leading 0 for
// octal.
bool ParseUnsigned(const std::string& text, int base, uint32_t* value) {
  if (text.empty())
    return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, base);
  if (*end != '\0' || v > 0xFFFFFFFFull)
    return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Two digits per byte: an odd length fails, and empty text succeeds with no bytes.
bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes) {
  if (text.size() % 2 != 0)
    return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    uint32_t byte = 0;
    if (!ParseUnsigned(text.substr(i, 2), 16, &byte))
      return false;
    bytes->push_back(static_cast<uint8_t>(byte));
  }
  return true;
}

// Two lower-case hexadecimal digits per byte, so {10, 255} gives "0aff".
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof(two), "%02x", b);
    out += two;
  }
  return out;
}

// A list of texts as DEVPROP_TYPE_STRING_LIST data.
std::vector<uint8_t> StringList(const std::string& commaSeparated) {
  std::vector<uint8_t> data;
  size_t start = 0;
  while (start <= commaSeparated.size()) {
    size_t end = commaSeparated.find(',', start);
    if (end == std::string::npos)
      end = commaSeparated.size();
    if (end > start) {
      const std::vector<uint8_t> one =
          platform::RegistryKey::TextData(commaSeparated.substr(start, end - start));
      data.insert(data.end(), one.begin(), one.end());
    }
    start = end + 1;
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

// a holds HIVE, VIEW and KEY, then the rest of the command's arguments. Each command needs its
// exact argument count, and a wrong count or unknown command ends in Usage.
int RegistryCommand(const std::string& command, const std::vector<std::string>& a) {
  RegistryHive hive;
  uint32_t view = 0;
  if (a.size() < 3 || !ParseHive(a[0], &hive) || !ParseView(a[1], &view))
    return Usage();
  const std::string& keyPath = a[2];
  if (command == "reg-set" && a.size() == 6) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    uint32_t number = 0;
    if (a[4] == "sz" || a[4] == "expand_sz") {
      type = a[4] == "sz" ? platform::kRegSz : platform::kRegExpandSz;
      data = platform::RegistryKey::TextData(a[5]);
    } else if (a[4] == "dword" && ParseUnsigned(a[5], 10, &number)) {
      type = platform::kRegDword;
      // Stored little-endian, so 258 becomes bytes 02 01 00 00.
      data = {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16), uint8_t(number >> 24)};
    } else if (a[4] == "binary" && ParseHex(a[5], &data)) {
      type = platform::kRegBinary;
    } else {
      return Usage();
    }
    // Create is used so that reg-set works even when the key does not exist yet.
    auto key = platform::RegistryKey::Create(hive, keyPath, platform::kKeyAllAccess | view);
    if (!key || !key->SetValue(a[3], type, data))
      return Failed("reg-set");
    return 0;
  }
  if (command == "reg-get" && a.size() == 4) {
    auto key = platform::RegistryKey::Open(hive, keyPath, platform::kKeyRead | view);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (!key || !key->QueryValue(a[3], &type, &data))
      return Failed("reg-get");
    std::string shown;
    if (type == platform::kRegSz || type == platform::kRegExpandSz) {
      shown = platform::RegistryKey::DataText(data);
    } else if (type == platform::kRegDword && data.size() == 4) {
      // data[3] is widened to uint32_t before the 24-bit shift, so a high byte at or above 0x80
      // does not shift into the sign of an int.
      shown = std::to_string(data[0] | (data[1] << 8) | (data[2] << 16) |
                             (static_cast<uint32_t>(data[3]) << 24));
    } else {
      shown = Hex(data);
    }
    std::printf("%u %s\n", type, shown.c_str());
    return 0;
  }
  if (command == "reg-delete-value" && a.size() == 4) {
    auto key = platform::RegistryKey::Open(hive, keyPath, platform::kKeyAllAccess | view);
    if (!key || !key->DeleteValue(a[3]))
      return Failed("reg-delete-value");
    return 0;
  }
  if (command == "reg-delete-key" && a.size() == 3) {
    if (!platform::RegistryKey::DeleteKey(hive, keyPath, view))
      return Failed("reg-delete-key");
    return 0;
  }
  return Usage();
}

// a holds NAME, INSTANCE, then option and value pairs, so the count must be even. A repeated
// option overrides the earlier one, and any bad option or value writes nothing.
int DeviceSet(const std::vector<std::string>& a) {
  if (a.size() < 2 || a.size() % 2 != 0)
    return Usage();
  platform::DeviceRecord d;
  d.instanceId = a[1];
  for (size_t i = 2; i < a.size(); i += 2) {
    const std::string& option = a[i];
    const std::string& value = a[i + 1];
    uint32_t number = 0;
    if (option == "--hardware-ids") {
      d.properties[platform::kDevPKeyDeviceHardwareIds.Text()] = {platform::kDevPropTypeStringList,
                                                                  StringList(value)};
    } else if (option == "--service") {
      d.registryProperties[platform::kSpdrpService] = {platform::kRegSz,
                                                       platform::RegistryKey::TextData(value)};
    } else if (option == "--provider") {
      d.properties[platform::kDevPKeyDeviceDriverProvider.Text()] = {
          platform::kDevPropTypeString, platform::RegistryKey::TextData(value)};
    } else if (option == "--version") {
      d.properties[platform::kDevPKeyDeviceDriverVersion.Text()] = {
          platform::kDevPropTypeString, platform::RegistryKey::TextData(value)};
    } else if (option == "--status" && ParseUnsigned(value, 0, &number)) {
      d.status = number;
    } else if (option == "--problem" && ParseUnsigned(value, 10, &number)) {
      d.problem = number;
    } else if (option == "--problem-status" && ParseUnsigned(value, 16, &number)) {
      // The problem status is given in hexadecimal and stored as four little-endian bytes.
      d.properties[platform::kDevPKeyDeviceProblemStatus.Text()] = {
          platform::kDevPropTypeNtStatus,
          {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16), uint8_t(number >> 24)}};
    } else if (option == "--present" && (value == "0" || value == "1")) {
      d.present = value == "1";
    } else if (option == "--status-readable" && (value == "0" || value == "1")) {
      d.statusReadable = value == "1";
    } else {
      return Usage();
    }
  }
  if (!platform::DeviceList::WriteDevice(a[0], d))
    return Failed("device-set");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return Usage();
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  const std::vector<std::string> a(argv + 2, argv + argc);
  // Every command that starts with "reg-" goes to RegistryCommand, which rejects the unknown ones.
  if (command.rfind("reg-", 0) == 0)
    return RegistryCommand(command, a);
  if (command == "device-set")
    return DeviceSet(a);
  if (command == "device-remove" && a.size() == 1)
    return platform::DeviceList::RemoveDevice(a[0]) ? 0 : Failed("device-remove");
  if (command == "console-session" && a.size() == 1) {
    // "none" keeps kNoConsoleSession. A number equal to kNoConsoleSession is refused, so that
    // session can only be set by the word "none".
    uint32_t session = platform::kNoConsoleSession;
    if (a[0] != "none" &&
        (!ParseUnsigned(a[0], 10, &session) || session == platform::kNoConsoleSession))
      return Usage();
    return platform::SetActiveConsoleSessionId(session) ? 0 : Failed("console-session");
  }
  return Usage();
}
