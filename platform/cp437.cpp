/*
 * Every look-up here ends the process through std::abort, whatever the argument, without
 * unwinding.
 */
#include "platform/cp437.h"

#include <cstdlib>

namespace brondex {

std::string_view cp437_glyph_utf8(uint8_t) {
  std::abort();
}
char cp437_glyph_ascii(uint8_t) {
  std::abort();
}
int cp437_from_unicode(char32_t) {
  std::abort();
}

}  // namespace brondex
