// The scan codes of the PC enhanced keyboard that the program names: the typing keys it
// sets apart and every named key alone, with Shift, with Ctrl and with Alt. The key
// decoder makes them from terminal bytes and the console's key table maps them on, both
// by these names.
#pragma once

#include <cstdint>

namespace brondex::scan {

// clang-format off
enum : uint8_t {
  Esc = 0x01, Backspace = 0x0E, Tab = 0x0F, Enter = 0x1C, Space = 0x39,
  F1 = 0x3B, F2 = 0x3C, F3 = 0x3D, F4 = 0x3E, F5 = 0x3F,
  F6 = 0x40, F7 = 0x41, F8 = 0x42, F9 = 0x43, F10 = 0x44,
  Home = 0x47, Up = 0x48, PgUp = 0x49, Left = 0x4B, Center = 0x4C, Right = 0x4D,
  End = 0x4F, Down = 0x50, PgDn = 0x51, Ins = 0x52, Del = 0x53,
  ShiftF1 = 0x54, ShiftF2 = 0x55, ShiftF3 = 0x56, ShiftF4 = 0x57, ShiftF5 = 0x58,
  ShiftF6 = 0x59, ShiftF7 = 0x5A, ShiftF8 = 0x5B, ShiftF9 = 0x5C, ShiftF10 = 0x5D,
  CtrlF1 = 0x5E, CtrlF2 = 0x5F, CtrlF3 = 0x60, CtrlF4 = 0x61, CtrlF5 = 0x62,
  CtrlF6 = 0x63, CtrlF7 = 0x64, CtrlF8 = 0x65, CtrlF9 = 0x66, CtrlF10 = 0x67,
  AltF1 = 0x68, AltF2 = 0x69, AltF3 = 0x6A, AltF4 = 0x6B, AltF5 = 0x6C,
  AltF6 = 0x6D, AltF7 = 0x6E, AltF8 = 0x6F, AltF9 = 0x70, AltF10 = 0x71,
  CtrlLeft = 0x73, CtrlRight = 0x74, CtrlEnd = 0x75, CtrlPgDn = 0x76, CtrlHome = 0x77,
  CtrlPgUp = 0x84, F11 = 0x85, F12 = 0x86, ShiftF11 = 0x87, ShiftF12 = 0x88,
  CtrlF11 = 0x89, CtrlF12 = 0x8A, AltF11 = 0x8B, AltF12 = 0x8C,
  CtrlUp = 0x8D, CtrlCenter = 0x8F, CtrlDown = 0x91, CtrlIns = 0x92, CtrlDel = 0x93,
  CtrlTab = 0x94, AltHome = 0x97, AltUp = 0x98, AltPgUp = 0x99, AltLeft = 0x9B,
  AltRight = 0x9D, AltEnd = 0x9F, AltDown = 0xA0, AltPgDn = 0xA1, AltIns = 0xA2,
  AltDel = 0xA3, AltTab = 0xA5,
  None = 0xFF,  // no key of the PC keyboard has this combination
};
// clang-format on

}  // namespace brondex::scan
