// The key decoder on arbitrary terminal input. The first two bytes choose two split points;
// the rest is what the terminal sends, decoded in one go (more_may_come false) and again
// as it would arrive in three parts (more_may_come true until the last part is in).
// Invariants:
// - with more_may_come false every call decides: it takes at least 1 byte and at most the
//   rest, so every byte is accounted for;
// - a byte other than Esc below 0x80 is a key alone: one byte, and a printable ASCII byte
//   types that character; a well-formed UTF-8 character is one key, taken whole; broken
//   UTF-8 is the stand-in "?" (never the "?" key), taken as its lead and at most the
//   continuation bytes its lead asks for;
// - a call that starts at a CSI (Esc "[") or SS3 (Esc "O") takes the whole sequence: its
//   parameter and intermediate bytes and its final byte are never keys of their own (Esc
//   Esc before one is either the Esc key alone or Alt with the whole sequence);
// - what a terminal sends that is no key is never a key, nor a byte of it: a string (OSC,
//   DCS, APC, PM, SOS: Esc and one of "]P_^X" with more after it) makes no key and takes
//   everything up to its BEL or ST (Esc "\\"), or up to an Esc that starts something
//   else; an X10 mouse report (Esc "[M" and three bytes) and an SGR one (Esc "[<" ... "M"
//   or "m") make no key and are taken whole;
// - no terminal bytes make Ctrl-Break (0, 0);
// - a decision taken while more may come is final: the parts give the same keys, of the
//   same lengths, as the whole input in one go.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "terminal/console_host.h"
#include "terminal/key_decoder.h"

namespace {

using brondex::fuzz::require;

constexpr uint8_t kEsc = 0x1B;

struct Decoded {
  std::size_t length;
  bool produced;
  uint8_t character;
  uint8_t scan;
  bool stand_in;
  bool operator==(const Decoded&) const = default;
};

bool in_range(uint8_t b, uint8_t low, uint8_t high) {
  return b >= low && b <= high;
}

// The length of the escape sequence that starts with Esc at bytes[0] and a "[" or "O":
// CSI takes parameter bytes (0x30-0x3F), intermediates (0x20-0x2F) and one final byte
// (0x40-0x7E); rxvt ends "CSI n $" (digits alone) at the "$". SS3 takes digits and ";" and one
// final. Any other byte ends the sequence before it.
std::size_t sequence_length(const uint8_t* bytes, std::size_t length) {
  std::size_t i = 2;
  if (bytes[1] == '[') {
    while (i < length && in_range(bytes[i], 0x30, 0x3F)) ++i;
    const bool digits_only =
        i > 2 && std::all_of(bytes + 2, bytes + i, [](uint8_t b) { return in_range(b, '0', '9'); });
    if (i < length && bytes[i] == '$' && digits_only) return i + 1;
    while (i < length && in_range(bytes[i], 0x20, 0x2F)) ++i;
  } else {
    while (i < length && (in_range(bytes[i], '0', '9') || bytes[i] == ';')) ++i;
  }
  if (i < length && in_range(bytes[i], 0x40, 0x7E)) ++i;
  return i;
}

// The length of the well-formed UTF-8 character at bytes[0], or 0 when there is none.
std::size_t utf8_length(const uint8_t* bytes, std::size_t length) {
  const uint8_t lead = bytes[0];
  std::size_t size = 0;
  uint8_t low = 0x80;   // the range of the second byte, which rules out overlong forms
  uint8_t high = 0xBF;  // and surrogates and code points above 0x10FFFF
  if (in_range(lead, 0xC2, 0xDF)) size = 2;
  if (in_range(lead, 0xE0, 0xEF)) size = 3;
  if (in_range(lead, 0xF0, 0xF4)) size = 4;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (size == 0 || size > length || !in_range(bytes[1], low, high)) return 0;
  for (std::size_t i = 2; i < size; ++i)
    if (!in_range(bytes[i], 0x80, 0xBF)) return 0;
  return size;
}

bool starts_string(const uint8_t* bytes, std::size_t length) {
  if (length < 3 || bytes[0] != kEsc) return false;
  const uint8_t b = bytes[1];
  return b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X';
}

// How far a string at bytes[0] reaches at least: its BEL, its ST, the Esc that ends it.
std::size_t string_reach(const uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 2; i < length; ++i) {
    if (bytes[i] == 0x07) return i + 1;
    if (bytes[i] == kEsc) return i + 1 < length && bytes[i + 1] == '\\' ? i + 2 : i;
  }
  return length;
}

