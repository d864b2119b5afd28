#include "terminal/key_decoder.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "terminal/cp437.h"
#include "terminal/key_tables.h"

namespace brondex {
namespace {

using namespace key_tables;

// Alt counts before Ctrl, Ctrl before Shift: the PC has one scan code per key and state.
PcKey pc_key(Named name, int modifiers) {
  for (const PcScans& k : kPcScans) {
    if (k.name != name) continue;
    if (modifiers & (kAlt | kMeta)) return {0, k.alt};
    if (modifiers & kCtrl) return {k.character, k.ctrl};
    if (modifiers & kShift) return {k.character, k.shift};
    return {k.character, k.plain};
  }
  return kUnknownKey;
}

// The scan code of the key that types ASCII character c (0 when there is none).
uint8_t scan_of(uint8_t c) {
  if (c >= 'a' && c <= 'z') return kLetterScans[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetterScans[c - 'A'];
  for (const CharScan& s : kOtherScans)
    if (static_cast<uint8_t>(s.character) == c) return s.scan;
  if (c >= 0x01 && c <= 0x1A) return kLetterScans[c - 1];  // Ctrl and a letter
  for (std::size_t i = 0; i < std::size(kKeyCharacters); ++i)
    if (kKeyCharacters[i].find(static_cast<char>(c)) != std::string_view::npos)
      return static_cast<uint8_t>(kNumberRowFirstScan + i);
  return 0;
}

// An ASCII byte typed alone. The terminal's Backspace (DEL or Ctrl-H) is the PC's, and
// Ctrl-@ (a NUL) is the PC's extended key 3, never Ctrl-Break.
PcKey plain_key(uint8_t c) {
  if (c == 0x7F || c == 0x08) return kBackspaceKey;
  if (c == 0x00) return {0, 0x03};
  return {c, scan_of(c)};
}

// Alt with an ASCII key: the PC delivers character 0 and the key's scan code, moved up
// into 0x78..0x83 for the number row; Alt and Space is still a space.
PcKey alt_key(uint8_t c) {
  if (c == ' ') return {' ', scan::Space};
  if (c == 0x7F || c == 0x08) return {0, scan::Backspace};
  if (c == '\r') return {0, scan::Enter};
  if (c == '\t') return {0, scan::AltTab};
  uint8_t scan = scan_of(c);
  if (scan == 0 || c == 0x1B) return kUnknownKey;
  if (scan >= kNumberRowFirstScan && scan <= 0x0D && c >= 0x20) scan += 0x76;
  return {0, scan};
}

// One decoded key: its length in bytes (0: more bytes are needed), and either a named key
// with modifiers or a key given directly.
struct Decoded {
  std::size_t length = 0;
  Named name = Named::None;
  int modifiers = 0;
  PcKey key = kUnknownKey;
  bool produced = true;
};

Decoded direct(std::size_t length, PcKey key) {
  Decoded d;
  d.length = length;
  d.key = key;
  return d;
}

Decoded named(std::size_t length, Named name, int modifiers) {
  Decoded d;
  d.length = length;
  d.name = name;
  d.modifiers = modifiers;
  return d;
}

Decoded unknown(std::size_t length) {
  return direct(length, kUnknownKey);
}

Decoded need_more() {
  return Decoded{};
}

// Bytes the terminal sends that are no key (an answer, a report, a marker): taken whole,
// handed out as nothing.
Decoded dropped(std::size_t length) {
  Decoded d = unknown(length);
  d.produced = false;
  return d;
}

// The strings a terminal may send: OSC, DCS, APC, PM and SOS (ESC ] P _ ^ X).
bool starts_string(uint8_t second) {
  return second == ']' || second == 'P' || second == '_' || second == '^' || second == 'X';
}

// The length of a string control that starts at bytes[0] (ESC and its introducer), up to
// and with its ST (ESC \) or BEL; 0 while it may still go on. An ESC that starts
// something else ends the string before it. Unended when nothing more comes, it is all
// of the bytes.
std::size_t string_length(const uint8_t* bytes, std::size_t length, bool more_may_come) {
  for (std::size_t i = 2; i < length; ++i) {
    if (bytes[i] == 0x07) return i + 1;
    if (bytes[i] != kEsc) continue;
    if (i + 1 == length) break;
    return bytes[i + 1] == '\\' ? i + 2 : i;
  }
  return more_may_come ? 0 : length;
}

// A UTF-8 character at the start of bytes: its length, or 0 while it is incomplete, or
// -1 when the first byte cannot start one.
struct Utf8 {
  int length = -1;
  char32_t code_point = 0;
};

Utf8 read_utf8(const uint8_t* bytes, std::size_t length) {
  uint8_t lead = bytes[0];
  int size = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (lead >= 0xF5 || size == 0) return {};
  char32_t cp = lead & (0x7F >> size);
  for (int i = 1; i < size; ++i) {
    if (static_cast<std::size_t>(i) >= length) return {0, 0};
    uint8_t next = bytes[i];
    if ((next & 0xC0) != 0x80) return {};
    cp = cp << 6 | (next & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[size] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {size, cp};
}

// The length of the broken UTF-8 at the start of bytes that stands for one character: a
// lead byte with the continuation bytes that came after it, or one byte on its own.
std::size_t broken_utf8_length(const uint8_t* bytes, std::size_t length) {
  const uint8_t lead = bytes[0];
  const std::size_t size = lead >= 0xF0 && lead <= 0xF4 ? 4
                           : lead >= 0xE0               ? 3
                           : lead >= 0xC2               ? 2
                                                        : 1;
  std::size_t n = 1;
  if (lead >= 0xF5) return n;
  while (n < size && n < length && (bytes[n] & 0xC0) == 0x80) ++n;
  return n;
}

// A character typed as UTF-8: its code page 437 byte. A character that the PC's character
// set lacks, and broken UTF-8, are the stand-in "?": the user sees that something was
// typed there, and no other name or number is made of the rest.
Decoded decode_utf8(const uint8_t* bytes, std::size_t length, bool more_may_come) {
  Utf8 c = read_utf8(bytes, length);
  if (c.length == 0 && more_may_come) return need_more();
  if (c.length <= 0) return direct(broken_utf8_length(bytes, length), kStandInKey);
  int b = cp437_from_unicode(c.code_point);
  PcKey key = b > 0 ? PcKey{static_cast<uint8_t>(b), 0} : kStandInKey;
  return direct(static_cast<std::size_t>(c.length), key);
}

// The longest entry of kSequences at the start of bytes; pending when bytes are a
// proper prefix of an entry.
Decoded match_sequence(const uint8_t* bytes, std::size_t length, bool& pending) {
  std::string_view input(reinterpret_cast<const char*>(bytes), length);
  const Sequence* best = nullptr;
  pending = false;
  for (const Sequence& s : kSequences) {
    if (input.starts_with(s.bytes)) {
      if (best == nullptr || s.bytes.size() > best->bytes.size()) best = &s;
    } else if (s.bytes.starts_with(input)) {
      pending = true;
    }
  }
  if (best == nullptr) return Decoded{};
  if (best->name == Named::None) return direct(best->bytes.size(), best->key);
  return named(best->bytes.size(), best->name, best->modifiers);
}

// Up to four numeric parameters "n;m;..."; false for private or sub-parameters.
struct Parameters {
  int values[4] = {};
  int count = 0;
};

bool parse_parameters(std::string_view text, Parameters& p) {
  if (text.empty()) return true;
  p.count = 1;
  for (char c : text) {
    if (c == ';') {
      if (p.count == 4) return false;
      ++p.count;
    } else if (c >= '0' && c <= '9') {
      int& v = p.values[p.count - 1];
      if (v < 100000) v = v * 10 + (c - '0');
    } else {
      return false;
    }
  }
  return true;
}

// The modifier bits of an xterm modifier parameter (1 + bits), 0 when there is none.
int modifiers_of(const Parameters& p, int index) {
  return p.count > index && p.values[index] > 1 ? p.values[index] - 1 : 0;
}

// A character key reported with its code and modifiers (xterm's modifyOtherKeys,
// "CSI 27;m;c~", and the "CSI c;m u" form).
Decoded character_key(std::size_t length, int code, int modifiers) {
  if (code >= 0x80) {
    int b = code <= 0x10FFFF ? cp437_from_unicode(static_cast<char32_t>(code)) : -1;
    if (modifiers & (kAlt | kMeta)) return unknown(length);
    return direct(length, b > 0 ? PcKey{static_cast<uint8_t>(b), 0} : kStandInKey);
  }
  uint8_t c = static_cast<uint8_t>(code);
  if (modifiers & (kAlt | kMeta)) return direct(length, alt_key(c));
  if ((modifiers & kCtrl) && ((c >= '@' && c <= '_') || (c >= 'a' && c <= 'z')))
    c = static_cast<uint8_t>(c & 0x1F);
  if (c == '\t' && (modifiers & kShift)) return named(length, Named::BackTab, 0);
  return direct(length, plain_key(c));
}

// A complete "CSI parameters final" of length bytes.
// Reports and answers that end as a CSI: cursor position ("CSI r;c R", but "CSI 1;m R" is
// F3 with modifiers), device status and attributes, modes, window reports, urxvt mouse
// ("CSI b;x;y M"), focus in and out, and the bracketed paste markers around a paste.
bool is_report(const Parameters& p, char final) {
  switch (final) {
    case 'R':
      return !(p.count == 2 && p.values[0] == 1 && p.values[1] >= 2 && p.values[1] <= 16);
    case 'c':
    case 'n':
    case 't':
    case 'x':
      return true;
    case 'M':
      return p.count == 3;
    case 'I':
    case 'O':
      return p.count == 0;
    case '~':
      return p.count == 1 && (p.values[0] == 200 || p.values[0] == 201);
    default:
      return false;
  }
}

Decoded interpret_csi(std::size_t length, std::string_view parameters, char final) {
  Parameters p;
  if (!parse_parameters(parameters, p))  // more numbers than a key has: only reports do
    return final == 'c' || final == 't' || final == 'x' ? dropped(length) : unknown(length);
  if (is_report(p, final)) return dropped(length);
  int modifiers = modifiers_of(p, 1);
  switch (final) {
    case '~':
    case '^':
    case '$':
    case '@': {
      if (final == '~' && p.count == 3 && p.values[0] == 27)
        return character_key(length, p.values[2], modifiers);
      // rxvt marks Ctrl, Shift, and both by the final character
      if (final == '^') modifiers |= kCtrl;
      if (final == '$') modifiers |= kShift;
      if (final == '@') modifiers |= kCtrl | kShift;
      for (const NumberKey& k : kNumberKeys)
        if (p.count >= 1 && k.number == p.values[0])
          return named(length, k.name, modifiers | k.modifiers);
      return unknown(length);
    }
    case 'u':
      return p.count >= 1 ? character_key(length, p.values[0], modifiers) : unknown(length);
    default:
      break;
  }
  // F1 to F4 come as "CSI 1;m P" only with a modifier; a bare "CSI P" is not a key here.
  bool function_letter = final >= 'P' && final <= 'S';
  if (function_letter && p.count == 0) return unknown(length);
  for (const FinalKey& k : kFinalKeys)
    if (k.final == final) return named(length, k.name, modifiers);
  return unknown(length);
}

// ESC [ ...: parameter bytes, intermediate bytes, one final byte. A byte that cannot
// belong to the sequence ends it as an unknown key without being taken.
Decoded decode_csi(const uint8_t* bytes, std::size_t length, bool more_may_come) {
  std::size_t i = 2;
  if (i < length && bytes[i] == 'M') {  // an X10 mouse report: "CSI M" and three bytes
    if (length < 6 && more_may_come) return need_more();
    return dropped(std::min<std::size_t>(length, 6));
  }
  if (i < length && bytes[i] == '[') {  // the Linux console's form, known ones matched before
    if (i + 1 < length) return unknown(4);
    return more_may_come ? need_more() : unknown(length);
  }
  // a private marker (< = > ?) starts only reports: SGR mouse, device attributes, modes
  const bool private_marker = i < length && bytes[i] >= 0x3C && bytes[i] <= 0x3F;
  while (i < length && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
  std::size_t parameters_end = i;
  // rxvt ends "CSI n $" (digits alone) with the '$' that is otherwise an intermediate
  // byte: "CSI 4;2 $ y" is a mode report
  const bool digits_only =
      i > 2 && std::all_of(bytes + 2, bytes + i, [](uint8_t b) { return b >= '0' && b <= '9'; });
  if (i < length && bytes[i] == '$' && digits_only) {
    std::string_view parameters(reinterpret_cast<const char*>(bytes + 2), i - 2);
    return interpret_csi(i + 1, parameters, '$');
  }
  while (i < length && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
  if (i == length) return more_may_come ? need_more() : unknown(length);
  uint8_t final = bytes[i];
  if (final < 0x40 || final > 0x7E) return unknown(i);
  if (private_marker) return dropped(i + 1);
  if (i != parameters_end) return dropped(i + 1);  // intermediates: no key has them, reports do
  std::string_view parameters(reinterpret_cast<const char*>(bytes + 2), i - 2);
  return interpret_csi(i + 1, parameters, static_cast<char>(final));
}

// ESC O [digits] final: VT100 application keys; the digits are an old xterm's modifier.
Decoded decode_ss3(const uint8_t* bytes, std::size_t length, bool more_may_come) {
  std::size_t i = 2;
  while (i < length && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) ++i;
  if (i == length) return more_may_come ? need_more() : unknown(length);
  uint8_t final = bytes[i];
  if (final < 0x40 || final > 0x7E) return unknown(i);
  Parameters p;
  if (!parse_parameters(std::string_view(reinterpret_cast<const char*>(bytes + 2), i - 2), p))
    return unknown(i + 1);
  int modifiers = p.count > 0 ? modifiers_of(p, p.count - 1) : 0;
  for (const FinalKey& k : kFinalKeys)
    if (static_cast<uint8_t>(k.final) == final) return named(i + 1, k.name, modifiers);
  return unknown(i + 1);
}

Decoded decode_escape(const uint8_t* bytes, std::size_t length, bool more_may_come);

// ESC ESC [ ... is Alt with a sequence key (rxvt); ESC ESC otherwise is the Esc key, twice.
Decoded decode_double_escape(const uint8_t* bytes, std::size_t length, bool more_may_come) {
  if (length == 2) return more_may_come ? need_more() : direct(1, kEscKey);
  if (bytes[2] != '[' && bytes[2] != 'O') return direct(1, kEscKey);
  Decoded inner = decode_escape(bytes + 1, length - 1, more_may_come);
  if (inner.length == 0) return inner;
  inner.length += 1;
  if (inner.name == Named::None) return unknown(inner.length);
  inner.modifiers |= kAlt;
  return inner;
}

Decoded decode_escape(const uint8_t* bytes, std::size_t length, bool more_may_come) {
  if (length == 1) return more_may_come ? need_more() : direct(1, kEscKey);
  // A string introducer with nothing after it is Alt and that key; with more it is a
  // string the terminal sends, dropped whole.
  if (starts_string(bytes[1])) {
    if (length == 2) return more_may_come ? need_more() : direct(2, alt_key(bytes[1]));
    std::size_t n = string_length(bytes, length, more_may_come);
    return n == 0 ? need_more() : dropped(n);
  }
  bool pending = false;
  Decoded known = match_sequence(bytes, length, pending);
  if (known.length > 0) return known;
  if (pending && more_may_come) return need_more();
  uint8_t second = bytes[1];
  if (second == '[') return decode_csi(bytes, length, more_may_come);
  if (second == 'O') return decode_ss3(bytes, length, more_may_come);
  if (second == kEsc) return decode_double_escape(bytes, length, more_may_come);
  if (second < 0x80) return direct(2, alt_key(second));
  // Alt with a character outside ASCII: one extended key for the whole character
  Decoded c = decode_utf8(bytes + 1, length - 1, more_may_come);
  if (c.length == 0) return c;
  return unknown(c.length + 1);
}

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

bool marker_at(const char* bytes, std::size_t length, std::size_t at, std::string_view marker) {
  return length - at >= marker.size() && std::string_view(bytes + at, marker.size()) == marker;
}

// The length of the paste at bytes[at] (which starts with its marker): through its end
// marker, or to the end of the bytes while the rest is still coming.
std::size_t paste_length(const char* bytes, std::size_t length, std::size_t at) {
  for (std::size_t p = at + kPasteStart.size(); p < length; ++p)
    if (marker_at(bytes, length, p, kPasteEnd)) return p + kPasteEnd.size() - at;
  return length - at;
}

}  // namespace

std::size_t keep_typed_keys(char* bytes, std::size_t length) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < length;) {
    std::size_t used = 0;
    bool keep = false;
    if (marker_at(bytes, length, i, kPasteStart)) {
      used = paste_length(bytes, length, i);
      keep = true;
    } else {
      PcKey key;
      used = decode_key(reinterpret_cast<const uint8_t*>(bytes + i), length - i, false, key, keep);
    }
    if (keep) std::memmove(bytes + kept, bytes + i, used);
    if (keep) kept += used;
    i += used;
  }
  return kept;
}

std::size_t decode_key(const uint8_t* bytes, std::size_t length, bool more_may_come, PcKey& key,
                       bool& produced) {
  produced = false;
  if (length == 0) return 0;
  Decoded d;
  if (bytes[0] == kEsc)
    d = decode_escape(bytes, length, more_may_come);
  else if (bytes[0] >= 0x80)
    d = decode_utf8(bytes, length, more_may_come);
  else
    d = direct(1, plain_key(bytes[0]));
  if (d.length == 0) return 0;
  produced = d.produced;
  if (produced) key = d.name == Named::None ? d.key : pc_key(d.name, d.modifiers);
  return d.length;
}

}  // namespace brondex
