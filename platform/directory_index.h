// Finding a directory entry without regard to case, fast enough and small enough for a
// directory of tens of thousands of pieces: one directory's entries are kept in one block
// of text, sorted by their upper-case form, and listed again only when the kernel reports
// that the directory has changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brondex {

// Names looked up in a directory that the exact spelling did not find: listing the
// directory for every such look-up would take time in the square of the number of pieces.
// An index stays while the kernel reports no change to its directory; a change (this
// program's own files included), or a lost report, has the directory listed again at the
// next fresh look-up. The names take one block of text, a few bytes more than the names
// themselves, so that tens of thousands of entries cost well under a megabyte. A listing
// is sorted only once its look-ups, each a pass over the names, have cost about what the
// sort costs (as many as the bits of its count of names): a job that looks up one name
// in a folder of many pieces does not sort them all.
// A look-up that takes the listing as it stands (a job's, which then makes its files in
// the directory) ends the watch: the kernel would queue a report of every file the job
// makes, which costs the job time and tells nothing that listing the directory again at
// the next fresh look-up does not.
struct DirectoryIndex {
  bool valid = false;   // listed, and no change reported since
  bool listed = false;  // listed at some time: the names below are that listing
  bool whole = false;   // that listing holds every entry (none lost to a failed or cut listing)
  std::string path;
  int watch = -1;                // its watch on path
  std::string names;             // every entry's name, each ended by a NUL
  std::vector<uint32_t> sorted;  // where each name starts, by upper-case form, then byte order
  std::size_t entries = 0;       // how many names the listing holds
  std::size_t scans = 0;         // look-ups served by a pass over the names, unsorted
};

// The directories indexed so far; part of the platform's state (platform/platform_state.h).
struct DirectoryIndexes {
  int watcher = -1;                     // the inotify instance, made once
  std::vector<DirectoryIndex> indexes;  // the least recently listed first
  int listings = 0;                     // how many listings were made so far
};
DirectoryIndexes& directory_indexes();

// The first entry of directory in byte order that equals name without regard to ASCII
// case; false when there is none (or the directory cannot be listed). With fresh unset the
// kernel's reports are not asked for: the listing kept is used as it stands (a directory
// not listed yet is listed now), as the look-ups of one job, made together, want it.
bool find_spelling_ignoring_case(const std::string& directory, const std::string& name,
                                 std::string& spelling, bool fresh = true);
// Whether directory holds an entry equal to name without regard to ASCII case, by the same
// listing as find_spelling_ignoring_case (fresh as there): Listed or NotListed, or Unknown
// where the directory could not be listed whole, so that only a look-up can tell. A job
// that makes many new files asks this once for each, instead of looking each one up.
enum class Listing : uint8_t { Listed, NotListed, Unknown };
Listing listing_holds(const std::string& directory, const std::string& name, bool fresh);
// How many times a directory has been listed so far (for tests of the index).
int directory_listings();

}  // namespace brondex
