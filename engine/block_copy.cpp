#include "engine/block_copy.h"

#include <algorithm>
#include <memory>

#include "services/channels.h"

namespace brondex {

namespace {

constexpr int64_t kZeroBlock = 64 * 1024;
constexpr int64_t kCompareBlock = 1024 * 1024;
constexpr int64_t kPage = 4096;
constexpr int64_t kBufferBlock = 128 * 1024;  // small enough to stay in the processor's cache

void write_zero_bytes(int to, int64_t position, int64_t length) {
  static const uint8_t zeros[kZeroBlock] = {};
  while (length > 0) {
    int64_t step = std::min(length, kZeroBlock);
    write_bytes_at(to, position, zeros, step);
    position += step;
    length -= step;
  }
}

// A read past the source's end leaves zero bytes in the block, so the block is written
// whole either way.
void copy_through_buffer(int from, int64_t from_position, int to, int64_t to_position,
                         int64_t length) {
  alignas(kPage) static uint8_t block[kBufferBlock];
  while (length > 0) {
    int64_t step = std::min(length, kBufferBlock);
    read_bytes_at(from, from_position, block, step);
    write_bytes_at(to, to_position, block, step);
    from_position += step;
    to_position += step;
    length -= step;
  }
}

}  // namespace

void copy_exactly(int from, int64_t from_position, int to, int64_t to_position, int64_t length,
                  const Caller& where) {
  ServiceCall call(where);
  // The kernel's copy is the fastest where both runs start at the same place in a page
  // (pieces of a whole number of pages); otherwise every page it writes is put together
  // from two, and copying through a small buffer is faster.
  if ((from_position - to_position) % kPage != 0) {
    copy_through_buffer(from, from_position, to, to_position, length);
    return;
  }
  while (length > 0) {
    int64_t moved = copy_bytes_at(from, from_position, to, to_position, length);
    if (moved == 0) {
      write_zero_bytes(to, to_position, length);
      return;
    }
    from_position += moved;
    to_position += moved;
    length -= moved;
  }
}

int64_t equal_prefix(int a, int64_t a_position, int b, int64_t b_position, int64_t length,
                     const Caller& where) {
  ServiceCall call(where);
  int64_t block = std::min(length, kCompareBlock);
  auto a_bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(block));
  auto b_bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(block));
  int64_t equal = 0;
  while (equal < length) {
    int64_t step = std::min(length - equal, block);
    read_bytes_at(a, a_position + equal, a_bytes.get(), step);
    read_bytes_at(b, b_position + equal, b_bytes.get(), step);
    auto end = a_bytes.get() + step;
    auto differs = std::mismatch(a_bytes.get(), end, b_bytes.get()).first;
    equal += differs - a_bytes.get();
    if (differs != end) break;
  }
  return equal;
}

}  // namespace brondex
