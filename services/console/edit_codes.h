// The console's edit codes: the key codes that the key table gives the named extended
// keys, which are also the control characters that the line editor takes as commands and
// the screen as cursor moves. Every table that speaks of them uses these names.
#pragma once

#include <cstdint>

namespace brondex::edit {

// clang-format off
enum : uint8_t {
  WordLeft = 0x02,       // Ctrl+Left, Ctrl-B
  Break = 0x03,          // Ctrl-Break, Ctrl-C
  DeleteToEnd = 0x05,    // Ctrl+End, Ctrl-E
  WordRight = 0x06,      // Ctrl+Right, Ctrl-F
  Bell = 0x07,
  DeleteLeft = 0x08,     // Backspace
  Tab = 0x09,
  LineFeed = 0x0A,
  ToStart = 0x0B,        // Home; on the screen, the cursor to row 1, column 1
  ClearWindow = 0x0C,    // Ctrl+Home
  Finish = 0x0D,         // Enter
  ToEnd = 0x0E,          // End
  NoCommand = 0x10,      // Ctrl-@: no command has this number
  ToggleInsert = 0x12,   // Ins
  ToggleKeyLine = 0x14,  // Ctrl-T
  Erase = 0x15,          // Esc, Ctrl-U
  CtrlPgDn = 0x1A,
  CursorRight = 0x1C,    // Right
  CursorLeft = 0x1D,     // Left
  CursorUp = 0x1E,       // Up
  CursorDown = 0x1F,     // Down
  F1 = 0x20, F2 = 0x21, F3 = 0x22, F4 = 0x23, F5 = 0x24, F6 = 0x25,
  F7 = 0x26, F8 = 0x27, F9 = 0x28, F10 = 0x29, F11 = 0x2A, F12 = 0x2B,
  DeleteUnder = 0x7F,    // Del
  Unnamed = 0x80,        // an extended key that the key table does not name
};
// clang-format on

}  // namespace brondex::edit
