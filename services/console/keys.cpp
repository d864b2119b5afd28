// The keyboard half of the console: extended keys mapped through the key table, the
// one-key look-ahead, the poll, the waits (always inside the host, never spinning, and
// ended when the keyboard is gone), and standard input read a byte at a time while it is
// redirected.
#include <array>
#include <string>

#include "services/console/console.h"
#include "services/console/edit_codes.h"
#include "services/errors.h"
#include "terminal/pc_scan_codes.h"

namespace brondex {
namespace {

constexpr int kPauseMs = 200;

// Extended keys named by the key table: scan code -> key code; every other one is 0x80.
struct KeyTableEntry {
  uint8_t scan;
  uint8_t key_code;
};
constexpr std::array kKeyTable = {
    KeyTableEntry{scan::F1, edit::F1},
    KeyTableEntry{scan::F2, edit::F2},
    KeyTableEntry{scan::F3, edit::F3},
    KeyTableEntry{scan::F4, edit::F4},
    KeyTableEntry{scan::F5, edit::F5},
    KeyTableEntry{scan::F6, edit::F6},
    KeyTableEntry{scan::F7, edit::F7},
    KeyTableEntry{scan::F8, edit::F8},
    KeyTableEntry{scan::F9, edit::F9},
    KeyTableEntry{scan::F10, edit::F10},
    KeyTableEntry{scan::F11, edit::F11},
    KeyTableEntry{scan::F12, edit::F12},
    KeyTableEntry{scan::CtrlLeft, edit::WordLeft},
    KeyTableEntry{scan::CtrlEnd, edit::DeleteToEnd},
    KeyTableEntry{scan::CtrlRight, edit::WordRight},
    KeyTableEntry{scan::Home, edit::ToStart},
    KeyTableEntry{scan::CtrlHome, edit::ClearWindow},
    KeyTableEntry{scan::End, edit::ToEnd},
    KeyTableEntry{scan::Ins, edit::ToggleInsert},
    KeyTableEntry{scan::CtrlPgDn, edit::CtrlPgDn},
    KeyTableEntry{scan::Right, edit::CursorRight},
    KeyTableEntry{scan::Left, edit::CursorLeft},
    KeyTableEntry{scan::Up, edit::CursorUp},
    KeyTableEntry{scan::Down, edit::CursorDown},
    KeyTableEntry{scan::Del, edit::DeleteUnder},
};
constexpr Key kCtrlBreak{0x00, edit::Break};

Key key_of(const PcKey& pc) {
  if (pc.stand_in) return {pc.character, 0, true};
  const bool extended =
      pc.character == 0 || ((pc.character == 0xE0 || pc.character == 0xF0) && pc.scan != 0);
  if (!extended) return {pc.character, 0};
  if (pc.scan == 0) return kCtrlBreak;
  for (const KeyTableEntry& entry : kKeyTable)
    if (entry.scan == pc.scan) return {pc.scan, entry.key_code};
  return {pc.scan, edit::Unnamed};
}

// Waits up to timeout_ms for a key into the look-ahead (which must be empty).
bool take_key_into_look_ahead(int timeout_ms) {
  Console& c = console();
  PcKey pc;
  if (!c.host || !c.host->next_key(pc, timeout_ms)) return false;
  c.look_ahead = key_of(pc);
  return true;
}

Key take_look_ahead() {
  Console& c = console();
  const Key key = *c.look_ahead;
  c.look_ahead.reset();
  return key;
}

}  // namespace

// A keyboard that is gone is the end of the keys, as the end of a redirected input is.
bool keyboard_ended() {
  const Console& c = console();
  return !c.look_ahead && (!c.host || c.host->keyboard_gone());
}

// The idle menu sleeps in the host until a key comes (no periodic wake-up); the key is
// the next poll's. The end of the keyboard ends the program as the end of input does.
std::string poll_key() {
  Console& c = console();
  if (c.input_redirected) {
    const int byte = read_input_byte();
    if (byte < 0) end_program();
    return std::string(1, byte == kStandInByte ? '?' : static_cast<char>(byte));
  }
  if (!key_ready()) {
    if (keyboard_ended()) end_program();
    refresh_screen();
    if (!take_key_into_look_ahead(-1) && keyboard_ended()) end_program();
    return {};
  }
  const Key key = take_look_ahead();
  if (key.key_code == 0) return std::string(1, static_cast<char>(key.code));
  return std::string{'\0', static_cast<char>(key.code)};
}

bool key_ready() {
  Console& c = console();
  if (!c.look_ahead) take_key_into_look_ahead(0);
  return c.look_ahead.has_value();
}

bool wait_for_key() {
  if (key_ready()) return true;
  if (keyboard_ended()) return false;
  refresh_screen();
  while (!take_key_into_look_ahead(-1))
    if (keyboard_ended()) return false;
  return true;
}

Key read_key() {
  if (!wait_for_key()) raise_error(Error::InputPastEndOfFile);
  return take_look_ahead();
}

// Key files keep working with either line end: CR and CR LF are one Enter each, as they
// always were, and so is a LF alone.
int read_input_byte() {
  refresh_screen();
  Console& c = console();
  const int byte = c.host ? c.host->read_stdin_byte() : -1;
  const bool after_cr = c.input_after_cr;
  c.input_after_cr = byte == 0x0D;
  return byte == 0x0A && !after_cr ? 0x0D : byte;
}

void discard_typed_keys() {
  if (console().host) console().host->discard_keys();
  console().look_ahead.reset();
}

void wait_for_any_key() {
  if (wait_for_key()) take_look_ahead();
  discard_typed_keys();
}

void pause_briefly() {
  refresh_screen();
  if (console().host) console().host->pause_ms(kPauseMs);
}

void end_on_break() {
  discard_typed_keys();
  end_state().error_state = kBreak;
  write_report_text(message_text(kBreak));
  throw ProgramEnd{};
}

}  // namespace brondex
