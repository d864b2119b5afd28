// Finding a directory entry without regard to case, fast enough and small enough for a
// directory of tens of thousands of pieces: one directory's entries are kept in one block
// of text, sorted by their upper-case form, and listed again only when the kernel reports
// that the directory has changed.
#pragma once

#include <string>

namespace brondex {

// The first entry of directory in byte order that equals name without regard to ASCII
// case; false when there is none (or the directory cannot be listed). With fresh unset the
// kernel's reports are not asked for: the listing kept is used as it stands (a directory
// not listed yet is listed now), as the look-ups of one job, made together, want it.
bool find_spelling_ignoring_case(const std::string& directory, const std::string& name,
                                 std::string& spelling, bool fresh = true);
// How many times a directory has been listed so far (for tests of the index).
int directory_listings();

}  // namespace brondex
