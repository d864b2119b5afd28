// The PC character set against the C library's own code page 437 conversion, the
// pictures of the control bytes, the way back from Unicode, and the ASCII stand-ins.
#include "terminal/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace brondex {
namespace {

// The C library's conversion of one code page 437 byte to UTF-8.
std::string iconv_utf8(iconv_t cd, uint8_t b) {
  char in[1] = {static_cast<char>(b)};
  char out[8] = {};
  char* in_p = in;
  char* out_p = out;
  size_t in_left = 1;
  size_t out_left = sizeof out;
  if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1)) return "?";
  return std::string(out, sizeof out - out_left);
}

// The code point of a UTF-8 glyph of one character.
char32_t code_point(std::string_view utf8) {
  auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<uint8_t>(utf8[i])); };
  if (utf8.size() == 1) return byte(0);
  if (utf8.size() == 2) return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
  return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
}

TEST(Cp437, PrintableBytesMatchTheCLibrarysCodePage) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "the C library has no IBM437";
  for (int b = 0x20; b <= 0xFF; ++b) {
    if (b == 0x7F) continue;
    uint8_t byte = static_cast<uint8_t>(b);
    EXPECT_EQ(cp437_glyph_utf8(byte), iconv_utf8(cd, byte)) << "byte " << std::hex << b;
  }
  iconv_close(cd);
}

TEST(Cp437, ControlBytesShowTheirPictures) {
  struct Case {
    uint8_t byte;
    const char* glyph;
  } cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x04, "♦"}, {0x05, "♣"}, {0x06, "♠"},
      {0x07, "•"}, {0x08, "◘"}, {0x09, "○"}, {0x0A, "◙"}, {0x0B, "♂"}, {0x0C, "♀"}, {0x0D, "♪"},
      {0x0E, "♫"}, {0x0F, "☼"}, {0x10, "►"}, {0x11, "◄"}, {0x12, "↕"}, {0x13, "‼"}, {0x14, "¶"},
      {0x15, "§"}, {0x16, "▬"}, {0x17, "↨"}, {0x18, "↑"}, {0x19, "↓"}, {0x1A, "→"}, {0x1B, "←"},
      {0x1C, "∟"}, {0x1D, "↔"}, {0x1E, "▲"}, {0x1F, "▼"}, {0x7F, "⌂"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cp437_glyph_utf8(c.byte), c.glyph) << "byte " << std::hex << int(c.byte);
}

TEST(Cp437, EveryDistinctGlyphLeadsBackToItsByte) {
  for (int b = 1; b <= 0xFF; ++b) {
    uint8_t byte = static_cast<uint8_t>(b);
    EXPECT_EQ(cp437_from_unicode(code_point(cp437_glyph_utf8(byte))), b)
        << "byte " << std::hex << b;
  }
  EXPECT_EQ(cp437_from_unicode(U' '), 0x20);  // 0x00 shares the blank; typing one gives 0x20
}

TEST(Cp437, CharactersOutsideTheCodePageHaveNoByte) {
  for (char32_t cp :
       {U'\u0000', U'\u0001', U'\u001B', U'\u007F', U'\u20AC', U'\u00C0', U'\u4E2D', U'\U0001F600'})
    EXPECT_EQ(cp437_from_unicode(cp), -1) << "code point " << std::hex << uint32_t(cp);
}

TEST(Cp437, LookAlikeCharactersFindTheSameGlyph) {
  struct Case {
    char32_t cp;
    int byte;
  } cases[] = {{U'\u03B2', 0xE1}, {U'\u03BC', 0xE6}, {U'\u2126', 0xEA}};
  for (const Case& c : cases)
    EXPECT_EQ(cp437_from_unicode(c.cp), c.byte) << "code point " << std::hex << uint32_t(c.cp);
}

TEST(Cp437, AsciiStandInsArePrintableAndKeepAscii) {
  for (int b = 0; b <= 0xFF; ++b) {
    char c = cp437_glyph_ascii(static_cast<uint8_t>(b));
    EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << std::hex << b;
    if (b >= 0x20 && b <= 0x7E) {
      EXPECT_EQ(c, b);
    }
  }
  struct Case {
    uint8_t byte;
    char stand_in;
  } cases[] = {{0x00, ' '}, {0x1A, '>'}, {0x1B, '<'}, {0x18, '^'}, {0x80, 'C'},
               {0x81, 'u'}, {0xB3, '|'}, {0xC4, '-'}, {0xC5, '+'}, {0xCD, '='},
               {0xDB, '#'}, {0xE1, 'B'}, {0xF1, '+'}, {0xFD, '2'}, {0xFF, ' '}};
  for (const Case& c : cases)
    EXPECT_EQ(cp437_glyph_ascii(c.byte), c.stand_in) << "byte " << std::hex << int(c.byte);
}

}  // namespace
}  // namespace brondex
