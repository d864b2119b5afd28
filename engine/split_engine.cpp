#include "engine/split_engine.h"

#include <algorithm>
#include <cstdint>
#include <memory>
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

// Copy slot 0 uses the split's own channels; every other slot has a piece channel and a
// channel of its own on the source (engine/parallel_pieces.h).
constexpr int piece_channel(int slot) {
  return slot == 0 ? kPieceChannel : 10 + slot;
}
constexpr int source_channel(int slot) {
  return slot == 0 ? kSourceChannel : 20 + slot;
}

// The block that small pieces are cut from: whole pieces of the source, read with one call.
struct SourceBlock {
  std::unique_ptr<uint8_t[]> bytes;
  int64_t size = 0;  // a whole number of pieces
  int64_t at = 0;    // the source's place of its first byte (0-based)
  int64_t fill = 0;  // the bytes read into it
};

// Reads the block that holds the source's byte `position` (0-based) where the block does
// not hold it yet. A source that shrank since its length was taken gives no piece of zero
// bytes: it ends the split before the piece it shorts is made.
void read_block_for(SourceBlock& block, int64_t position, int64_t source_length) {
  if (position < block.at + block.fill) return;
  const int64_t want = std::min(block.size, source_length - position);
  const int64_t got =
      read_bytes_at(kSourceChannel, position + 1, block.bytes.get(), want, at(Site::PieceCopy));
  if (got < want) raise_error(Error::InputPastEndOfFile, at(Site::SourceShrank));
  block.at = position;
  block.fill = got;
}

// Writes every piece of the plan, copies at a time (engine/parallel_pieces.h). A piece
// written alone is made under its name where that name is free, and a failing one stays
// there short, with no manifest in force over it. Pieces copied several at once are each
// written under a temporary name and take their names in the order of the numbers. After
// a piece that replaces an older one is copied, the source is checked not to have shrunk,
// so no older piece is replaced by a short one. From blocks: small pieces, one at a time,
// are cut from blocks of the source read once each, one write a piece, with no write-back
// of their own (engine/durable_steps.h).
void write_pieces(const JobNames& names, const SplitPlan& plan, int32_t piece_size,
                  int64_t source_length, int copies, bool from_blocks) {
  auto found = [&](int64_t number) { return plan.pieces[static_cast<std::size_t>(number - 1)]; };
  auto position = [&](int64_t number) { return (number - 1) * static_cast<int64_t>(piece_size); };
  auto length = [&](int64_t number) {
    return std::min<int64_t>(piece_size, source_length - position(number));
  };
  SourceBlock block;
  if (from_blocks) {
    block.size = small_piece_block(piece_size);
    block.bytes = new_block(block.size, at(Site::PieceCopy));
  }
  PieceSteps steps;
  steps.open = [&](int64_t number, int slot, bool alone) {
    if (from_blocks) read_block_for(block, position(number), source_length);
    std::string name = piece_name(names, number, at(Site::PieceName));
    open_held_file(names.folder, name, found(number), piece_channel(slot), OpenMode::Binary,
                   alone ? FileUse::Create : FileUse::Replace, at(Site::PieceOpen));
    if (slot > 0) share_channel(kSourceChannel, source_channel(slot), at(Site::SourceOpen));
  };
  steps.copy = [&](int64_t number, int slot) {
    const int piece = piece_channel(slot);
    if (from_blocks) {
      write_bytes_at(piece, 1, block.bytes.get() + (position(number) - block.at), length(number),
                     at(Site::PieceCopy));
      small_piece_finished(piece, at(Site::PieceSync));
      return;
    }
    copy_run_at(source_channel(slot), position(number) + 1, piece, 1, length(number),
                at(Site::PieceCopy));
    if (found(number) != FoundAs::Absent) {
      refuse_shrunk_source(position(number) + length(number), source_channel(slot));
    }
    // Its write-back starts before its close, so the device works while the next piece is
    // copied.
    piece_finished(piece, at(Site::PieceSync));
  };
  steps.place = [&](int64_t, int slot) {
    place_new_file(piece_channel(slot), at(Site::PieceClose));
    if (slot > 0) close_channels({source_channel(slot)}, at(Site::SourceClose));
  };
  steps.discard = [&](int slot) {
    discard_new_file(piece_channel(slot));
    if (slot > 0) close_channels({source_channel(slot)});  // a shared channel: no host call
  };
  run_pieces(static_cast<int64_t>(plan.pieces.size()), copies, steps);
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
  // A name too short for the rule fails here.
  const JobNames names = job_names(source_name, at(Site::ShortName));
  int64_t count = checked_piece_count(source_name, source_length, piece_size);
  refuse_cut_names(names, count, at(Site::Plan));
  // One job at a time on these pieces, from before anything is looked at.
  lock_pieces(names.folder, piece_name(names, 1), true, at(Site::Lock));
  // Everything that would make the split lose or misplace data is refused here, before
  // the first piece is written: the source is then left as it is and no file is changed.
  SplitPlan plan = plan_split(names, count, channel_identity(kSourceChannel), at(Site::Plan));
  // How the folder's file system lets a new file take a free name, asked before any file is
  // written; where only an empty file of the job's can hold a name, pieces go one at a time.
  const bool one_at_a_time = new_files_one_at_a_time(names.folder, at(Site::PlacingWay));
  // The older manifest is out of force on the device before any older piece is replaced.
  // The empty one that takes a free name then is the split's own, which its manifest replaces.
  FoundAs manifest_found = plan.manifest.found;
  if (put_manifest_out_of_force(names, plan, at(Site::OlderManifest))) {
    names_durable(names.folder, at(Site::OlderManifestSync));
    if (manifest_found == FoundAs::Absent) manifest_found = FoundAs::AsTyped;
  }

  // Every piece is full but the last; a piece that fills up on the source's last byte is
  // the last, so no empty piece is made.
  const int copies =
      one_at_a_time ? 1
                    : copies_for(piece_size, count, held_folder_device(names.folder), kSplitCopies);
  const bool from_blocks = copies == 1 && splits_in_small_pieces(kSourceChannel, source_length,
                                                                 piece_size, at(Site::PieceCopy));
  write_pieces(names, plan, piece_size, source_length, copies, from_blocks);
  refuse_shrunk_source(source_length);
  close_channels({kSourceChannel}, at(Site::SourceClose));
  // Only now, with every piece complete and in place on the device, does the manifest
  // take its name: its bytes on the device before, its name after.
  pieces_durable(names.folder, at(Site::PiecesSync));
  open_held_file(names.folder, manifest_name(names, at(Site::ManifestName)), manifest_found,
                 kManifestChannel, OpenMode::Output, FileUse::Replace, at(Site::ManifestOpen));
  write_manifest(names, count);
  place_new_file(kManifestChannel, at(Site::ManifestPlace));
  names_durable(names.folder, at(Site::ManifestNameSync), [&] { withdraw_manifest(names, plan); });
  release_folder(names.folder);
  print_line("Finished!!");
}

}  // namespace brondex
