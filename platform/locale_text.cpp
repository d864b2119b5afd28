#include "platform/locale_text.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "terminal/cp437.h"

namespace brondex {
namespace {

constexpr uint8_t kUnmappable = '?';

// The first of the variables that choose the character set that is set, as the C library
// takes them; empty when none is.
std::string_view locale_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

// A name such as "en_US.UTF-8@euro": its character set is the part after the dot.
bool name_says_utf8(std::string_view name) {
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  return same_ignoring_case(codeset, "UTF-8") || same_ignoring_case(codeset, "utf8");
}

}  // namespace

// The C library's answer where the locale is installed; where it is not (a container
// with LANG set and no locales), the name's own character set.
bool locale_is_utf8() {
  std::string previous = std::setlocale(LC_CTYPE, nullptr);
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  } else {
    utf8 = name_says_utf8(locale_name());
  }
  std::setlocale(LC_CTYPE, previous.c_str());
  return utf8;
}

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
