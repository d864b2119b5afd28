#include "engine/small_pieces.h"

#include <algorithm>
#include <new>
#include <string>

#include "engine/durable_steps.h"
#include "engine/job_plan.h"
#include "engine/piece_names.h"

namespace brondex {

namespace {

// The block's memory is taken only as it is filled: a short source touches little of it.
std::unique_ptr<uint8_t[]> new_block(int64_t bytes, ErrorSite where) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<std::size_t>(bytes)]);
  if (!block) raise_error(Error::OutOfMemory, where);
  return block;
}

}  // namespace

bool splits_in_small_pieces(int source_channel, int64_t source_length, int32_t piece_size,
                            ErrorSite where) {
  if (piece_size < 1 || piece_size > kLargestSmallPiece) return false;
  return channel_run_is_data(source_channel, source_length, where);
}

void write_small_pieces(const SmallSplit& how, std::string_view source,
                        const std::vector<FoundAs>& found, int32_t piece_size,
                        int64_t source_length) {
  // Whole pieces to a block, so that no piece is cut from two reads.
  const int64_t block_bytes = std::max<int64_t>(1, kSmallPieceBlock / piece_size) * piece_size;
  std::unique_ptr<uint8_t[]> block = new_block(block_bytes, how.copy);
  int64_t read_to = 0;  // the source's bytes read so far
  int64_t filled = 0;   // the bytes in the block
  int64_t offset = 0;   // the next piece's place in the block
  for (std::size_t k = 0; k < found.size(); ++k) {
    if (offset == filled) {
      int64_t want = std::min(block_bytes, source_length - read_to);
      int64_t got = read_bytes_at(how.source_channel, read_to + 1, block.get(), want, how.copy);
      // A source that shrank since its length was taken gives no piece of zero bytes.
      if (got < want) raise_error(Error::InputPastEndOfFile, how.shrank);
      read_to += got;
      filled = got;
      offset = 0;
    }
    const int64_t length = std::min<int64_t>(piece_size, filled - offset);
    std::string name = piece_name(source, static_cast<int64_t>(k) + 1, how.name);
    open_held_file(kPiecesFolder, name, found[k], how.piece_channel, OpenMode::Binary,
                   FileUse::Create, how.open);
    write_bytes_at(how.piece_channel, 1, block.get() + offset, length, how.copy);
    small_piece_finished(how.piece_channel, how.sync);
    place_new_file(how.piece_channel, how.close);
    offset += length;
  }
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
