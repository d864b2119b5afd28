#include "engine/join_engine.h"

#include <algorithm>
#include <string>

#include "engine/block_copy.h"
#include "engine/piece_checks.h"
#include "services/channels.h"
#include "services/console.h"

namespace brondex {

namespace {

constexpr int kJoinedChannel = 1;
constexpr int kPieceChannel = 2;

int64_t open_piece(std::string_view name, int64_t number) {
  open_channel(piece_name(name, number), kPieceChannel, kDefaultRecordLength, OpenMode::Binary);
  return channel_length(kPieceChannel);
}

// An existing joined file that cannot be opened (a folder, access refused) fails before
// the opening message, as its opening would. A missing one is made only once the pieces
// are checked, so that a join that cannot be done whole leaves no file behind.
void refuse_unopenable_joined_file(std::string_view name) {
  if (!file_identity(name)) return;
  open_channel(name, kJoinedChannel, kDefaultRecordLength, OpenMode::Binary);
  close_channels({kJoinedChannel});
}

// Every piece from 1 to the count must be there and hold at least one byte before the
// joined file is touched: a missing piece is reported, not created, and nothing is
// written for a manifest that cannot be joined whole.
void check_pieces(const Manifest& manifest) {
  if (manifest.count <= 0) raise_error(52);
  refuse_cut_names(manifest.name, manifest.count);
  // A joined file that is not there yet cannot be one of the pieces, which all are.
  bool joined_exists = file_exists(manifest.name);
  for (int64_t number = 1; number <= manifest.count; ++number) {
    std::string piece = piece_name(manifest.name, number);
    refuse_missing_file(piece, kPieceChannel);
    // The join would write into what it reads.
    if (joined_exists) refuse_same_file(manifest.name, piece);
    int64_t length = open_piece(manifest.name, number);
    close_channels({kPieceChannel});
    if (length == 0) raise_error(62);
  }
}

// Appends one piece at output position `written`. Bytes that the joined file already
// holds at their places (a join over the intact source) are left alone; writing starts at
// the first byte that differs, and from then on everything is written.
int64_t append_piece(const Manifest& manifest, int64_t number, int64_t written,
                     int64_t& unchanged_until) {
  int64_t length = open_piece(manifest.name, number);
  int64_t same = 0;
  if (written < unchanged_until) {
    int64_t overlap = std::min(length, unchanged_until - written);
    same = equal_prefix(kPieceChannel, 1, kJoinedChannel, written + 1, overlap);
    if (same < overlap) unchanged_until = written + same;
  }
  copy_exactly(kPieceChannel, same + 1, kJoinedChannel, written + same + 1, length - same);
  close_channels({kPieceChannel});
  return length;
}

}  // namespace

void run_join(const Manifest& manifest, const Caller&) {
  normalise_file_name(manifest.name);  // a name the rules refuse fails before anything else
  refuse_unopenable_joined_file(manifest.name);
  print_line("No status bar, it goes twice as fast without it");
  refresh_screen();              // seen while the copy runs, however long it takes
  piece_name(manifest.name, 1);  // a name too short for the naming rule fails here
  check_pieces(manifest);

  open_channel(manifest.name, kJoinedChannel, kDefaultRecordLength, OpenMode::Binary);
  int64_t unchanged_until = channel_length(kJoinedChannel);
  int64_t written = 0;
  for (int64_t number = 1; number <= manifest.count; ++number) {
    written += append_piece(manifest, number, written, unchanged_until);
  }
  // The joined file ends at the last piece's last byte, even where a longer file stood.
  if (channel_length(kJoinedChannel) != written) truncate_channel(kJoinedChannel, written);
  close_channels({kJoinedChannel});
  print_line("Joined, now enjoy!");
}

}  // namespace brondex
