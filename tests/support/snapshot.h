// Test support: a picture of a folder (every entry under it with its type, a regular
// file's bytes, a link's target and its modification time), to show that a run changed
// exactly what it should and nothing else.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace brondex::test {

// One directory entry as a test compares it; a link itself is never followed.
enum class EntryType : char {
  File = 'f',
  Directory = 'd',
  Link = 'l',
  Fifo = 'p',
  Socket = 's',
  Device = 'c',
};
struct FileState {
  EntryType type = EntryType::File;
  std::string bytes;  // a regular file's bytes, or a link's target
  int64_t mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};
// Entries by their path from the folder ("sub/name").
using Snapshot = std::map<std::string, FileState>;

// Every entry under dir, folders within it too; meant for folders of small files.
Snapshot snapshot(const std::string& dir);
// The same entries with every time left out, to compare folders made at different times.
Snapshot without_times(Snapshot entries);

// The names in a snapshot, for failure messages.
std::string names_of(const Snapshot& entries);

// Sets a file's modification time to `seconds` after the epoch (an old file stands out).
void set_mtime(const std::string& path, int64_t seconds);

// How a failed comparison shows an entry: its type, its size and its first bytes.
void PrintTo(const FileState& state, std::ostream* out);

}  // namespace brondex::test
