// The keyboard half of the console: extended keys mapped through the key table, the
// one-key look-ahead, the poll, the waits (always inside the host, never spinning, and
// ended when the keyboard is gone), and standard input read a byte at a time while it is
// redirected.
#include <array>
#include <string>

#include "services/console.h"
#include "services/errors.h"

namespace brondex {
namespace {

constexpr int kPauseMs = 200;

// Extended keys named by the key table: scan code -> key code; every other one is 0x80.
struct KeyTableEntry {
  uint8_t scan;
  uint8_t key_code;
};
constexpr std::array kKeyTable = {
    KeyTableEntry{0x3B, 0x20}, KeyTableEntry{0x3C, 0x21}, KeyTableEntry{0x3D, 0x22},
    KeyTableEntry{0x3E, 0x23}, KeyTableEntry{0x3F, 0x24}, KeyTableEntry{0x40, 0x25},
    KeyTableEntry{0x41, 0x26}, KeyTableEntry{0x42, 0x27}, KeyTableEntry{0x43, 0x28},
    KeyTableEntry{0x44, 0x29}, KeyTableEntry{0x85, 0x2A}, KeyTableEntry{0x86, 0x2B},
    KeyTableEntry{0x73, 0x02}, KeyTableEntry{0x75, 0x05}, KeyTableEntry{0x74, 0x06},
    KeyTableEntry{0x47, 0x0B}, KeyTableEntry{0x77, 0x0C}, KeyTableEntry{0x4F, 0x0E},
    KeyTableEntry{0x52, 0x12}, KeyTableEntry{0x76, 0x1A}, KeyTableEntry{0x4D, 0x1C},
    KeyTableEntry{0x4B, 0x1D}, KeyTableEntry{0x48, 0x1E}, KeyTableEntry{0x50, 0x1F},
    KeyTableEntry{0x53, 0x7F},
};
constexpr uint8_t kUnnamedExtendedKey = 0x80;
constexpr Key kCtrlBreak{0x00, 0x03};

Key key_of(const PcKey& pc) {
  const bool extended =
      pc.character == 0 || ((pc.character == 0xE0 || pc.character == 0xF0) && pc.scan != 0);
  if (!extended) return {pc.character, 0};
  if (pc.scan == 0) return kCtrlBreak;
  for (const KeyTableEntry& entry : kKeyTable)
    if (entry.scan == pc.scan) return {pc.scan, entry.key_code};
  return {pc.scan, kUnnamedExtendedKey};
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
    return std::string(1, static_cast<char>(byte));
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
  if (!wait_for_key()) raise_error(62);
  return take_look_ahead();
}

int read_input_byte() {
  refresh_screen();
  return console().host ? console().host->read_stdin_byte() : -1;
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

}  // namespace brondex
