#include "engine/small_pieces.h"

#include <algorithm>
#include <new>

namespace brondex {

std::unique_ptr<uint8_t[]> new_block(int64_t bytes, ErrorSite where) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<std::size_t>(bytes)]);
  if (!block) raise_error(Error::OutOfMemory, where);
  return block;
}

bool splits_in_small_pieces(int source_channel, int64_t source_length, int32_t piece_size,
                            ErrorSite where) {
  if (piece_size < 1 || piece_size > kLargestSmallPiece) return false;
  return channel_run_is_data(source_channel, source_length, where);
}

int64_t small_piece_block(int32_t piece_size) {
  return std::max<int64_t>(1, kSmallPieceBlock / piece_size) * piece_size;
}

bool joins_as_small_piece(const FileLook& piece) {
  return piece.size <= kLargestSmallPiece && piece.allocated >= piece.size;
}

void write_out_block(JoinBlock& block, int joined_channel, ErrorSite where) {
  if (block.fill == 0) return;
  write_bytes_at(joined_channel, block.at + 1, block.bytes.get(), block.fill, where);
  block.at += block.fill;
  block.fill = 0;
}

void read_small_piece(JoinBlock& block, int piece_channel, int joined_channel, int64_t written,
                      int64_t length, ErrorSite where) {
  if (!block.bytes) block.bytes = new_block(kSmallPieceBlock, where);
  if (block.fill > 0 &&
      (block.at + block.fill != written || kSmallPieceBlock - block.fill < length))
    write_out_block(block, joined_channel, where);
  if (block.fill == 0) block.at = written;
  if (read_bytes_at(piece_channel, 1, block.bytes.get() + block.fill, length, where) < length) {
    raise_error(Error::InputPastEndOfFile, where);
  }
  block.fill += length;
}

}  // namespace brondex
