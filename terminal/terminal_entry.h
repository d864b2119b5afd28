// What the program asks of the terminal before it takes it: a window of at least 15 rows
// and 10 columns (the dialogue's questions stand on rows up to 14 and from column 10) and
// cursor addressing, which TERM=dumb and an entry without "cup" lack. This is the reading
// of a compiled terminfo entry's bytes; finding the entry on disk is the platform's
// (platform/terminfo_database.h).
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

// The one line that says why the program cannot run on this terminal, or empty when it
// can: rows x columns is the window's size.
std::string start_refusal(int rows, int columns, bool places_cursor, std::string_view term);

}  // namespace brondex
