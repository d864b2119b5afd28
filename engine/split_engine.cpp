#include "engine/split_engine.h"

#include <algorithm>
#include <string>

#include "engine/block_copy.h"
#include "engine/job_plan.h"
#include "engine/piece_names.h"
#include "services/channels.h"
#include "services/console.h"

namespace brondex {

namespace {

constexpr int kSourceChannel = 1;
constexpr int kPieceChannel = 2;
constexpr int64_t kMostPieces = 32767;  // the count a manifest can carry back to a join

int64_t piece_count(int64_t length, int64_t size) {
  return length / size + (length % size != 0 ? 1 : 0);
}

// What the source and the size alone refuse; the names are the plan's to check.
int64_t checked_piece_count(std::string_view source, int64_t length, int32_t size) {
  if (size < 1) raise_error(Error::IllegalFunctionCall);
  if (length == 0)
    raise_error(Error::InputPastEndOfFile);  // nothing to cut: no piece could ever end
  int64_t count = piece_count(length, size);
  if (count > kMostPieces) raise_error(Error::Overflow);
  if (source.find('"') != std::string_view::npos)
    raise_error(Error::BadFileName);  // the manifest can't hold it
  return count;
}

// Piece `number` ends exactly at its last byte, even where an older, longer file of its
// name stood.
void write_piece(std::string_view source, FoundAs found, int64_t number, int64_t source_position,
                 int64_t length) {
  FileLook older = open_held_file(kPiecesFolder, piece_name(source, number), found, kPieceChannel,
                                  OpenMode::Binary, FileUse::Write);
  copy_exactly(kSourceChannel, source_position + 1, kPieceChannel, 1, length);
  if (older.size > length) truncate_channel(kPieceChannel, length);
  close_channels({kPieceChannel});
}

}  // namespace

void run_split(std::string_view source_name, int32_t piece_size, const Caller&) {
  refuse_missing_file(source_name, kSourceChannel);  // the Binary open would create it
  open_channel(source_name, kSourceChannel, kDefaultRecordLength, OpenMode::Binary);
  int64_t source_length = channel_length(kSourceChannel);
  print_line("No status bar, it goes twice as fast without it");
  refresh_screen();            // seen while the copy runs, however long it takes
  piece_name(source_name, 1);  // a name too short for the naming rule fails here
  int64_t count = checked_piece_count(source_name, source_length, piece_size);
  // Everything that would make the split lose or misplace data is refused here, before
  // the first piece is written: the source is then left as it is and no file is changed.
  SplitPlan plan = plan_split(source_name, count, channel_identity(kSourceChannel));
  put_manifest_out_of_force(source_name, plan);

  // Every piece is full but the last; a piece that fills up on the source's last byte is
  // the last, so no empty piece is made.
  int64_t source_position = 0;
  for (int64_t number = 1; number <= count; ++number) {
    int64_t length = std::min<int64_t>(piece_size, source_length - source_position);
    write_piece(source_name, plan.pieces[static_cast<std::size_t>(number - 1)], number,
                source_position, length);
    source_position += length;
  }
  close_channels({kSourceChannel});
  // Only now, with every piece complete and closed, is the manifest written again.
  open_held_file(kPiecesFolder, manifest_name(source_name), plan.manifest.found, kManifestChannel,
                 OpenMode::Output, FileUse::Write);
  write_manifest(source_name, count);
  release_folder(kPiecesFolder);
  print_line("Finished!!");
}

}  // namespace brondex
