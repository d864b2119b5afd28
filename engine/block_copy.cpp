#include "engine/block_copy.h"

#include <algorithm>
#include <memory>

#include "services/channels.h"

namespace brondex {

namespace {

constexpr int64_t kCompareBlock = 1024 * 1024;

// How many bytes from a_position and b_position stand in a hole of both files (equal zero
// bytes that need not be read), at most length.
int64_t common_hole(int a, int64_t a_position, int b, int64_t b_position, int64_t length) {
  if (data_end_at(a, a_position) > a_position || data_end_at(b, b_position) > b_position) return 0;
  int64_t a_data = data_start_at(a, a_position);
  int64_t b_data = data_start_at(b, b_position);
  int64_t a_hole = a_data == kNoData ? length : a_data - a_position;
  int64_t b_hole = b_data == kNoData ? length : b_data - b_position;
  return std::min({a_hole, b_hole, length});
}

}  // namespace

void copy_exactly(int from, int64_t from_position, int to, int64_t to_position, int64_t length,
                  const Caller& where) {
  copy_run_at(from, from_position, to, to_position, length, where);
}

int64_t equal_prefix(int a, int64_t a_position, int b, int64_t b_position, int64_t length,
                     const Caller& where) {
  ServiceCall call(where);
  int64_t block = std::min(length, kCompareBlock);
  auto a_bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(block));
  auto b_bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<std::size_t>(block));
  int64_t equal = 0;
  while (equal < length) {
    int64_t skip = common_hole(a, a_position + equal, b, b_position + equal, length - equal);
    if (skip > 0) {
      equal += skip;
      continue;
    }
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
