// The terminal's entry in the compiled terminfo database, found as curses finds it, and
// what it says of cursor addressing (read by terminal/terminal_entry.h).
#pragma once

#include <string_view>

namespace brondex {

// Whether the terminal named term can place the cursor: false for "dumb" and for an entry
// without cursor addressing; true when the entry has it, and when there is no name or no
// entry to tell (the terminal is then taken to be the usual kind).
bool terminal_places_cursor(std::string_view term);

}  // namespace brondex
