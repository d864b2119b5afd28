// The plan of a split or a join, made once before its first byte is written: the folder of
// the pieces is held open, the name of every piece and of the manifest (or of the joined
// file) is looked up once, and whatever would make the job lose data, or write where it
// must not, is refused then, with nothing written, made or changed. The engines then open
// each file as the plan found it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/piece_names.h"
#include "services/channels/channels.h"
#include "services/errors.h"

namespace brondex {

// Error::FileNotFound (or the channel layer's error for the name, e.g. Error::PathNotFound or
// Error::BadFileName) when the name names no file; nothing is created. Channel `number` is used for
// the probe and is free again afterwards.
void refuse_missing_file(std::string_view name, int number, ErrorSite where = {});

// Error::BadFileName when the name of piece `count` (the longest of pieces 1 to count) or
// the manifest's name would not reach the file system as built.
void refuse_cut_names(const JobNames& names, int64_t count, ErrorSite where = {});

struct SplitPlan {
  std::vector<FoundAs> pieces;  // how the name of piece k was found, at k - 1
  FileLook manifest;
};

// The plan of a split of `names.typed` into `count` pieces, in its folder (held by the split
// already, with the lock of the pieces); the pieces' names are checked against one listing
// of the folder, and only those it may hold are looked up. Every
// output (the pieces, the manifest) must be missing or a regular file of its folder that
// can be written and replaced. Refused: names the 8 + 3 cut would shorten, and a link of
// any kind (Error::BadFileName); a directory, FIFO, socket or device (Error::PathFileAccessError);
// a file that cannot be written, append-only or immutable ones included
// (Error::PathFileAccessError, or Error::PermissionDenied on a read-only medium); an older file in
// a sticky folder that neither it nor the folder is ours (Error::PathFileAccessError); two outputs
// that are one file, or one that is the source (Error::BadFileName); a folder that cannot take new
// files (Error::PathFileAccessError, Error::PermissionDenied) or whose names cannot be removed or
// renamed (Error::PathFileAccessError: append-only, immutable); a file under the manifest's name
// that is neither empty nor a manifest (Error::FileAlreadyExists).
SplitPlan plan_split(const JobNames& names, int64_t count,
                     std::optional<FileIdentity> source_identity, ErrorSite where = {});

// Puts an older manifest of the split's name out of force, an empty file taking its name,
// so that a split that fails from here on leaves no manifest that joins half-replaced
// pieces (an empty one is "Input past end of file" at a join). A missing or empty one is
// left as it is: false, nothing changed.
bool put_manifest_out_of_force(const JobNames& names, const SplitPlan& plan, ErrorSite where = {});
// Puts the manifest the split has just placed out of force again, as above: a split that
// fails after it took its name leaves none in force.
void withdraw_manifest(const JobNames& names, const SplitPlan& plan, ErrorSite where = {});

// What stands under the joined file's name, with kJoinedFolder held. A device name gets
// the device table's error, a link Error::BadFileName, and a directory, FIFO, socket or
// device Error::PathFileAccessError.
FileLook look_up_joined_file(std::string_view name, ErrorSite where = {});

struct JoinPlan {
  std::vector<FoundAs> pieces;  // how the name of piece k was found, at k - 1
  int64_t length = 0;           // the bytes of all pieces
};

// The plan of the join of manifest, whose pieces are named by names: a count below 1 is
// Error::BadFileNameOrNumber, names the 8 + 3 cut would shorten Error::BadFileName; then the
// pieces' folder is held and each piece from 1 to the count checked as refuse_piece says; last, for
// a joined file to make, a folder that cannot take new files (Error::PathFileAccessError, or
// Error::PermissionDenied on a read-only medium).
JoinPlan plan_join(const Manifest& manifest, const JobNames& names, const FileLook& joined,
                   ErrorSite where = {});

// The files that no piece of a join may be: the joined file (or the file being made) and
// the manifest.
struct PieceChecks {
  std::optional<FileIdentity> joined;
  std::optional<FileIdentity> manifest;
};

// Refuses a piece a join cannot read whole: a missing one is Error::FileNotFound, a
// directory Error::PathFileAccessError, the joined file itself or the manifest
// Error::BadFileName, one this process may not read the error its opening would get, and
// an empty one Error::InputPastEndOfFile (its copy could never end).
void refuse_piece(const FileLook& piece, const PieceChecks& checks, ErrorSite where = {});

}  // namespace brondex
