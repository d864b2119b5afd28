#include "engine/join_engine.h"

#include <algorithm>
#include <optional>
#include <string>

#include "engine/block_copy.h"
#include "engine/job_plan.h"
#include "services/channels.h"
#include "services/console.h"

namespace brondex {

namespace {

constexpr int kJoinedChannel = 1;
constexpr int kPieceChannel = 2;

// The joined file as opened: the bytes it holds, which must all be the joined data's
// first ones, and why it cannot be written (None when it can).
struct JoinedFile {
  int64_t kept = 0;
  Error write_refusal = Error::None;
  std::optional<FileIdentity> identity;
};

// The joined file is made, kept or extended, never cut or overwritten: one that holds more
// than the joined data is refused before anything is written (58), and one that cannot be
// written must hold the joined data already, to the last byte.
JoinedFile open_joined_file(std::string_view name, const FileLook& joined, int64_t length) {
  FileLook opened = open_held_file(kJoinedFolder, name, joined.found, kJoinedChannel,
                                   OpenMode::Binary, FileUse::Update);
  if (opened.write_refusal != Error::None && opened.size != length)
    raise_error(opened.write_refusal);
  if (opened.size > length) raise_error(Error::FileAlreadyExists);
  return {opened.size, opened.write_refusal, channel_identity(kJoinedChannel)};
}

// Appends one piece at output position `written`, checked on the channel it is read
// from. The bytes the joined file holds already are compared, never written: the first
// that differs refuses the join (58) before any byte is written, since every byte the
// file holds comes before the first one written.
int64_t append_piece(const Manifest& manifest, FoundAs found, int64_t number, int64_t written,
                     const JoinedFile& joined) {
  FileLook piece = open_held_file(kPiecesFolder, piece_name(manifest.name, number), found,
                                  kPieceChannel, OpenMode::Binary, FileUse::Read);
  refuse_piece(piece, joined.identity);
  int64_t length = piece.size;
  int64_t kept = std::clamp<int64_t>(joined.kept - written, 0, length);
  if (kept > 0 && equal_prefix(kPieceChannel, 1, kJoinedChannel, written + 1, kept) < kept) {
    raise_error(joined.write_refusal != Error::None ? joined.write_refusal
                                                    : Error::FileAlreadyExists);
  }
  if (kept < length) {
    if (joined.write_refusal != Error::None) raise_error(joined.write_refusal);
    copy_exactly(kPieceChannel, kept + 1, kJoinedChannel, written + kept + 1, length - kept);
  }
  close_channels({kPieceChannel});
  return length;
}

}  // namespace

void run_join(const Manifest& manifest, const Caller&) {
  // A name the rules or the device table refuse, and a joined name that is no file of its
  // folder, fail before anything else, as the joined file's opening would.
  FileLook joined = look_up_joined_file(manifest.name);
  print_line("No status bar, it goes twice as fast without it");
  refresh_screen();              // seen while the copy runs, however long it takes
  piece_name(manifest.name, 1);  // a name too short for the naming rule fails here
  JoinPlan plan = plan_join(manifest, joined);

  // A joined file that is missing is made only now, with every piece checked.
  JoinedFile out = open_joined_file(manifest.name, joined, plan.length);
  int64_t written = 0;
  for (int64_t number = 1; number <= manifest.count; ++number) {
    written += append_piece(manifest, plan.pieces[static_cast<std::size_t>(number - 1)], number,
                            written, out);
  }
  if (written < out.kept)
    raise_error(
        Error::FileAlreadyExists);  // pieces that shrank since the plan: still nothing written
  close_channels({kJoinedChannel});
  release_folder(kPiecesFolder);
  release_folder(kJoinedFolder);
  print_line("Joined, now enjoy!");
}

}  // namespace brondex
