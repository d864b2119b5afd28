#include "terminal/locale_text.h"

#include "terminal/cp437.h"

namespace brondex {
namespace {

constexpr uint8_t kUnmappable = '?';

}  // namespace

std::size_t code_page_byte_from_utf8(const uint8_t* bytes, std::size_t length, bool more_may_come,
                                     uint8_t& byte) {
  const uint8_t lead = bytes[0];
  if (lead < 0x80) {
    byte = lead;
    return 1;
  }
  byte = kUnmappable;
  const std::size_t size = lead >= 0xF0 && lead <= 0xF4 ? 4
                           : lead >= 0xE0               ? 3
                           : lead >= 0xC2               ? 2
                                                        : 0;
  if (size == 0) return 1;  // a stray continuation byte, or a byte no character starts with
  char32_t cp = lead & (0x7F >> size);
  for (std::size_t i = 1; i < size; ++i) {
    if (i >= length) return more_may_come ? 0 : i;
    if ((bytes[i] & 0xC0) != 0x80) return i;  // the byte that broke it starts the next one
    cp = cp << 6 | (bytes[i] & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[size] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return size;
  const int b = cp437_from_unicode(cp);
  if (b > 0) byte = static_cast<uint8_t>(b);
  return size;
}

void append_utf8_of_code_page(std::string_view bytes, std::string& out) {
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x20) {
      out += ch;
    } else {
      out += cp437_glyph_utf8(b);
    }
  }
}

}  // namespace brondex
