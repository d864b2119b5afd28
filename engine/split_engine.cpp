#include "engine/split_engine.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/durable_steps.h"
#include "engine/job_plan.h"
#include "engine/parallel_pieces.h"
#include "engine/piece_names.h"
#include "engine/small_pieces.h"
#include "services/channels/channels.h"
#include "services/console/console.h"
#include "services/errors.h"

namespace brondex {

namespace {

constexpr int kSourceChannel = 1;
constexpr int kPieceChannel = 2;
constexpr int64_t kMostPieces = 32767;  // the count a manifest can carry back to a join

// This module's code block and its call sites: the address a failure reports.
#define SPLIT_SITES(X)       \
  X(SizeBelowOne, 0x01)      \
  X(EmptySource, 0x02)       \
  X(TooManyPieces, 0x03)     \
  X(QuoteInName, 0x04)       \
  X(PieceName, 0x05)         \
  X(PieceOpen, 0x06)         \
  X(PieceCopy, 0x07)         \
  X(PieceClose, 0x09)        \
  X(SourceMissing, 0x0A)     \
  X(SourceOpen, 0x0B)        \
  X(SourceLength, 0x0C)      \
  X(ShortName, 0x0D)         \
  X(Plan, 0x0E)              \
  X(OlderManifest, 0x0F)     \
  X(SourceClose, 0x10)       \
  X(ManifestName, 0x11)      \
  X(ManifestOpen, 0x12)      \
  X(Lock, 0x13)              \
  X(SourceShrank, 0x14)      \
  X(ManifestPlace, 0x15)     \
  X(OlderManifestSync, 0x16) \
  X(PieceSync, 0x17)         \
  X(PiecesSync, 0x18)        \
  X(ManifestNameSync, 0x19)  \
  X(PlacingWay, 0x1A)
BRONDEX_SITES(0x0004, SPLIT_SITES)
#undef SPLIT_SITES

int64_t piece_count(int64_t length, int64_t size) {
  return length / size + (length % size != 0 ? 1 : 0);
}

// What the source and the size alone refuse; the names are the plan's to check.
int64_t checked_piece_count(std::string_view source, int64_t length, int32_t size) {
  if (size < 1) raise_error(Error::IllegalFunctionCall, at(Site::SizeBelowOne));
  // Nothing to cut: no piece could ever end.
  if (length == 0) raise_error(Error::InputPastEndOfFile, at(Site::EmptySource));
  int64_t count = piece_count(length, size);
  if (count > kMostPieces) raise_error(Error::Overflow, at(Site::TooManyPieces));
  // The manifest could not hold the name.
  if (source.find('"') != std::string_view::npos) {
    raise_error(Error::BadFileName, at(Site::QuoteInName));
  }
  return count;
}

// A source that ends before its planned length (it shrank during the split) gives no
// piece of zero bytes in an older one's place, and no manifest: the split ends there.
void refuse_shrunk_source(int64_t copied, int source = kSourceChannel) {
  if (channel_length(source, at(Site::SourceLength)) < copied) {
    raise_error(Error::InputPastEndOfFile, at(Site::SourceShrank));
  }
}

// Piece `number` copied from the source open on channel `source` into the new file open
// on channel `piece`, and its write-back started.
void copy_piece(FoundAs found, int source, int64_t source_position, int piece, int64_t length) {
  copy_run_at(source, source_position + 1, piece, 1, length, at(Site::PieceCopy));
  if (found != FoundAs::Absent) refuse_shrunk_source(source_position + length, source);
  piece_finished(piece, at(Site::PieceSync));
}

// Piece `number` is a new file, complete before it takes its name; one that replaces an
// older piece is checked against the source first.
void write_piece(std::string_view source, FoundAs found, int64_t number, int64_t source_position,
                 int64_t length) {
  std::string name = piece_name(source, number, at(Site::PieceName));
  open_held_file(kPiecesFolder, name, found, kPieceChannel, OpenMode::Binary, FileUse::Create,
                 at(Site::PieceOpen));
  copy_piece(found, kSourceChannel, source_position, kPieceChannel, length);
  place_new_file(kPieceChannel, at(Site::PieceClose));
}

// Several pieces at once (engine/parallel_pieces.h): each copy slot has a piece channel and
// a channel of its own on the source. Every piece is written under a temporary name and
// takes its name in the order of the numbers: a name that was free at the look-up only
// where nothing stands by then.
constexpr int piece_channel(int slot) {
  return slot == 0 ? kPieceChannel : 10 + slot;
}
constexpr int source_channel(int slot) {
  return slot == 0 ? kSourceChannel : 20 + slot;
}

void write_pieces_at_once(std::string_view source, const SplitPlan& plan, int64_t count,
                          int32_t piece_size, int64_t source_length, int copies) {
  auto found = [&](int64_t number) { return plan.pieces[static_cast<std::size_t>(number - 1)]; };
  auto position = [&](int64_t number) { return (number - 1) * static_cast<int64_t>(piece_size); };
  PieceSteps steps;
  steps.open = [&](int64_t number, int slot) {
    std::string name = piece_name(source, number, at(Site::PieceName));
    open_held_file(kPiecesFolder, name, found(number), piece_channel(slot), OpenMode::Binary,
                   FileUse::Replace, at(Site::PieceOpen));
    if (slot > 0) share_channel(kSourceChannel, source_channel(slot), at(Site::SourceOpen));
  };
  steps.copy = [&](int64_t number, int slot) {
    int64_t length = std::min<int64_t>(piece_size, source_length - position(number));
    copy_piece(found(number), source_channel(slot), position(number), piece_channel(slot), length);
  };
  steps.place = [&](int64_t, int slot) {
    place_new_file(piece_channel(slot), at(Site::PieceClose));
    if (slot > 0) close_channels({source_channel(slot)}, at(Site::SourceClose));
  };
  steps.discard = [&](int slot) {
    discard_new_file(piece_channel(slot));
    if (slot > 0) close_channels({source_channel(slot)});  // a shared channel: no host call
  };
  // After a lack of room, one copy at a time: a piece whose name is free is made under it,
  // and a failing one stays there short, as the split of one copy leaves it.
  steps.alone = [&](int64_t number) {
    int64_t length = std::min<int64_t>(piece_size, source_length - position(number));
    write_piece(source, found(number), number, position(number), length);
  };
  run_pieces(count, copies, steps);
}

// The source is only read: opened in its held folder without creating anything, so a
// source removed since the look-up is "File not found".
void open_source(std::string_view source_name) {
  // A device or a name the rules refuse gets the channel layer's error for it.
  refuse_missing_file(source_name, kSourceChannel, at(Site::SourceMissing));
  hold_folder(kPiecesFolder, source_name, at(Site::SourceOpen));
  FileLook source = look_up_file(kPiecesFolder, source_name, FileUse::Read, at(Site::SourceOpen));
  if (source.kind == FileKind::Absent) raise_error(Error::FileNotFound, at(Site::SourceMissing));
  open_held_file(kPiecesFolder, source_name, source.found, kSourceChannel, OpenMode::Binary,
                 FileUse::Read, at(Site::SourceOpen));
}

}  // namespace

void run_split(std::string_view source_name, int32_t piece_size) {
  open_source(source_name);
  refuse_endless_input(kSourceChannel, at(Site::SourceOpen));
  int64_t source_length = channel_length(kSourceChannel, at(Site::SourceLength));
  print_line("No status bar, it goes twice as fast without it");
  refresh_screen();  // seen while the copy runs, however long it takes
  piece_name(source_name, 1, at(Site::ShortName));  // a name too short for the rule fails here
  int64_t count = checked_piece_count(source_name, source_length, piece_size);
  refuse_cut_names(source_name, count, at(Site::Plan));
  // One job at a time on these pieces, from before anything is looked at.
  lock_pieces(kPiecesFolder, piece_name(source_name, 1), true, at(Site::Lock));
  // Everything that would make the split lose or misplace data is refused here, before
  // the first piece is written: the source is then left as it is and no file is changed.
  SplitPlan plan = plan_split(source_name, count, channel_identity(kSourceChannel), at(Site::Plan));
  // How the folder's file system lets a new file take a free name, asked before any file is
  // written; where only an empty file of the job's can hold a name, pieces go one at a time.
  const bool one_at_a_time = new_files_one_at_a_time(kPiecesFolder, at(Site::PlacingWay));
  // The older manifest is out of force on the device before any older piece is replaced.
  // The empty one that takes a free name then is the split's own, which its manifest replaces.
  FoundAs manifest_found = plan.manifest.found;
  if (put_manifest_out_of_force(source_name, plan, at(Site::OlderManifest))) {
    names_durable(kPiecesFolder, at(Site::OlderManifestSync));
    if (manifest_found == FoundAs::Absent) manifest_found = FoundAs::AsTyped;
  }

  // Every piece is full but the last; a piece that fills up on the source's last byte is
  // the last, so no empty piece is made.
  int copies = one_at_a_time
                   ? 1
                   : copies_for(piece_size, count, held_folder_device(kPiecesFolder), kSplitCopies);
  if (copies > 1) {
    write_pieces_at_once(source_name, plan, count, piece_size, source_length, copies);
  } else if (splits_in_small_pieces(kSourceChannel, source_length, piece_size,
                                    at(Site::PieceCopy))) {
    const SmallSplit how{kSourceChannel,      kPieceChannel,       at(Site::PieceName),
                         at(Site::PieceOpen), at(Site::PieceCopy), at(Site::SourceShrank),
                         at(Site::PieceSync), at(Site::PieceClose)};
    write_small_pieces(how, source_name, plan.pieces, piece_size, source_length);
  } else {
    int64_t source_position = 0;
    for (int64_t number = 1; number <= count; ++number) {
      int64_t length = std::min<int64_t>(piece_size, source_length - source_position);
      write_piece(source_name, plan.pieces[static_cast<std::size_t>(number - 1)], number,
                  source_position, length);
      source_position += length;
    }
  }
  refuse_shrunk_source(source_length);
  close_channels({kSourceChannel}, at(Site::SourceClose));
  // Only now, with every piece complete and in place on the device, does the manifest
  // take its name: its bytes on the device before, its name after.
  pieces_durable(kPiecesFolder, at(Site::PiecesSync));
  open_held_file(kPiecesFolder, manifest_name(source_name, at(Site::ManifestName)), manifest_found,
                 kManifestChannel, OpenMode::Output, FileUse::Replace, at(Site::ManifestOpen));
  write_manifest(source_name, count);
  place_new_file(kManifestChannel, at(Site::ManifestPlace));
  names_durable(kPiecesFolder, at(Site::ManifestNameSync),
                [&] { withdraw_manifest(source_name, plan); });
  release_folder(kPiecesFolder);
  print_line("Finished!!");
}

}  // namespace brondex
