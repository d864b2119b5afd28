// Many small pieces, each moved with one transfer: a split cuts its pieces from blocks of
// the source read once each, and a join reads each piece with one call into a block that
// it writes to the joined file once full. Per piece nothing is left but its opening, its
// one transfer and its closing (and, for a piece that replaces an older one, its rename).
// Pieces with holes, and larger ones, go the one copy's way (copy_run_at).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "services/channels/channels.h"
#include "services/errors.h"

namespace brondex {

// The bytes read or written at once; a piece is small when at least four fit in a block.
inline constexpr int64_t kSmallPieceBlock = 128 << 10;
inline constexpr int64_t kLargestSmallPiece = kSmallPieceBlock / 4;

// The channels and the calling engine's sites of a small-piece split: a failure reports
// where the one copy's would.
struct SmallSplit {
  int source_channel = 0;
  int piece_channel = 0;
  ErrorSite name, open, copy, shrank, sync, close;
};

// Whether a split of the source open on channel into pieces of piece_size is cut from
// blocks: small pieces, and a source whose length bytes hold no hole (one host call).
bool splits_in_small_pieces(int source_channel, int64_t source_length, int32_t piece_size,
                            ErrorSite where = {});

// Writes pieces 1 to found.size() of source, each found as found[k - 1] says, from blocks
// of the source, in the held folder of the pieces. A source that gives fewer bytes than
// source_length is Error::InputPastEndOfFile at how.shrank, before the piece it shorts is made.
void write_small_pieces(const SmallSplit& how, std::string_view source,
                        const std::vector<FoundAs>& found, int32_t piece_size,
                        int64_t source_length);

// The block of a join: the bytes of the pieces read so far, for the joined file from its
// 0-based place `at`.
struct JoinBlock {
  std::unique_ptr<uint8_t[]> bytes;
  int64_t fill = 0;
  int64_t at = 0;
};

// Whether a piece as its opening showed it is read into the block: small, with no hole.
bool joins_as_small_piece(const FileLook& piece);

// Reads the piece open on piece_channel, of the length its opening showed, into the
// block for the joined file's place `written` (0-based), the block written out first
// where it has no room or does not end there. A piece that ends early is
// Error::InputPastEndOfFile, and nothing stands in for its missing bytes.
void read_small_piece(JoinBlock& block, int piece_channel, int joined_channel, int64_t written,
                      int64_t length, ErrorSite where = {});

// Writes the block's bytes to the joined file open on joined_channel, and empties it.
void write_out_block(JoinBlock& block, int joined_channel, ErrorSite where = {});

}  // namespace brondex
