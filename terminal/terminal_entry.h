// What the program asks of the terminal before it takes it: a window of at least 15 rows
// and 10 columns (the dialogue's questions stand on rows up to 14 and from column 10) and
// cursor addressing, which TERM=dumb and an entry without "cup" lack. The terminal's
// entry is read from the compiled terminfo database as curses finds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brondex {

inline constexpr int kLeastRows = 15;
inline constexpr int kLeastColumns = 10;

// Whether a compiled terminfo entry (its file's bytes) has cursor addressing; none when
// the bytes are no entry.
std::optional<bool> entry_places_cursor(std::string_view compiled);

// Whether the terminal named term can place the cursor: false for "dumb" and for an entry
// without cursor addressing; true when the entry has it, and when there is no name or no
// entry to tell (the terminal is then taken to be the usual kind).
bool terminal_places_cursor(std::string_view term);

// The one line that says why the program cannot run on this terminal, or empty when it
// can: rows x columns is the window's size.
std::string start_refusal(int rows, int columns, bool places_cursor, std::string_view term);

}  // namespace brondex
