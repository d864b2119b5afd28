// The two conventions that tie a split to its join: the names of the piece files and of
// the manifest file, made from one typed name (its last three characters replaced), and
// the manifest file itself, two lines: the quoted name and the piece count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/channels/channels.h"
#include "services/errors.h"

namespace brondex {

inline constexpr int kManifestChannel = 3;  // the manifest file, written or read
inline constexpr int kPiecesFolder = 1;     // the folder of the pieces and of the manifest
inline constexpr int kJoinedFolder = 2;     // the folder of the joined file

struct Manifest {
  std::string name;
  int16_t count = 0;
  std::optional<FileIdentity> identity = std::nullopt;  // of the file it was read from
  std::string file_name = {};                           // that file's name as typed
};

// The names of one job's files, made once from the name typed: the folder that holds the
// pieces and the manifest, and the stem their names share (the typed name less its last
// three characters). Piece k is the stem and k (at least 3 digits), the manifest the stem
// and "ini".
struct JobNames {
  std::string typed;  // the split's source, the joined file of a join
  std::string stem;   // "sub/data." for "sub/data.bin"
  int folder = kPiecesFolder;
};
// Error::IllegalFunctionCall for a name of fewer than three characters.
JobNames job_names(std::string_view name, ErrorSite where = {});
std::string piece_name(const JobNames& names, int64_t number, ErrorSite where = {});
std::string manifest_name(const JobNames& names, ErrorSite where = {});
// The same from the typed name alone.
std::string piece_name(std::string_view name, int64_t number, ErrorSite where = {});
std::string manifest_name(std::string_view name, ErrorSite where = {});

// Writes the manifest of names.typed on channel 3, which the caller has opened for Output
// on the manifest's name (as an output of the split's plan): "\"name\"" CR LF, count CR
// LF; then waits for its bytes to reach the device and closes it.
void write_manifest(const JobNames& names, int64_t count);
// Reads the name and the count back from the file named as typed, on channel 3.
Manifest read_manifest(std::string_view file_name);
// Refuses (Error::PermissionDenied) a manifest whose file is no longer the one it was read from:
// another job on the same pieces (a split) has put a new one in its place meanwhile. Nothing is
// asked of a manifest that was not read from a file.
void refuse_replaced_manifest(const Manifest& manifest, ErrorSite where);

}  // namespace brondex
