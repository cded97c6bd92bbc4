/*
 * Builds two 256-entry lookup tables, each once on first use. One maps Windows virtual-key codes
 * to HID keyboard usages, the other maps HID usages to X keysyms. A fixed list maps the eight
 * modifier bits of a report to keysyms. Each table is filled from contiguous runs computed by
 * offset, then from a list of single pairs; entries that neither covers stay 0, which callers read
 * as no key.
 */
#include "outside/vhubctl/HidUsages.h"

#include <X11/keysym.h>

#include <array>

namespace vhub {
namespace {

// One virtual-key code and the usage it maps to.
struct Pair {
  uint8_t from;
  uint8_t to;
};

// Virtual-key codes that are not in a contiguous run.
constexpr Pair kVirtualKeys[] = {
    {0x08, 0x2A}, {0x09, 0x2B}, {0x0D, 0x28}, {0x10, 0xE1}, {0x11, 0xE0}, {0x12, 0xE2},
    {0x13, 0x48}, {0x14, 0x39}, {0x1B, 0x29}, {0x20, 0x2C}, {0x21, 0x4B}, {0x22, 0x4E},
    {0x23, 0x4D}, {0x24, 0x4A}, {0x25, 0x50}, {0x26, 0x52}, {0x27, 0x4F}, {0x28, 0x51},
    {0x2C, 0x46}, {0x2D, 0x49}, {0x2E, 0x4C}, {0x30, 0x27}, {0x5B, 0xE3}, {0x5C, 0xE7},
    {0x5D, 0x65}, {0x60, 0x62}, {0x6A, 0x55}, {0x6B, 0x57}, {0x6D, 0x56}, {0x6E, 0x63},
    {0x6F, 0x54}, {0x90, 0x53}, {0x91, 0x47}, {0xA0, 0xE1}, {0xA1, 0xE5}, {0xA2, 0xE0},
    {0xA3, 0xE4}, {0xA4, 0xE2}, {0xA5, 0xE6}, {0xBA, 0x33}, {0xBB, 0x2E}, {0xBC, 0x36},
    {0xBD, 0x2D}, {0xBE, 0x37}, {0xBF, 0x38}, {0xC0, 0x35}, {0xDB, 0x2F}, {0xDC, 0x31},
    {0xDD, 0x30}, {0xDE, 0x34}, {0xE2, 0x64},
};

// No pair falls inside a run, so the order of runs and pairs does not matter. Several codes share
// a usage: 0x10 and 0xA0 both give 0xE1. A code such as 0x07 is in neither and stays 0.
std::array<uint8_t, 256> MakeVirtualKeyTable() {
  std::array<uint8_t, 256> table{};
  for (int vk = 0x31; vk <= 0x39; ++vk)
    table[vk] = static_cast<uint8_t>(0x1E + vk - 0x31);  // 1-9
  // A run by offset: 0x5A gives 0x04 + 0x19 = 0x1D.
  for (int vk = 0x41; vk <= 0x5A; ++vk)
    table[vk] = static_cast<uint8_t>(0x04 + vk - 0x41);  // A-Z
  for (int vk = 0x61; vk <= 0x69; ++vk)
    table[vk] = static_cast<uint8_t>(0x59 + vk - 0x61);  // pad 1-9
  for (int vk = 0x70; vk <= 0x7B; ++vk)
    table[vk] = static_cast<uint8_t>(0x3A + vk - 0x70);  // F1-F12
  for (int vk = 0x7C; vk <= 0x87; ++vk)
    table[vk] = static_cast<uint8_t>(0x68 + vk - 0x7C);  // F13-F24
  for (const Pair& p : kVirtualKeys)
    table[p.from] = p.to;
  return table;
}

struct UsageSymbol {
  uint8_t usage;
  unsigned long keysym;
};

constexpr UsageSymbol kUsageSymbols[] = {
    {0x28, XK_Return},       {0x29, XK_Escape},      {0x2A, XK_BackSpace},   {0x2B, XK_Tab},
    {0x2C, XK_space},        {0x2D, XK_minus},       {0x2E, XK_equal},       {0x2F, XK_bracketleft},
    {0x30, XK_bracketright}, {0x31, XK_backslash},   {0x33, XK_semicolon},   {0x34, XK_apostrophe},
    {0x35, XK_grave},        {0x36, XK_comma},       {0x37, XK_period},      {0x38, XK_slash},
    {0x39, XK_Caps_Lock},    {0x46, XK_Print},       {0x47, XK_Scroll_Lock}, {0x48, XK_Pause},
    {0x49, XK_Insert},       {0x4A, XK_Home},        {0x4B, XK_Prior},       {0x4C, XK_Delete},
    {0x4D, XK_End},          {0x4E, XK_Next},        {0x4F, XK_Right},       {0x50, XK_Left},
    {0x51, XK_Down},         {0x52, XK_Up},          {0x53, XK_Num_Lock},    {0x54, XK_KP_Divide},
    {0x55, XK_KP_Multiply},  {0x56, XK_KP_Subtract}, {0x57, XK_KP_Add},      {0x58, XK_KP_Enter},
    {0x62, XK_KP_0},         {0x63, XK_KP_Decimal},  {0x64, XK_less},        {0x65, XK_Menu},
    {0xE0, XK_Control_L},    {0xE1, XK_Shift_L},     {0xE2, XK_Alt_L},       {0xE3, XK_Super_L},
    {0xE4, XK_Control_R},    {0xE5, XK_Shift_R},     {0xE6, XK_Alt_R},       {0xE7, XK_Super_R},
};

std::array<unsigned long, 256> MakeUsageTable() {
  std::array<unsigned long, 256> table{};
  // Letters follow the usage order: 0x05 gives XK_a + 1.
  for (int u = 0x04; u <= 0x1D; ++u)
    table[u] = XK_a + (u - 0x04);
  for (int u = 0x1E; u <= 0x26; ++u)
    table[u] = XK_1 + (u - 0x1E);
  // XK_0 comes before XK_1 among keysyms, so usage 0x27 cannot continue the 0x1E..0x26 run and is
  // set by itself.
  table[0x27] = XK_0;
  for (int u = 0x3A; u <= 0x45; ++u)
    table[u] = XK_F1 + (u - 0x3A);
  for (int u = 0x59; u <= 0x61; ++u)
    table[u] = XK_KP_1 + (u - 0x59);
  for (int u = 0x68; u <= 0x73; ++u)
    table[u] = XK_F13 + (u - 0x68);
  // Any usage in neither the runs nor this list keeps NoSymbol (0).
  for (const UsageSymbol& s : kUsageSymbols)
    table[s.usage] = s.keysym;
  return table;
}

}  // namespace

uint8_t VirtualKeyToUsage(uint8_t virtualKey) {
  // Built on the first call; initialising a static local is thread-safe, and a uint8_t index
  // always falls within the 256 entries.
  static const std::array<uint8_t, 256> table = MakeVirtualKeyTable();
  return table[virtualKey];
}

unsigned long UsageToKeysym(uint8_t usage) {
  static const std::array<unsigned long, 256> table = MakeUsageTable();
  return table[usage];
}

// Bit b gives the same keysym as usage 0xE0 + b in kUsageSymbols; a bit outside 0..7 gives 0.
unsigned long ModifierBitToKeysym(int bit) {
  static constexpr unsigned long kModifiers[8] = {XK_Control_L, XK_Shift_L, XK_Alt_L, XK_Super_L,
                                                  XK_Control_R, XK_Shift_R, XK_Alt_R, XK_Super_R};
  return bit >= 0 && bit < 8 ? kModifiers[bit] : 0;
}

}  // namespace vhub