bool starts_x10_mouse(const uint8_t* bytes, std::size_t length) {
  return length >= 3 && bytes[0] == kEsc && bytes[1] == '[' && bytes[2] == 'M';
}

// The length of a complete SGR mouse report at bytes[0], or 0.
std::size_t sgr_mouse_length(const uint8_t* bytes, std::size_t length) {
  if (length < 4 || bytes[0] != kEsc || bytes[1] != '[' || bytes[2] != '<') return 0;
  std::size_t i = 3;
  while (i < length && (in_range(bytes[i], '0', '9') || bytes[i] == ';')) ++i;
  return i < length && (bytes[i] == 'M' || bytes[i] == 'm') ? i + 1 : 0;
}

bool starts_sequence(const uint8_t* bytes, std::size_t length) {
  return length >= 2 && bytes[0] == kEsc && (bytes[1] == '[' || bytes[1] == 'O');
}

void check_key(const uint8_t* bytes, std::size_t length, const Decoded& d) {
  require(d.length >= 1 && d.length <= length);
  if (d.produced) require(d.character != 0 || d.scan != 0);
  const uint8_t first = bytes[0];
  if (first != kEsc && first < 0x80) {
    require(d.length == 1 && d.produced);
    if (in_range(first, 0x20, 0x7E)) require(d.character == first);
  }
  if (first >= 0x80) {
    const std::size_t character = utf8_length(bytes, length);
    if (character > 0) require(d.length == character && d.produced);
    if (character == 0) require(d.produced && d.stand_in && d.character == '?' && d.length <= 4);
  }
  if (d.stand_in) require(d.character == '?' && d.scan == 0);
  if (starts_string(bytes, length)) require(!d.produced && d.length >= string_reach(bytes, length));
  if (starts_x10_mouse(bytes, length))
    require(!d.produced && d.length == std::min<std::size_t>(length, 6));
  if (const std::size_t mouse = sgr_mouse_length(bytes, length))
    require(!d.produced && d.length == mouse);
  if (starts_sequence(bytes, length)) require(d.length >= sequence_length(bytes, length));
  if (length >= 2 && first == kEsc && starts_sequence(bytes + 1, length - 1))
    require(d.length == 1 || d.length >= 1 + sequence_length(bytes + 1, length - 1));
}

Decoded decode(const uint8_t* bytes, std::size_t length, bool more_may_come) {
  brondex::PcKey key;
  bool produced = false;
  const std::size_t n = brondex::decode_key(bytes, length, more_may_come, key, produced);
  return produced ? Decoded{n, true, key.character, key.scan, key.stand_in}
                  : Decoded{n, false, 0, 0, false};
}

std::vector<Decoded> decode_whole(const uint8_t* bytes, std::size_t length) {
  std::vector<Decoded> keys;
  for (std::size_t at = 0; at < length;) {
    const Decoded d = decode(bytes + at, length - at, false);
    check_key(bytes + at, length - at, d);
    keys.push_back(d);
    at += d.length;
  }
  return keys;
}

// The bytes arrive in parts ending at the given points; the decoder waits (returns 0) for
// the next part while one is still to come.
std::vector<Decoded> decode_in_parts(const uint8_t* bytes, std::size_t length,
                                     std::vector<std::size_t> ends) {
  ends.push_back(length);
  std::vector<Decoded> keys;
  std::size_t at = 0;
  std::size_t part = 0;
  while (at < length) {
    while (ends[part] <= at) ++part;
    const bool more = part + 1 < ends.size();
    const Decoded d = decode(bytes + at, ends[part] - at, more);
    if (d.length == 0) {
      require(more);
      ++part;  // wait for the next part
      continue;
    }
    require(d.length <= ends[part] - at);
    keys.push_back(d);
    at += d.length;
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const uint8_t* bytes = data + 2;
  const std::size_t length = size - 2;
  std::vector<std::size_t> ends = {data[0] * length / 255, data[1] * length / 255};
  std::sort(ends.begin(), ends.end());
  const std::vector<Decoded> whole = decode_whole(bytes, length);
  require(decode_in_parts(bytes, length, ends) == whole);
  return 0;
}
