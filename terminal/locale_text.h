// The standard streams' text under a UTF-8 locale (platform/locale_charset.h tells which
// locale is one): the two conversions it needs for redirected streams, UTF-8 read from a
// script made into code page 437 bytes, and code page 437 bytes written to a file or pipe
// made into UTF-8. Both use the mapping the terminal's keys and screen use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brondex {

// Decodes one character from the start of bytes[0..length) into its code page 437 byte.
// Returns the bytes used (at least 1), or 0 when the character is not complete yet and
// more may come. A character the code page lacks, and broken UTF-8, give '?'.
std::size_t code_page_byte_from_utf8(const uint8_t* bytes, std::size_t length, bool more_may_come,
                                     uint8_t& byte);

// Appends bytes to out as UTF-8: control bytes (below 0x20) as they are, every other byte
// as its glyph.
void append_utf8_of_code_page(std::string_view bytes, std::string& out);

}  // namespace brondex
