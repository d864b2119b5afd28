// The key tables of the key decoder: the PC enhanced keyboard's scan codes of the named
// keys and the typing keys, the fixed strings that terminals send for some keys, and the
// final characters and numbers of the parameterised CSI and SS3 sequences.
#pragma once

#include <cstdint>
#include <string_view>

#include "terminal/console_host.h"
#include "terminal/pc_scan_codes.h"

namespace brondex::key_tables {

inline constexpr uint8_t kEsc = 0x1B;
inline constexpr PcKey kEscKey{0x1B, scan::Esc};
inline constexpr PcKey kBackspaceKey{0x08, scan::Backspace};
// An extended key that no table names: the console gives it key code 0x80. Not scan 0,
// which would be Ctrl-Break.
inline constexpr PcKey kUnknownKey{0, 0xFF};
inline constexpr PcKey kStandInKey{'?', 0, true};

// Modifier bits as xterm counts them (its parameter minus 1).
inline constexpr int kShift = 1;
inline constexpr int kAlt = 2;
inline constexpr int kCtrl = 4;
inline constexpr int kMeta = 8;

// The keys that terminals send as sequences, before their modifiers are applied.
// clang-format off
enum class Named : uint8_t {
  None, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Home, Up, PgUp, Left, Center, Right, End, Down, PgDn, Ins, Del, BackTab,
};
// clang-format on

// A named key on the PC's enhanced keyboard: the character it delivers (0, or 0xE0 for
// the separate cursor block) and its scan codes alone, with Shift, with Ctrl, with Alt.
struct PcScans {
  Named name;
  uint8_t character;
  uint8_t plain, shift, ctrl, alt;
};
inline constexpr PcScans kPcScans[] = {
    {Named::F1, 0, scan::F1, scan::ShiftF1, scan::CtrlF1, scan::AltF1},
    {Named::F2, 0, scan::F2, scan::ShiftF2, scan::CtrlF2, scan::AltF2},
    {Named::F3, 0, scan::F3, scan::ShiftF3, scan::CtrlF3, scan::AltF3},
    {Named::F4, 0, scan::F4, scan::ShiftF4, scan::CtrlF4, scan::AltF4},
    {Named::F5, 0, scan::F5, scan::ShiftF5, scan::CtrlF5, scan::AltF5},
    {Named::F6, 0, scan::F6, scan::ShiftF6, scan::CtrlF6, scan::AltF6},
    {Named::F7, 0, scan::F7, scan::ShiftF7, scan::CtrlF7, scan::AltF7},
    {Named::F8, 0, scan::F8, scan::ShiftF8, scan::CtrlF8, scan::AltF8},
    {Named::F9, 0, scan::F9, scan::ShiftF9, scan::CtrlF9, scan::AltF9},
    {Named::F10, 0, scan::F10, scan::ShiftF10, scan::CtrlF10, scan::AltF10},
    {Named::F11, 0, scan::F11, scan::ShiftF11, scan::CtrlF11, scan::AltF11},
    {Named::F12, 0, scan::F12, scan::ShiftF12, scan::CtrlF12, scan::AltF12},
    {Named::Home, 0xE0, scan::Home, scan::Home, scan::CtrlHome, scan::AltHome},
    {Named::Up, 0xE0, scan::Up, scan::Up, scan::CtrlUp, scan::AltUp},
    {Named::PgUp, 0xE0, scan::PgUp, scan::PgUp, scan::CtrlPgUp, scan::AltPgUp},
    {Named::Left, 0xE0, scan::Left, scan::Left, scan::CtrlLeft, scan::AltLeft},
    {Named::Center, 0, scan::Center, scan::Center, scan::CtrlCenter, scan::None},
    {Named::Right, 0xE0, scan::Right, scan::Right, scan::CtrlRight, scan::AltRight},
    {Named::End, 0xE0, scan::End, scan::End, scan::CtrlEnd, scan::AltEnd},
    {Named::Down, 0xE0, scan::Down, scan::Down, scan::CtrlDown, scan::AltDown},
    {Named::PgDn, 0xE0, scan::PgDn, scan::PgDn, scan::CtrlPgDn, scan::AltPgDn},
    {Named::Ins, 0xE0, scan::Ins, scan::Ins, scan::CtrlIns, scan::AltIns},
    {Named::Del, 0xE0, scan::Del, scan::Del, scan::CtrlDel, scan::AltDel},
    {Named::BackTab, 0, scan::Tab, scan::Tab, scan::CtrlTab, scan::AltTab},
};

// Scan codes of the typing keys (US layout), by the characters they type.
inline constexpr uint8_t kLetterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                             0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                             0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
inline constexpr std::string_view kKeyCharacters[] = {
    // the characters of one key (unshifted, shifted, with Ctrl), at the key's scan code
    "1!", "2@", "3#", "4$", "5%", "6^\x1E", "7&", "8*", "9(", "0)", "-_\x1F", "=+",
};
inline constexpr uint8_t kNumberRowFirstScan = 0x02;
struct CharScan {
  char character;
  uint8_t scan;
};
inline constexpr CharScan kOtherScans[] = {
    {'[', 0x1A},       {'{', 0x1A},       {']', 0x1B},  {'}', 0x1B},        {';', 0x27},
    {':', 0x27},       {'\'', 0x28},      {'"', 0x28},  {'`', 0x29},        {'~', 0x29},
    {'\\', 0x2B},      {'|', 0x2B},       {',', 0x33},  {'<', 0x33},        {'.', 0x34},
    {'>', 0x34},       {'/', 0x35},       {'?', 0x35},  {' ', scan::Space}, {'\r', scan::Enter},
    {'\t', scan::Tab}, {0x1B, scan::Esc}, {0x1C, 0x2B}, {0x1D, 0x1B},
};

// Keys that a parameterised sequence cannot describe, or that differ between terminals.
struct Sequence {
  std::string_view bytes;
  Named name;
  int modifiers;
  PcKey key;  // when name is None
};
inline constexpr Sequence kSequences[] = {
    {"\x1b[[A", Named::F1, 0, {}},  // the Linux console's F1 to F5
    {"\x1b[[B", Named::F2, 0, {}},
    {"\x1b[[C", Named::F3, 0, {}},
    {"\x1b[[D", Named::F4, 0, {}},
    {"\x1b[[E", Named::F5, 0, {}},
    {"\x1b[a", Named::Up, kShift, {}},  // rxvt: Shift with a cursor key
    {"\x1b[b", Named::Down, kShift, {}},
    {"\x1b[c", Named::Right, kShift, {}},
    {"\x1b[d", Named::Left, kShift, {}},
    {"\x1bOa", Named::Up, kCtrl, {}},  // rxvt: Ctrl with a cursor key
    {"\x1bOb", Named::Down, kCtrl, {}},
    {"\x1bOc", Named::Right, kCtrl, {}},
    {"\x1bOd", Named::Left, kCtrl, {}},
    {"\x1b\t", Named::BackTab, 0, {}},  // the Linux console's Shift and Tab
    // the numeric keypad in application mode: its characters, with their own scan codes
    {"\x1bOM", Named::None, 0, {0x0D, 0xE0}},
    {"\x1bOj", Named::None, 0, {'*', 0x37}},
    {"\x1bOk", Named::None, 0, {'+', 0x4E}},
    {"\x1bOl", Named::None, 0, {',', 0x53}},
    {"\x1bOm", Named::None, 0, {'-', 0x4A}},
    {"\x1bOn", Named::None, 0, {'.', 0x53}},
    {"\x1bOo", Named::None, 0, {'/', 0xE0}},
    {"\x1bOp", Named::None, 0, {'0', 0x52}},
    {"\x1bOq", Named::None, 0, {'1', 0x4F}},
    {"\x1bOr", Named::None, 0, {'2', 0x50}},
    {"\x1bOs", Named::None, 0, {'3', 0x51}},
    {"\x1bOt", Named::None, 0, {'4', 0x4B}},
    {"\x1bOu", Named::None, 0, {'5', 0x4C}},
    {"\x1bOv", Named::None, 0, {'6', 0x4D}},
    {"\x1bOw", Named::None, 0, {'7', 0x47}},
    {"\x1bOx", Named::None, 0, {'8', 0x48}},
    {"\x1bOy", Named::None, 0, {'9', 0x49}},
    {"\x1bOX", Named::None, 0, {'=', 0x0D}},
};

// The final letters of CSI and SS3 cursor and function keys (xterm, VT100, Linux).
struct FinalKey {
  char final;
  Named name;
};
inline constexpr FinalKey kFinalKeys[] = {
    {'A', Named::Up},      {'B', Named::Down}, {'C', Named::Right},  {'D', Named::Left},
    {'H', Named::Home},    {'F', Named::End},  {'E', Named::Center}, {'G', Named::Center},
    {'P', Named::F1},      {'Q', Named::F2},   {'R', Named::F3},     {'S', Named::F4},
    {'Z', Named::BackTab},
};

// The numbers of the VT220 "CSI n ~" keys; 25 to 34 are F13 to F20, which the Linux
// console and rxvt send for Shift with F3 to F10.
struct NumberKey {
  int number;
  Named name;
  int modifiers;
};
inline constexpr NumberKey kNumberKeys[] = {
    {1, Named::Home, 0},      {2, Named::Ins, 0},      {3, Named::Del, 0},
    {4, Named::End, 0},       {5, Named::PgUp, 0},     {6, Named::PgDn, 0},
    {7, Named::Home, 0},      {8, Named::End, 0},      {11, Named::F1, 0},
    {12, Named::F2, 0},       {13, Named::F3, 0},      {14, Named::F4, 0},
    {15, Named::F5, 0},       {17, Named::F6, 0},      {18, Named::F7, 0},
    {19, Named::F8, 0},       {20, Named::F9, 0},      {21, Named::F10, 0},
    {23, Named::F11, 0},      {24, Named::F12, 0},     {25, Named::F3, kShift},
    {26, Named::F4, kShift},  {28, Named::F5, kShift}, {29, Named::F6, kShift},
    {31, Named::F7, kShift},  {32, Named::F8, kShift}, {33, Named::F9, kShift},
    {34, Named::F10, kShift},
};

}  // namespace brondex::key_tables
