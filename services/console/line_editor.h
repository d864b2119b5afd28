// The line editor: one line of up to 255 characters typed and edited at the cursor, in
// insert or overwrite mode, across row ends in both directions, with the screen kept in
// step after every change. Keys come from the console (key_ready / read_key), or as bytes
// of standard input when that is redirected.
#pragma once

#include <string>

namespace brondex {

inline constexpr int kMaxLineLength = 255;

// Reads one line until Enter and hands it back. Ends the program on Ctrl-C or Ctrl-Break
// (end_on_break) and when redirected standard input runs out (Error::InputPastEndOfFile). A
// character the code page lacks, shown as "?", is the byte 0 in the line handed back.
std::string edit_line();

}  // namespace brondex
