// Finding a directory entry without regard to case, fast enough for a directory of
// thousands of pieces: one directory's entries are kept, indexed by their upper-case
// form, and listed again only when something other than this program has changed it.
#pragma once

#include <string>

namespace brondex {

// The first entry of directory in byte order that equals name without regard to ASCII
// case; false when there is none (or the directory cannot be listed).
bool find_spelling_ignoring_case(const std::string& directory, const std::string& name,
                                 std::string& spelling);
// Tells the index that this program has just made (or opened to make) the file path.
void note_file_made(const std::string& path);
// How many times a directory has been listed so far (for tests of the index).
int directory_listings();

}  // namespace brondex
