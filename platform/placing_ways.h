// The ways a job's new file takes its name, and which of them a folder's file system has.
// A folder is asked once, by a probe of its own files, before the first byte of a new file
// is written; the answer is kept for the job, so no way is tried and refused per file.
// The ways, strongest first:
//   unnamed:          made with no name at all, then linked in (the joined file only);
//   Rename:           written under a hidden name, renamed where nothing stands;
//   Link:             written under a hidden name, given a second name, the first removed;
//   OverPlaceholder:  an empty file made exclusively under the name first, the file
//                     written under a hidden name, then renamed over that empty one while
//                     it is still the job's. No half-written file ever stands under a name.
// A file that replaces an older one always takes its name by the rename that replaces.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host_files.h"

namespace brondex {

// How a file written under a hidden name takes a name where nothing stands.
enum class FreeNaming : uint8_t { Unknown, Rename, Link, OverPlaceholder };

// What a folder's probe found out; Unknown until it is asked.
enum class Answer : uint8_t { Unknown, Yes, No };
struct PlacingWay {
  FreeNaming naming = FreeNaming::Unknown;
  Answer unnamed = Answer::Unknown;  // unnamed files that can be linked in
};

// Finds out how hidden files of folder take free names, unless way knows already: a hidden
// file renamed to a second hidden name replacing nothing, then given a third name, then
// both removed. Only a refusal that says the file system lacks the call moves the folder
// down a way; any other failure is the error that making a file there would get.
HostResult host_learn_naming(int folder, PlacingWay& way);
// Finds out whether folder takes unnamed files that can be linked in, unless way knows:
// one made, linked under a hidden name, the name removed.
HostResult host_learn_unnamed(int folder, PlacingWay& way);

// The empty file that holds a name for a file written under a hidden name, on the
// OverPlaceholder way. Open until the file takes its place, so that its identity stays
// the same on every file system, FUSE ones included.
struct Placeholder {
  int handle = -1;
  uint64_t device = 0;
  uint64_t inode = 0;
  int leftover = -1;  // its slot in the table of files every end removes
};
// Makes the placeholder of name in folder exclusively (Error::FileAlreadyExists when
// anything stands there), noted as a file every end removes while it is still the job's.
HostResult host_make_placeholder(int folder, const std::string& name, Placeholder& placeholder);
// Takes the placeholder away where name still leads to it, and closes it; raises nothing.
void host_drop_placeholder(int folder, const std::string& name, Placeholder& placeholder);

// A new file beside name in folder that is to take that name where nothing stands: a
// hidden file (host_make_hidden), and on the OverPlaceholder way the placeholder of name
// first, taken away again when the hidden file cannot be made.
HostResult host_make_for_free_name(int folder, const std::string& name, HostAccess access,
                                   FreeNaming naming, std::string& temporary, int& leftover,
                                   Placeholder& placeholder);
// Gives the file under hidden in folder the name `name` where nothing stands, by the
// folder's way: Error::FileAlreadyExists when anything other than the job's own
// placeholder stands there by then. The hidden name is gone afterwards on success.
HostResult host_give_free_name(int folder, const std::string& hidden, const std::string& name,
                               FreeNaming naming, Placeholder& placeholder);

// The joined file, new, for reading and writing, that no name reaches until
// host_name_unnamed gives it one: an unnamed file where the folder's way has them, else a
// hidden name of its own, ".name.XXXXXX" in temporary (empty for an unnamed file), and on
// the OverPlaceholder way the placeholder of name first. A hidden name is refused
// (Error::PathFileAccessError) in a folder whose names cannot be removed (folder_info).
// Value is the handle.
HostResult host_make_unnamed(int folder, const HostFileInfo& folder_info, const PlacingWay& way,
                             const std::string& name, std::string& temporary, int& leftover,
                             Placeholder& placeholder);
// Gives that file, open as handle, the name in folder, replacing nothing:
// Error::FileAlreadyExists when anything else stands under it by then. A hidden name is
// gone afterwards (temporary then empty).
HostResult host_name_unnamed(int handle, int folder, const PlacingWay& way, std::string& temporary,
                             const std::string& name, Placeholder& placeholder);

}  // namespace brondex
