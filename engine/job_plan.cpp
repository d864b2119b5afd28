#include "engine/job_plan.h"

#include <algorithm>
#include <string>
#include <variant>

namespace brondex {

void refuse_missing_file(std::string_view name, int number, ErrorSite where) {
  ServiceCall call(where);
  if (file_exists(name)) return;
  // An Input open creates nothing and gives the channel layer's error for this name:
  // Error::FileNotFound for a missing file, Error::PathNotFound for a missing folder, the name
  // rules' refusals.
  open_channel(name, number, OpenMode::Input);
  close_channels({number});
}

// Piece names differ only in their digits, and a longer number can only make the cut
// bite sooner, so the last piece's name stands for all of them.
void refuse_cut_names(const JobNames& names, int64_t count, ErrorSite where) {
  ServiceCall call(where);
  if (!name_kept_whole(piece_name(names, count)) || !name_kept_whole(manifest_name(names))) {
    raise_error(Error::BadFileName);
  }
}

namespace {

// The checks of a split's outputs, one at a time as they are looked up, then together.
struct OutputChecks {
  std::optional<FileIdentity> source;
  std::vector<FileIdentity> linked;  // outputs that have more than one name
};

void check_output(OutputChecks& checks, const FileLook& output) {
  switch (output.kind) {
    case FileKind::Absent:
      return;
    case FileKind::Link:  // dangling or not: writing through it reaches another file
      raise_error(Error::BadFileName);
    case FileKind::Directory:
    case FileKind::Other:
      raise_error(Error::PathFileAccessError);
    case FileKind::Regular:
      break;
  }
  if (checks.source && output.identity == *checks.source) raise_error(Error::BadFileName);
  if (output.write_refusal != Error::None) raise_error(output.write_refusal);
  if (output.replace_refusal != Error::None) raise_error(output.replace_refusal);
  // Two outputs can be one file only if it has more than one name: only those are kept.
  if (output.links > 1) checks.linked.push_back(output.identity);
}

// The longest manifest: a quoted name of 255 characters, its line end, five digits and theirs.
constexpr int64_t kLongestManifest = 1 + 255 + 1 + 2 + 5 + 2;

// Whether the file open on the manifest channel reads, by the join's own field reader, as
// a quoted name and a count of 1 to 32,767.
bool reads_as_manifest() {
  select_input_channel(kManifestChannel);
  int c = channel_read_char();
  while (c == ' ') c = channel_read_char();
  if (c == '"') channel_unread_char();
  end_input_statement();
  if (c != '"') return false;
  read_field(kManifestChannel, FieldKind::Text);
  int32_t count = std::get<int32_t>(read_field(kManifestChannel, FieldKind::Integer16));
  return count >= 1;
}

// What the field reader refuses in a file's bytes, as against a failure to read them.
bool refused_as_field(const RunTimeError& error) {
  for (Error field_error : {Error::IllegalFunctionCall, Error::Overflow, Error::TypeMismatch,
                            Error::InputPastEndOfFile}) {
    if (error.number == static_cast<uint8_t>(field_error)) return true;
  }
  return false;
}

// The manifest's name holds a manifest or nothing: any other file there (a program's
// settings.ini) is not the split's to replace, and is refused (Error::FileAlreadyExists) before
// anything is written. An empty one is what a split that stopped partway leaves.
void refuse_other_than_manifest(const JobNames& names, const std::string& name,
                                const FileLook& manifest) {
  if (manifest.kind != FileKind::Regular || manifest.size == 0) return;
  bool manifest_there = false;
  if (manifest.size <= kLongestManifest) {
    open_held_file(names.folder, name, manifest.found, kManifestChannel, OpenMode::Input,
                   FileUse::Read);
    try {
      manifest_there = reads_as_manifest();
    } catch (const RunTimeError& error) {
      // Whatever the join's field reader refuses in it (no count, a count that overflows) is
      // no manifest; a read the disk refuses is the split's failure.
      if (!refused_as_field(error)) throw;
    }
    close_channels({kManifestChannel});
  }
  if (!manifest_there) raise_error(Error::FileAlreadyExists);
}

void finish_checks(OutputChecks& checks, int folder) {
  std::sort(checks.linked.begin(), checks.linked.end());
  if (std::adjacent_find(checks.linked.begin(), checks.linked.end()) != checks.linked.end()) {
    raise_error(Error::BadFileName);
  }
  // Every split makes new files in the folder (hidden ones, renamed into place), and
  // removes or renames names there: a folder that refuses either is refused now.
  if (Error refusal = folder_write_refusal(folder); refusal != Error::None) raise_error(refusal);
  if (Error refusal = folder_rename_refusal(folder); refusal != Error::None) raise_error(refusal);
}

}  // namespace

SplitPlan plan_split(const JobNames& names, int64_t count,
                     std::optional<FileIdentity> source_identity, ErrorSite where) {
  ServiceCall call(where);
  refuse_cut_names(names, count);
  OutputChecks checks{source_identity, {}};
  SplitPlan plan;
  plan.pieces.reserve(static_cast<std::size_t>(count));
  for (int64_t number = 1; number <= count; ++number) {
    FileLook piece = look_up_new_file(names.folder, piece_name(names, number));
    check_output(checks, piece);
    plan.pieces.push_back(piece.found);
  }
  const std::string manifest = manifest_name(names);
  plan.manifest = look_up_file(names.folder, manifest, FileUse::Write);
  check_output(checks, plan.manifest);
  finish_checks(checks, names.folder);
  refuse_other_than_manifest(names, manifest, plan.manifest);
  return plan;
}

namespace {

// An empty file takes the manifest's name: nothing is written into the file there, which
// may have other names, and the name stays, so that a join of it is "Input past end of
// file".
void put_empty_manifest(const JobNames& names, FoundAs found) {
  open_held_file(names.folder, manifest_name(names), found, kManifestChannel, OpenMode::Output,
                 FileUse::Replace);
  place_new_file(kManifestChannel);
}

}  // namespace

bool put_manifest_out_of_force(const JobNames& names, const SplitPlan& plan, ErrorSite where) {
  ServiceCall call(where);
  if (plan.manifest.kind == FileKind::Regular && plan.manifest.size > 0) {
    put_empty_manifest(names, plan.manifest.found);
    return true;
  }
  // Older pieces with no manifest found: an empty one takes the free name before the first
  // of them is replaced, so that none that appears there meanwhile (or that the look-up
  // missed) stays in force over new pieces; one that is there by then is refused
  // (Error::FileAlreadyExists).
  const bool older_pieces = std::any_of(plan.pieces.begin(), plan.pieces.end(),
                                        [](FoundAs found) { return found != FoundAs::Absent; });
  if (plan.manifest.kind != FileKind::Absent || !older_pieces) return false;
  put_empty_manifest(names, FoundAs::Absent);
  return true;
}

void withdraw_manifest(const JobNames& names, const SplitPlan& plan, ErrorSite where) {
  ServiceCall call(where);
  // Placed under the spelling its look-up found, or as typed where there was none.
  put_empty_manifest(
      names, plan.manifest.found == FoundAs::Absent ? FoundAs::AsTyped : plan.manifest.found);
}

FileLook look_up_joined_file(std::string_view name, ErrorSite where) {
  ServiceCall call(where);
  hold_folder(kJoinedFolder, name);
  FileLook joined = look_up_file(kJoinedFolder, name, FileUse::Update);
  if (joined.kind == FileKind::Link) raise_error(Error::BadFileName);
  if (joined.kind == FileKind::Directory || joined.kind == FileKind::Other)
    raise_error(Error::PathFileAccessError);
  return joined;
}

void refuse_piece(const FileLook& piece, const PieceChecks& checks, ErrorSite where) {
  ServiceCall call(where);
  if (piece.kind == FileKind::Absent) raise_error(Error::FileNotFound);
  if (piece.kind == FileKind::Directory) raise_error(Error::PathFileAccessError);
  // It would write into what it reads, or join the manifest's own bytes.
  if (checks.joined && piece.identity == *checks.joined) raise_error(Error::BadFileName);
  if (checks.manifest && piece.identity == *checks.manifest) raise_error(Error::BadFileName);
  if (piece.read_refusal != Error::None) raise_error(piece.read_refusal);
  if (piece.size == 0) raise_error(Error::InputPastEndOfFile);  // a piece's copy could never end
}

// Every piece from 1 to the count must be there and hold at least one byte before the
// joined file is touched: a missing piece is reported, not created, and nothing is
// written for a manifest that cannot be joined whole.
JoinPlan plan_join(const Manifest& manifest, const JobNames& names, const FileLook& joined,
                   ErrorSite where) {
  ServiceCall call(where);
  if (manifest.count <= 0) raise_error(Error::BadFileNameOrNumber);
  refuse_cut_names(names, manifest.count);
  hold_folder(names.folder, piece_name(names, 1));
  PieceChecks checks{std::nullopt, manifest.identity};
  if (joined.kind == FileKind::Regular) checks.joined = joined.identity;
  JoinPlan plan;
  plan.pieces.reserve(static_cast<std::size_t>(manifest.count));
  for (int64_t number = 1; number <= manifest.count; ++number) {
    FileLook piece = look_up_file(names.folder, piece_name(names, number), FileUse::Read);
    refuse_piece(piece, checks);
    plan.length += piece.size;
    plan.pieces.push_back(piece.found);
  }
  // A joined file to make needs a folder that takes new files.
  if (joined.kind == FileKind::Absent) {
    if (Error refusal = folder_write_refusal(kJoinedFolder); refusal != Error::None) {
      raise_error(refusal);
    }
  }
  return plan;
}

}  // namespace brondex
