// Many small pieces, each moved with one transfer: a split cuts its pieces from blocks of
// the source read once each, and a join reads each piece with one call into a block that
// it writes to the joined file once full. Per piece nothing is left but its opening, its
// one transfer and its closing (and, for a piece that replaces an older one, its rename).
// Pieces with holes, and larger ones, go the one copy's way (copy_run_at).
#pragma once

#include <cstdint>
#include <memory>

#include "services/channels/channels.h"
#include "services/errors.h"

namespace brondex {

// The bytes read or written at once; a piece is small when at least four fit in a block.
inline constexpr int64_t kSmallPieceBlock = 128 << 10;
inline constexpr int64_t kLargestSmallPiece = kSmallPieceBlock / 4;

// Whether a split of the source open on channel into pieces of piece_size is cut from
// blocks: small pieces, and a source whose length bytes hold no hole (one host call).
bool splits_in_small_pieces(int source_channel, int64_t source_length, int32_t piece_size,
                            ErrorSite where = {});
// The bytes of a split's block: whole pieces, so that no piece is cut from two reads.
int64_t small_piece_block(int32_t piece_size);
// A block of that many bytes, Error::OutOfMemory where there is no room for it. Its memory
// is taken only as it is filled: a short source touches little of it.
std::unique_ptr<uint8_t[]> new_block(int64_t bytes, ErrorSite where = {});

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
