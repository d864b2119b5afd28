// The standard streams' text under a UTF-8 locale: a script's UTF-8 made into code page
// bytes (a character the code page lacks and broken UTF-8 as '?'), and code page bytes
// written out as UTF-8.
#include "terminal/locale_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brondex {
namespace {

// Every character of bytes, decoded as a script that has ended delivers them.
std::string decode_all(std::string_view bytes) {
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size();) {
    uint8_t byte = 0;
    const std::size_t used = code_page_byte_from_utf8(p + at, bytes.size() - at, false, byte);
    if (used == 0) return out + "<stuck>";
    out += static_cast<char>(byte);
    at += used;
  }
  return out;
}

TEST(LocaleText, UtfEightFromAScriptBecomesCodePageBytes) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string code_page;
  } cases[] = {
      {"ASCII and line ends as they are", "1data.bin\r\n2\n", "1data.bin\r\n2\n"},
      {"e acute", "caf\xC3\xA9.bin", "caf\x82.bin"},
      {"a box corner of three bytes", "\xE2\x94\x8C", "\xDA"},
      {"the euro sign, which the code page lacks",
       "a\xE2\x82\xAC"
       "b",
       "a?b"},
      {"an emoji of four bytes", "\xF0\x9F\x98\x80", "?"},
      {"a byte no character starts with",
       "a\xFF"
       "b",
       "a?b"},
      {"a stray continuation byte",
       "a\x80"
       "b",
       "a?b"},
      {"a lead byte cut short by ASCII",
       "\xC3"
       "b",
       "?b"},
      {"an overlong form", "\xC0\xAF", "??"},
      {"a surrogate", "\xED\xA0\x80", "?"},
      {"cut off at the end of the input", "ab\xE2\x94", "ab?"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_all(c.utf8), c.code_page) << c.what;
}

TEST(LocaleText, AnIncompleteCharacterWaitsForItsRest) {
  const uint8_t bytes[] = {0xC3, 0xA9};
  uint8_t byte = 0;
  EXPECT_EQ(code_page_byte_from_utf8(bytes, 1, true, byte), 0u);
  EXPECT_EQ(code_page_byte_from_utf8(bytes, 2, true, byte), 2u);
  EXPECT_EQ(byte, 0x82);
}

TEST(LocaleText, CodePageBytesAreWrittenAsTheirGlyphs) {
  std::string out;
  append_utf8_of_code_page("? caf\x82.bin\r\n\t\x07\xDA\x7F", out);
  EXPECT_EQ(out, "? caf\xC3\xA9.bin\r\n\t\x07\xE2\x94\x8C\xE2\x8C\x82");
}

}  // namespace
}  // namespace brondex
