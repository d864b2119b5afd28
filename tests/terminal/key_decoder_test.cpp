// The key decoder: byte strings as terminals send them, to PC keys (character, scan code);
// split reads, the lone Esc, unknown sequences that leak nothing, UTF-8, Alt keys, and the
// key strings of real terminfo entries.
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brondex {
namespace {

struct Result {
  std::size_t consumed = 0;
  bool produced = false;
  PcKey key;
};

Result decode(std::string_view bytes, bool more_may_come) {
  Result r;
  r.key = {0x55, 0x55};  // a key that no case expects, to see whether it was set
  r.consumed = decode_key(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                          more_may_come, r.key, r.produced);
  return r;
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    if (b == 0x1B) {
      out += "\\e";
    } else if (b < 0x20 || b >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string describe(PcKey k) {
  char text[32];
  std::snprintf(text, sizeof text, "(%02X,%02X%s)", k.character, k.scan,
                k.stand_in ? ",stand-in" : "");
  return text;
}

constexpr PcKey kUnknown{0, 0xFF};
constexpr PcKey kStandIn{'?', 0, true};  // the "?" of a character the code page lacks

// Every case is one key; with more_may_come false it takes `consumed` bytes.
struct KeyCase {
  const char* bytes;
  std::size_t length;  // 0: strlen(bytes)
  std::size_t consumed;
  PcKey key;
};

const KeyCase kKeyCases[] = {
    // ordinary characters, with the scan codes of their keys
    {"a", 0, 1, {'a', 0x1E}},
    {"Z", 0, 1, {'Z', 0x2C}},
    {"1", 0, 1, {'1', 0x02}},
    {"2", 0, 1, {'2', 0x03}},
    {" ", 0, 1, {' ', 0x39}},
    {"/", 0, 1, {'/', 0x35}},
    {"\r", 0, 1, {0x0D, 0x1C}},
    {"\t", 0, 1, {0x09, 0x0F}},
    // control characters arrive as characters: Ctrl-C, Ctrl-Z, Ctrl-S, Ctrl-backslash
    {"\x03", 0, 1, {0x03, 0x2E}},
    {"\x1A", 0, 1, {0x1A, 0x2C}},
    {"\x13", 0, 1, {0x13, 0x1F}},
    {"\x1C", 0, 1, {0x1C, 0x2B}},
    {"\x14", 0, 1, {0x14, 0x14}},  // Ctrl-T
    // the terminal's Backspace, either byte, is the PC's
    {"\x7F", 0, 1, {0x08, 0x0E}},
    {"\x08", 0, 1, {0x08, 0x0E}},
    // Ctrl-@ is an extended key but not Ctrl-Break (0, 0)
    {"\0", 1, 1, {0, 0x03}},
    // Esc alone
    {"\x1B", 0, 1, {0x1B, 0x01}},
    // xterm cursor and editing keys, normal and application forms
    {"\x1B[A", 0, 3, {0xE0, 0x48}},
    {"\x1B[B", 0, 3, {0xE0, 0x50}},
    {"\x1B[C", 0, 3, {0xE0, 0x4D}},
    {"\x1B[D", 0, 3, {0xE0, 0x4B}},
    {"\x1B[H", 0, 3, {0xE0, 0x47}},
    {"\x1B[F", 0, 3, {0xE0, 0x4F}},
    {"\x1BOA", 0, 3, {0xE0, 0x48}},
    {"\x1BOD", 0, 3, {0xE0, 0x4B}},
    {"\x1BOH", 0, 3, {0xE0, 0x47}},
    {"\x1BOF", 0, 3, {0xE0, 0x4F}},
    {"\x1B[2~", 0, 4, {0xE0, 0x52}},
    {"\x1B[3~", 0, 4, {0xE0, 0x53}},
    {"\x1B[5~", 0, 4, {0xE0, 0x49}},
    {"\x1B[6~", 0, 4, {0xE0, 0x51}},
    {"\x1B[1~", 0, 4, {0xE0, 0x47}},
    {"\x1B[4~", 0, 4, {0xE0, 0x4F}},
    {"\x1B[7~", 0, 4, {0xE0, 0x47}},
    {"\x1B[8~", 0, 4, {0xE0, 0x4F}},
    // function keys: SS3, VT220, the Linux console's own F1..F5
    {"\x1BOP", 0, 3, {0, 0x3B}},
    {"\x1BOS", 0, 3, {0, 0x3E}},
    {"\x1B[11~", 0, 5, {0, 0x3B}},
    {"\x1B[15~", 0, 5, {0, 0x3F}},
    {"\x1B[17~", 0, 5, {0, 0x40}},
    {"\x1B[21~", 0, 5, {0, 0x44}},
    {"\x1B[23~", 0, 5, {0, 0x85}},
    {"\x1B[24~", 0, 5, {0, 0x86}},
    {"\x1B[[A", 0, 4, {0, 0x3B}},
    {"\x1B[[E", 0, 4, {0, 0x3F}},
    // modified keys, xterm's "1;m" forms
    {"\x1B[1;5D", 0, 6, {0xE0, 0x73}},  // Ctrl+Left
    {"\x1B[1;5C", 0, 6, {0xE0, 0x74}},  // Ctrl+Right
    {"\x1B[1;5F", 0, 6, {0xE0, 0x75}},  // Ctrl+End
    {"\x1B[1;5H", 0, 6, {0xE0, 0x77}},  // Ctrl+Home
    {"\x1B[6;5~", 0, 6, {0xE0, 0x76}},  // Ctrl+PgDn
    {"\x1B[5;5~", 0, 6, {0xE0, 0x84}},  // Ctrl+PgUp
    {"\x1B[1;5A", 0, 6, {0xE0, 0x8D}},  // Ctrl+Up
    {"\x1B[3;5~", 0, 6, {0xE0, 0x93}},  // Ctrl+Del
    {"\x1B[1;2D", 0, 6, {0xE0, 0x4B}},  // Shift+Left: the PC has no own code
    {"\x1B[1;3D", 0, 6, {0, 0x9B}},     // Alt+Left
    {"\x1B[1;3A", 0, 6, {0, 0x98}},     // Alt+Up
    {"\x1B[1;9A", 0, 6, {0, 0x98}},     // Meta counts as Alt
    {"\x1B[1;2P", 0, 6, {0, 0x54}},     // Shift+F1
    {"\x1B[1;5P", 0, 6, {0, 0x5E}},     // Ctrl+F1
    {"\x1B[1;3P", 0, 6, {0, 0x68}},     // Alt+F1
    {"\x1B[21;2~", 0, 7, {0, 0x5D}},    // Shift+F10
    {"\x1B[24;2~", 0, 7, {0, 0x88}},    // Shift+F12
    {"\x1B[23;5~", 0, 7, {0, 0x89}},    // Ctrl+F11
    {"\x1B[24;3~", 0, 7, {0, 0x8C}},    // Alt+F12
    {"\x1BO5D", 0, 4, {0xE0, 0x73}},    // an old xterm's Ctrl+Left
    // rxvt: Shift and Ctrl by the final character, Ctrl with cursor keys in SS3
    {"\x1B[3$", 0, 4, {0xE0, 0x53}},
    {"\x1B[8^", 0, 4, {0xE0, 0x75}},
    {"\x1B[11^", 0, 5, {0, 0x5E}},
    {"\x1B[23@", 0, 5, {0, 0x89}},
    {"\x1BOd", 0, 3, {0xE0, 0x73}},
    {"\x1BOc", 0, 3, {0xE0, 0x74}},
    {"\x1B[a", 0, 3, {0xE0, 0x48}},
    {"\x1B[25~", 0, 5, {0, 0x56}},    // F13: Shift+F3 on the Linux console and rxvt
    {"\x1B\x1B[D", 0, 4, {0, 0x9B}},  // rxvt's Alt+Left
    // Shift+Tab, keypad 5, the keypad in application mode
    {"\x1B[Z", 0, 3, {0, 0x0F}},
    {"\x1B\t", 0, 2, {0, 0x0F}},
    {"\x1B[E", 0, 3, {0, 0x4C}},
    {"\x1B[G", 0, 3, {0, 0x4C}},
    {"\x1BOM", 0, 3, {0x0D, 0xE0}},
    {"\x1BOq", 0, 3, {'1', 0x4F}},
    {"\x1BOk", 0, 3, {'+', 0x4E}},
    // Alt with a typing key
    {"\x1B"
     "a",
     0,
     2,
     {0, 0x1E}},
    {"\x1B"
     "x",
     0,
     2,
     {0, 0x2D}},
    {"\x1B"
     "X",
     0,
     2,
     {0, 0x2D}},
    {"\x1B"
     "1",
     0,
     2,
     {0, 0x78}},
    {"\x1B"
     "0",
     0,
     2,
     {0, 0x81}},
    {"\x1B"
     "=",
     0,
     2,
     {0, 0x83}},
    {"\x1B"
     ";",
     0,
     2,
     {0, 0x27}},
    {"\x1B\x7F", 0, 2, {0, 0x0E}},
    {"\x1B\r", 0, 2, {0, 0x1C}},
    {"\x1B\x01", 0, 2, {0, 0x1E}},  // Ctrl+Alt+A
    // modifyOtherKeys and the "CSI u" form
    {"\x1B[27;5;99~", 0, 10, {0x03, 0x2E}},
    {"\x1B[27;3;97~", 0, 10, {0, 0x1E}},
    {"\x1B[97;3u", 0, 7, {0, 0x1E}},
    {"\x1B[13u", 0, 5, {0x0D, 0x1C}},
    // UTF-8: the code page 437 byte of the same glyph, or an extended key
    {"\xC3\xA9", 0, 2, {0x82, 0}},         // é
    {"\xE2\x96\x91", 0, 3, {0xB0, 0}},     // ░
    {"\xE2\x98\xBA", 0, 3, {0x01, 0}},     // ☺
    {"\xC2\xA0", 0, 2, {0xFF, 0}},         // no-break space
    {"\xE2\x82\xAC", 0, 3, kStandIn},      // € has no glyph
    {"\xF0\x9F\x98\x80", 0, 4, kStandIn},  // nor has 😀
    {"\x1B\xC3\xA9", 0, 3, kUnknown},      // Alt+é
    // unknown and malformed sequences: one extended key, all their bytes taken
    {"\x1B[99~", 0, 5, kUnknown},
    {"\x1B[1;5y", 0, 6, kUnknown},
    {"\x1B[P", 0, 3, kUnknown},  // the Linux console's Pause
    {"\x1B[[Z", 0, 4, kUnknown},
    {"\x1BOz", 0, 3, kUnknown},
};

// Sequences cut short: they wait while more may come, and are one unknown key when not.
const char* const kIncompleteCases[] = {"\x1B[",  "\x1B[1;5",    "\x1BO",
                                        "\x1B[[", "\x1B[27;5;9", "\x1B\x1B["};

TEST(KeyDecoder, IncompleteSequencesWaitThenBecomeOneUnknownKey) {
  for (std::string bytes : kIncompleteCases) {
    EXPECT_EQ(decode(bytes, true).consumed, 0u) << printable(bytes);
    Result r = decode(bytes, false);
    EXPECT_EQ(r.consumed, bytes.size()) << printable(bytes);
    EXPECT_TRUE(r.produced) << printable(bytes);
    EXPECT_EQ(describe(r.key), describe(kUnknown)) << printable(bytes);
  }
}

TEST(KeyDecoder, DecodesEveryKnownForm) {
  for (const KeyCase& c : kKeyCases) {
    std::string bytes(c.bytes, c.length ? c.length : std::strlen(c.bytes));
    Result r = decode(bytes, false);
    EXPECT_EQ(r.consumed, c.consumed) << printable(bytes);
    EXPECT_TRUE(r.produced) << printable(bytes);
    EXPECT_EQ(describe(r.key), describe(c.key)) << printable(bytes);
  }
}

// Every proper prefix of a key that is still incomplete waits for more, and the key is
// the same when more bytes follow it.
TEST(KeyDecoder, SplitReadsWaitForTheRestAndFollowingBytesStayUntouched) {
  for (const KeyCase& c : kKeyCases) {
    std::string bytes(c.bytes, c.length ? c.length : std::strlen(c.bytes));
    for (std::size_t n = 1; n < bytes.size(); ++n) {
      Result r = decode(bytes.substr(0, n), true);
      EXPECT_EQ(r.consumed, 0u) << printable(bytes.substr(0, n)) << " of " << printable(bytes);
    }
    if (bytes != "\x1B" && bytes != "\x1BX") {
      EXPECT_EQ(decode(bytes, true).consumed, bytes.size()) << printable(bytes);
    }
    Result followed = decode(bytes + "q", true);
    if (bytes == "\x1BX") {  // Alt-X with more after it starts a string (SOS): it waits
      EXPECT_EQ(followed.consumed, 0u);
    } else if (bytes != "\x1B") {
      EXPECT_EQ(followed.consumed, c.consumed) << printable(bytes) << " then q";
      EXPECT_EQ(describe(followed.key), describe(c.key)) << printable(bytes) << " then q";
    }
  }
}

// A stream of bytes decoded to the end: the keys in order, the unknown ones included.
std::vector<PcKey> decode_all(std::string_view bytes) {
  std::vector<PcKey> keys;
  while (!bytes.empty()) {
    Result r = decode(bytes, false);
    if (r.consumed == 0) {
      ADD_FAILURE() << "no progress at " << printable(bytes);
      break;
    }
    if (r.produced) keys.push_back(r.key);
    bytes.remove_prefix(r.consumed);
  }
  return keys;
}

TEST(KeyDecoder, StreamsGiveTheirKeysInOrderAndLeakNoSequenceBytes) {
  struct Case {
    std::string bytes;
    std::vector<PcKey> keys;
  } cases[] = {
      {"ab\r", {{'a', 0x1E}, {'b', 0x30}, {0x0D, 0x1C}}},
      {"\x1B[99~x", {kUnknown, {'x', 0x2D}}},
      {"\x1B[1;5\x03", {kUnknown, {0x03, 0x2E}}},  // a sequence broken off by Ctrl-C
      {"\x1B[A\x1B[B", {{0xE0, 0x48}, {0xE0, 0x50}}},
      {"\x1B\x1B", {{0x1B, 0x01}, {0x1B, 0x01}}},  // Esc pressed twice
      {"\x1B\x1B\x1B[A", {{0x1B, 0x01}, {0, 0x98}}},
      {"\x1B[<35;1;2M\x1B[<0;3;4m", {}},
      {"1\xE2\x96\x91"
       "2",
       {{'1', 0x02}, {0xB0, 0}, {'2', 0x03}}},
      // broken UTF-8 is the stand-in "?": a stray continuation byte, a bad lead, an
      // overlong form (two bytes that can start nothing), a lead whose character is cut
      {"\x80x", {kStandIn, {'x', 0x2D}}},
      {"\xFFy", {kStandIn, {'y', 0x15}}},
      {"\xC0\xAFz", {kStandIn, kStandIn, {'z', 0x2C}}},
      {"\xE2\x82x", {kStandIn, {'x', 0x2D}}},
      {"\xED\xA0\x80", {kStandIn}},  // a UTF-16 surrogate
      {"\xE2\x96", {kStandIn}},      // cut short at the end
  };
  for (const Case& c : cases) {
    std::vector<PcKey> keys = decode_all(c.bytes);
    std::string got, want;
    for (PcKey k : keys) got += describe(k);
    for (PcKey k : c.keys) want += describe(k);
    EXPECT_EQ(got, want) << printable(c.bytes);
  }
}

// What a terminal sends that is no key press: taken whole, never a key, and the keys
// around it kept in order.
const char* const kReportCases[] = {
    "\x1B]11;rgb:0000/0000/0000\x1B\\",  // OSC colour answer, ended by ST
    "\x1B]11;rgb:ffff/ffff/ffff\x07",    // and by BEL
    "\x1B]0;a title\x07",
    "\x1BP1$r2 q\x1B\\",   // DCS: the cursor shape answer
    "\x1BP0$r\x1B\\",      // and its refusal
    "\x1B_Gi=1;OK\x1B\\",  // APC
    "\x1B^private\x1B\\",  // PM
    "\x1BXstart\x1B\\",    // SOS
    "\x1B[M !!",           // X10 mouse: press at column 1, row 1
    "\x1B[M#\x7F\x7F",     // and release far out
    "\x1B[<0;10;5M",       // SGR mouse press
    "\x1B[<0;10;5m",       // and release
    "\x1B[<64;200;50M",    // wheel
    "\x1B[32;10;5M",       // urxvt mouse
    "\x1B[I",              // focus in
    "\x1B[O",              // focus out
    "\x1B[12;1R",          // cursor position
    "\x1B[25;80R",
    "\x1B[?1;2c",  // primary device attributes
    "\x1B[?62;1;4;22c",
    "\x1B[>41;380;0c",   // secondary device attributes
    "\x1B[0n",           // device status
    "\x1B[?2004;2$y",    // a mode report
    "\x1B[4;2$y",        // an ANSI mode report: "$" after a ";" is an intermediate
    "\x1B[1;2;3;4;5&w",  // a locator report: intermediates, no known key
    "\x1B[8;25;80t",     // the window size
    "\x1B[200~",         // bracketed paste markers
    "\x1B[201~",
};

TEST(KeyDecoder, TerminalReportsAndStringsMakeNoKeyAndLeakNoByte) {
  for (std::string bytes : kReportCases) {
    SCOPED_TRACE(printable(bytes));
    Result r = decode(bytes, false);
    EXPECT_EQ(r.consumed, bytes.size());
    EXPECT_FALSE(r.produced);
    // cut anywhere, it waits; then whole with a key after it, it is still taken alone
    for (std::size_t n = 1; n < bytes.size(); ++n)
      EXPECT_EQ(decode(bytes.substr(0, n), true).consumed, 0u) << n << " bytes";
    Result followed = decode(bytes + "q", true);
    EXPECT_EQ(followed.consumed, bytes.size());
    EXPECT_FALSE(followed.produced);
    // between typed keys, only the keys come out
    std::vector<PcKey> keys = decode_all("a" + bytes + "b" + bytes);
    std::string got;
    for (PcKey k : keys) got += describe(k);
    EXPECT_EQ(got, describe({'a', 0x1E}) + describe({'b', 0x30}));
  }
  // Modified F3 keeps its look alike of a cursor report on row 1.
  Result f3 = decode("\x1B[1;5R", false);
  EXPECT_TRUE(f3.produced);
  EXPECT_EQ(describe(f3.key), describe({0, 0x60}));
}

TEST(KeyDecoder, StringsEndAtTheirTerminatorOrAtAnotherEscape) {
  struct Case {
    std::string bytes;
    bool more_may_come;
    std::size_t consumed;
    bool produced;
  } cases[] = {
      {"\x1B]11;rgb:00", true, 0, false},    // the rest may still come
      {"\x1B]11;rgb:00", false, 11, false},  // nothing more: dropped as far as it goes
      {"\x1B]11;rgb:00\x1B", true, 0, false},
      {"\x1B]11;x\x1B[A", false, 6, false},  // an Esc that starts a key ends the string
      {"\x1B]", true, 0, false},             // Alt-] or a string: the next byte tells
      {"\x1B]", false, 2, true},             // nothing came: Alt-]
      {"\x1BP", false, 2, true},
      {"\x1B[M !", true, 0, false},  // a mouse report cut short waits
      {"\x1B[M !", false, 5, false},
  };
  for (const Case& c : cases) {
    Result r = decode(c.bytes, c.more_may_come);
    EXPECT_EQ(r.consumed, c.consumed) << printable(c.bytes);
    EXPECT_EQ(r.produced, c.produced) << printable(c.bytes);
  }
}

// What goes back to the shell at the end: the keys as typed, a paste whole with its
// markers, and no report.
TEST(KeyDecoder, OnlyKeysAndWholePastesAreKeptForTheShell) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string kept;
  } cases[] = {
      {"keys, an arrow, Alt and a character outside ASCII", "ls\r\x1b[A\x1bx\xc3\xa9",
       "ls\r\x1b[A\x1bx\xc3\xa9"},
      {"an SGR mouse report", "a\x1b[<0;10;5Mb\x1b[<0;10;5m", "ab"},
      {"an X10 mouse report", "a\x1b[M 21b", "ab"},
      {"focus reports", "\x1b[Oa\x1b[I", "a"},
      {"a cursor report and device attributes", "\x1b[5;1Ra\x1b[?62;22c", "a"},
      {"a mode report", "a\x1b[4;2$y", "a"},
      {"an OSC string and a DCS string",
       "\x1b]11;rgb:0/0/0\x07"
       "a\x1bP1$r2 q\x1b\\",
       "a"},
      {"a lone paste end", "name\x1b[201~", "name"},
      {"a lone paste start at the end", "a\x1b[200~", "a\x1b[200~"},
      {"a paste, whole with its markers", "a\x1b[200~ls -l\r\x1b[A\x1b[201~b",
       "a\x1b[200~ls -l\r\x1b[A\x1b[201~b"},
      {"a paste still coming", "\x1b[200~rm x\r", "\x1b[200~rm x\r"},
      {"two pastes and a report between", "\x1b[200~a\x1b[201~\x1b[I\x1b[200~b\x1b[201~",
       "\x1b[200~a\x1b[201~\x1b[200~b\x1b[201~"},
      {"a lone Esc", "a\x1b", "a\x1b"},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    bytes.resize(keep_typed_keys(bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, c.kept) << c.what;
  }
}

TEST(KeyDecoder, ALoneEscWaitsOnlyWhileMoreMayCome) {
  EXPECT_EQ(decode("\x1B", true).consumed, 0u);
  Result r = decode("\x1B", false);
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(describe(r.key), describe({0x1B, 0x01}));
  EXPECT_EQ(decode("", false).consumed, 0u);
}

// ---- terminfo: every key string of real terminal descriptions decodes to its key

// The capabilities of `infocmp -1 -x term`, their escapes undone.
std::map<std::string, std::string> terminfo_keys(const std::string& term) {
  std::map<std::string, std::string> caps;
  std::string command = "infocmp -1 -x " + term + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return caps;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    std::size_t start = text.find_first_not_of(" \t");
    std::size_t eq = text.find('=');
    if (start == std::string::npos || eq == std::string::npos || text[start] != 'k') continue;
    std::string name = text.substr(start, eq - start);
    std::string raw = text.substr(eq + 1, text.rfind(',') - eq - 1);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == '^' && i + 1 < raw.size()) {
        char n = raw[++i];
        value += n == '?' ? '\x7F' : static_cast<char>(n & 0x1F);
      } else if (c == '\\' && i + 1 < raw.size()) {
        char n = raw[++i];
        if (n == 'E' || n == 'e') {
          value += '\x1B';
        } else if (n >= '0' && n <= '7') {
          int v = n - '0';
          while (i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7')
            v = v * 8 + (raw[++i] - '0');
          value += static_cast<char>(v == 0 ? 0x80 : v);
        } else {
          const char* plain = "nrtbfs";
          const char* meant = "\n\r\t\b\f ";
          const char* p = std::strchr(plain, n);
          value += p ? meant[p - plain] : n;
        }
      } else {
        value += c;
      }
    }
    caps[name] = value;
  }
  pclose(pipe);
  return caps;
}

// The PC codes of the function keys F1..F12 alone, with Shift, Ctrl and Alt.
PcKey function_key(int n, int state) {
  static constexpr uint8_t kBase[4] = {0x3B, 0x54, 0x5E, 0x68};
  static constexpr uint8_t kHigh[4][2] = {{0x85, 0x86}, {0x87, 0x88}, {0x89, 0x8A}, {0x8B, 0x8C}};
  if (n <= 10) return {0, static_cast<uint8_t>(kBase[state] + n - 1)};
  return {0, kHigh[state][n - 11]};
}
enum State { Plain = 0, Shift = 1, Ctrl = 2, Alt = 3 };

// The cursor block: plain, Ctrl and Alt codes.
struct CursorCap {
  const char* suffix_base;  // the modified capability's name without its digit
  const char* plain_cap;
  PcKey plain, ctrl, alt;
};
const CursorCap kCursorCaps[] = {
    {"kLFT", "kcub1", {0xE0, 0x4B}, {0xE0, 0x73}, {0, 0x9B}},
    {"kRIT", "kcuf1", {0xE0, 0x4D}, {0xE0, 0x74}, {0, 0x9D}},
    {"kUP", "kcuu1", {0xE0, 0x48}, {0xE0, 0x8D}, {0, 0x98}},
    {"kDN", "kcud1", {0xE0, 0x50}, {0xE0, 0x91}, {0, 0xA0}},
    {"kHOM", "khome", {0xE0, 0x47}, {0xE0, 0x77}, {0, 0x97}},
    {"kEND", "kend", {0xE0, 0x4F}, {0xE0, 0x75}, {0, 0x9F}},
    {"kIC", "kich1", {0xE0, 0x52}, {0xE0, 0x92}, {0, 0xA2}},
    {"kDC", "kdch1", {0xE0, 0x53}, {0xE0, 0x93}, {0, 0xA3}},
    {"kNXT", "knp", {0xE0, 0x51}, {0xE0, 0x76}, {0, 0xA1}},
    {"kPRV", "kpp", {0xE0, 0x49}, {0xE0, 0x84}, {0, 0x99}},
};

// What each key capability of a terminal means on the PC keyboard. The meaning of kf13
// and beyond differs: xterm counts Shift, Ctrl, Ctrl+Shift, Alt, Alt+Shift by twelves;
// the Linux console and rxvt call Shift+F3..F10 F13..F20.
std::map<std::string, PcKey> expected_keys(const std::string& term) {
  std::map<std::string, PcKey> want;
  for (int n = 1; n <= 12; ++n) want["kf" + std::to_string(n)] = function_key(n, Plain);
  for (const CursorCap& c : kCursorCaps) want[c.plain_cap] = c.plain;
  want["kcbt"] = {0, 0x0F};
  want["kcbt2"] = {0, 0x0F};
  want["kbs"] = {0x08, 0x0E};
  want["kent"] = {0x0D, 0xE0};
  want["kfnd"] = {0xE0, 0x47};
  want["kslt"] = {0xE0, 0x4F};
  want["kind"] = {0xE0, 0x50};
  want["kri"] = {0xE0, 0x48};
  bool vt_function_keys = term == "linux" || term == "rxvt";
  if (!vt_function_keys) {
    const State groups[5] = {Shift, Ctrl, Ctrl, Alt, Alt};
    for (int g = 0; g < 5; ++g)
      for (int n = 1; n <= 12; ++n)
        want["kf" + std::to_string(12 + 12 * g + n)] = function_key(n, groups[g]);
  } else {
    for (int n = 3; n <= 10; ++n) want["kf" + std::to_string(n + 10)] = function_key(n, Shift);
  }
  if (term == "rxvt") {
    want["kf21"] = function_key(11, Shift);
    want["kf22"] = function_key(12, Shift);
    for (int n = 1; n <= 12; ++n) want["kf" + std::to_string(22 + n)] = function_key(n, Ctrl);
    for (int n = 3; n <= 10; ++n) want["kf" + std::to_string(32 + n)] = function_key(n, Ctrl);
    want["kf43"] = function_key(11, Ctrl);
    want["kf44"] = function_key(12, Ctrl);
    want["kel"] = {0xE0, 0x75};  // rxvt's Ctrl+End
  }
  // the modified cursor keys: 2 Shift, 3 Alt, 4 Alt+Shift, 5 Ctrl, 6 Ctrl+Shift, 7 Ctrl+Alt
  for (const CursorCap& c : kCursorCaps) {
    want[c.suffix_base] = c.plain;
    const PcKey by_digit[6] = {c.plain, c.alt, c.alt, c.ctrl, c.ctrl, c.alt};
    for (int digit = 2; digit <= 7; ++digit) {
      // rxvt's Ctrl+Shift cursor keys are the same strings as its application cursor keys
      if (term == "rxvt" && digit == 6) continue;
      want[c.suffix_base + std::to_string(digit)] = by_digit[digit - 2];
    }
  }
  return want;
}

TEST(KeyDecoder, TerminfoKeyStringsDecodeToTheirKeys) {
  for (const std::string term : {"xterm-256color", "tmux-256color", "screen", "linux", "rxvt"}) {
    std::map<std::string, std::string> caps = terminfo_keys(term);
    if (caps.empty()) GTEST_SKIP() << "infocmp cannot describe " << term;
    std::map<std::string, PcKey> want = expected_keys(term);
    int checked = 0;
    for (const auto& [name, bytes] : caps) {
      auto it = want.find(name);
      if (it == want.end()) continue;
      ++checked;
      Result r = decode(bytes, false);
      EXPECT_EQ(r.consumed, bytes.size()) << term << " " << name << " " << printable(bytes);
      EXPECT_EQ(describe(r.key), describe(it->second))
          << term << " " << name << " " << printable(bytes);
      if (bytes.size() > 1) {
        EXPECT_EQ(decode(bytes.substr(0, bytes.size() - 1), true).consumed, 0u)
            << term << " " << name << " cut short";
      }
    }
    EXPECT_GE(checked, 22) << term << ": the plain keys are all described";
  }
}

}  // namespace
}  // namespace brondex
