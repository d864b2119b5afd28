// Turns the bytes a terminal sends for its keys into PC keys (character, scan code):
// one longest-match table of known sequences plus a parser of complete CSI and SS3
// sequences. What a terminal sends that is no key (answers to questions, mouse and focus
// reports, strings such as OSC and DCS, paste markers) is taken whole and makes no key.
// Pure: no terminal or OS call, so it can be fed from a string.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terminal/console_host.h"

namespace brondex {

// Decodes one key from the start of bytes[0..length). Returns the number of bytes that
// make the key (at least 1), or 0 when the bytes may be the start of a longer sequence and
// more may still come (more_may_come). With more_may_come false every byte is decided:
// a lone Esc is the Esc key, an incomplete or unknown sequence one extended key.
// Bytes that make no key at all (a stray UTF-8 continuation, a terminal's report) give a
// consumed count with produced set to false.
std::size_t decode_key(const uint8_t* bytes, std::size_t length, bool more_may_come, PcKey& key,
                       bool& produced);

// Keeps, in place and in order, what of bytes[0..length) goes back to the shell as typed:
// each key's bytes as they came, and a paste between the bracketed-paste markers whole
// with its markers (a shell that reads them inserts it without running it; one still
// coming keeps its start). Every report the terminal sends is dropped, a paste marker
// outside a paste too. Returns the length kept. No allocation: a signal handler uses it.
std::size_t keep_typed_keys(char* bytes, std::size_t length);

}  // namespace brondex
