// The PC character set, code page 437: the glyph of every byte as UTF-8, an ASCII
// stand-in for terminals without UTF-8, and the way back from a Unicode code point.
#pragma once

#include <cstdint>
#include <string_view>

namespace brondex {

// The UTF-8 form of the glyph of byte b (0x00 and 0x20 are a blank).
std::string_view cp437_glyph_utf8(uint8_t b);
// An ASCII character that stands for byte b on a terminal without UTF-8.
char cp437_glyph_ascii(uint8_t b);
// The byte whose glyph is code point cp, or -1 when code page 437 has none.
int cp437_from_unicode(char32_t cp);

}  // namespace brondex
