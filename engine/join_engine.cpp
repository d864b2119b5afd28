#include "engine/join_engine.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/durable_steps.h"
#include "engine/job_plan.h"
#include "engine/small_pieces.h"
#include "services/channels/channels.h"
#include "services/console/console.h"
#include "services/errors.h"

namespace brondex {

namespace {

constexpr int kJoinedChannel = 1;
constexpr int kPieceChannel = 2;

// This module's code block and its call sites: the address a failure reports.
#define JOIN_SITES(X)       \
  X(JoinedOpen, 0x01)       \
  X(JoinedUnwritable, 0x02) \
  X(JoinedLonger, 0x03)     \
  X(PieceName, 0x04)        \
  X(PieceOpen, 0x05)        \
  X(PieceCheck, 0x06)       \
  X(PieceCompare, 0x07)     \
  X(PieceDiffers, 0x08)     \
  X(PieceUnwritable, 0x09)  \
  X(PieceCopy, 0x0A)        \
  X(PieceClose, 0x0B)       \
  X(JoinedLookUp, 0x0C)     \
  X(ShortName, 0x0D)        \
  X(Plan, 0x0E)             \
  X(PiecesShrank, 0x0F)     \
  X(JoinedClose, 0x10)      \
  X(JoinedMake, 0x11)       \
  X(JoinedLinked, 0x12)     \
  X(JoinedName, 0x13)       \
  X(Lock, 0x14)             \
  X(JoinedSync, 0x15)       \
  X(JoinedNameSync, 0x16)   \
  X(ManifestReplaced, 0x17) \
  X(JoinedWatch, 0x1A)      \
  X(JoinedChanged, 0x1B)
BRONDEX_SITES(0x0005, JOIN_SITES)
#undef JOIN_SITES

// The joined file as opened: the bytes it holds, which must all be the joined data's
// first ones, why it cannot be written (None when it can), and whether it is made by the
// join (no name reaches it until it is complete).
struct JoinedFile {
  int64_t kept = 0;
  Error write_refusal = Error::None;
  PieceChecks checks;  // what no piece may be: this file, the manifest
  bool made = false;
};

// The joined file is made, kept or extended, never cut or overwritten. A missing one is
// made unnamed and named only when complete, so a join that fails leaves none. One that
// holds more than the joined data is refused before anything is written (Error::FileAlreadyExists);
// one that cannot be written must hold the joined data already, to the last byte; and one with
// other names is never extended (Error::FileAlreadyExists), since that would write into those
// names' file too.
JoinedFile open_joined_file(const Manifest& manifest, const FileLook& joined, int64_t length) {
  if (joined.kind == FileKind::Absent) {
    open_unnamed_file(kJoinedFolder, manifest.name, kJoinedChannel, at(Site::JoinedMake));
    return {0, Error::None, {channel_identity(kJoinedChannel), manifest.identity}, true};
  }
  FileLook opened = open_held_file(kJoinedFolder, manifest.name, joined.found, kJoinedChannel,
                                   OpenMode::Binary, FileUse::Update, at(Site::JoinedOpen));
  if (opened.write_refusal != Error::None && opened.size != length) {
    raise_error(opened.write_refusal, at(Site::JoinedUnwritable));
  }
  if (opened.size > length) raise_error(Error::FileAlreadyExists, at(Site::JoinedLonger));
  if (opened.size < length && opened.links > 1) {
    raise_error(Error::FileAlreadyExists, at(Site::JoinedLinked));
  }
  return {opened.size,
          opened.write_refusal,
          {channel_identity(kJoinedChannel), manifest.identity},
          false};
}

// Appends one piece at output position `written`, checked on the channel it is read
// from. The bytes the joined file holds already are compared, never written: the first
// that differs refuses the join (Error::FileAlreadyExists) before any byte is written, since every
// byte the file holds comes before the first one written.
int64_t append_piece(const JobNames& names, FoundAs found, int64_t number, int64_t written,
                     const JoinedFile& joined, JoinBlock& block) {
  std::string name = piece_name(names, number, at(Site::PieceName));
  // A piece that is the joined file held by the job's lease is refused unopened: opening it
  // would break that lease.
  if (!joined.made && names_watched_file(names.folder, name, found)) {
    raise_error(Error::BadFileName, at(Site::PieceCheck));
  }
  FileLook piece = open_held_file(names.folder, name, found, kPieceChannel, OpenMode::Binary,
                                  FileUse::Read, at(Site::PieceOpen));
  refuse_piece(piece, joined.checks, at(Site::PieceCheck));
  int64_t length = piece.size;
  int64_t kept = std::clamp<int64_t>(joined.kept - written, 0, length);
  if (kept > 0 && equal_run_at(kPieceChannel, 1, kJoinedChannel, written + 1, kept,
                               at(Site::PieceCompare)) < kept) {
    raise_error(
        joined.write_refusal != Error::None ? joined.write_refusal : Error::FileAlreadyExists,
        at(Site::PieceDiffers));
  }
  if (kept == 0 && joined.write_refusal == Error::None && joins_as_small_piece(piece)) {
    // Read with one call, written with the next ones in one block.
    read_small_piece(block, kPieceChannel, kJoinedChannel, written, length, at(Site::PieceCopy));
  } else if (kept < length) {
    write_out_block(block, kJoinedChannel, at(Site::PieceCopy));
    if (joined.write_refusal != Error::None) {
      raise_error(joined.write_refusal, at(Site::PieceUnwritable));
    }
    // A piece that ends before the length taken at its opening is Error::InputPastEndOfFile, with
    // nothing in place of its missing bytes.
    copy_whole_run_at(kPieceChannel, kept + 1, kJoinedChannel, written + kept + 1, length - kept,
                      at(Site::PieceCopy));
  }
  close_channels({kPieceChannel}, at(Site::PieceClose));
  return length;
}

}  // namespace

void run_join(const Manifest& manifest) {
  // A name the rules or the device table refuse, and a joined name that is no file of its
  // folder, fail before anything else, as the joined file's opening would.
  FileLook joined = look_up_joined_file(manifest.name, at(Site::JoinedLookUp));
  print_line("No status bar, it goes twice as fast without it");
  refresh_screen();  // seen while the copy runs, however long it takes
  // A name too short for the rule fails here.
  const JobNames names = job_names(manifest.name, at(Site::ShortName));
  JoinPlan plan = plan_join(manifest, names, joined, at(Site::Plan));
  // A join that writes (its file is shorter than the joined data) is the one job on the
  // pieces; a split of them that ran to its end before the lock was taken has put a new
  // manifest in place of the one read.
  auto be_the_one_job = [&] {
    lock_pieces(names.folder, piece_name(names, 1), false, at(Site::Lock));
    refuse_replaced_manifest(manifest, at(Site::ManifestReplaced));
  };
  const bool writes = joined.size < plan.length;
  if (writes) be_the_one_job();

  // A joined file that is missing is made only now, with every piece checked.
  JoinedFile out = open_joined_file(manifest, joined, plan.length);
  // One found whole but cut short since then is written to after all.
  if (!writes && out.kept < plan.length) be_the_one_job();
  // One completed in place is watched while it is written: another process that opens,
  // cuts, replaces or links it meanwhile ends the join, which never calls it joined.
  if (!out.made && out.kept < plan.length) {
    watch_completion(kJoinedFolder, manifest.name, joined.found, kJoinedChannel,
                     at(Site::JoinedWatch));
  }
  // The pieces go one at a time, in the order of the numbers. They all go into one file,
  // whose writes take turns, so copies at once gain too little to pay for their threads
  // (bench/README). A file completed in place grows from its end, so a failure leaves the
  // start of the joined data there and nothing past it.
  int64_t written = 0;
  JoinBlock block;
  for (int64_t number = 1; number <= manifest.count; ++number) {
    written += append_piece(names, plan.pieces[static_cast<std::size_t>(number - 1)], number,
                            written, out, block);
  }
  write_out_block(block, kJoinedChannel, at(Site::PieceCopy));
  // Pieces that shrank since the plan: still nothing written.
  if (written < out.kept) raise_error(Error::FileAlreadyExists, at(Site::PiecesShrank));
  // What the join wrote is on the device before the message, its bytes before its name;
  // a joined file kept as it was needs nothing. Only a complete file gets its name, and
  // only if nothing has appeared there meanwhile.
  bool wrote = written > out.kept;
  if (wrote) file_durable(kJoinedChannel, at(Site::JoinedSync));
  if (out.made) name_unnamed_file(kJoinedChannel, at(Site::JoinedName));
  // A name whose folder cannot be made durable is taken back: no joined file stands under it.
  if (wrote)
    names_durable(kJoinedFolder, at(Site::JoinedNameSync), [&] {
      if (out.made) unname_made_file(kJoinedChannel);
    });
  // The file completed in place is still the job's alone, under its name, whole.
  check_completion(kJoinedChannel, plan.length, at(Site::JoinedChanged));
  close_channels({kJoinedChannel}, at(Site::JoinedClose));
  release_folder(names.folder);
  release_folder(kJoinedFolder);
  print_line("Joined, now enjoy!");
}

}  // namespace brondex
