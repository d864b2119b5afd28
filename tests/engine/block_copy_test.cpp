/*
 * Checks copying and comparing byte runs between two open channels, on real files in the fixture's
 * fresh directory. Each case writes its files, opens them as channels 1 and 2, makes the call and
 * compares the result. Positions count from 1.
 */
#include "engine/block_copy.h"

#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"

namespace brondex::test {
namespace {

class BlockCopy : public EngineTest {
 protected:
  void open_both(std::string_view from, std::string_view to) {
    open_channel(from, 1, kDefaultRecordLength, OpenMode::Binary);
    open_channel(to, 2, kDefaultRecordLength, OpenMode::Binary);
  }
};

TEST_F(BlockCopy, CopiesExactlyTheRunAskedForAndZeroFillsWhereTheSourceEnds) {
  const std::string source = "0123456789";
  struct Case {
    int64_t from, to, length;
    // Cases with zero bytes give a length or a count, since a plain literal would end at its first
    // NUL.
    std::string expected;
  } cases[] = {
      {1, 1, 10, "0123456789"},
      {4, 1, 3, "345"},
      {1, 3, 2, "..01"},
      {8, 1, 6, std::string("789\0\0\0", 6)},  // the source says it is longer than it is
      {11, 1, 3, std::string(3, '\0')},
      {1, 1, 0, ""},
      // Runs at the same place in a page, which the kernel copies.
      {1, 4097, 12,
       std::string("..") + std::string(4094, '\0') + "0123456789" + std::string(2, '\0')},
      {11, 11, 3, std::string("..") + std::string(11, '\0')},
  };
  for (const Case& c : cases) {
    put("from.bin", source);
    // The two dots show which old bytes survive: a copy to 11 keeps them, and zeros fill 3 to 10
    // before the run.
    put("to.bin", "..");
    open_both("from.bin", "to.bin");
    copy_exactly(1, c.from, 2, c.to, c.length);
    close_channels({});
    // An empty expectation means the target keeps its dots, as a copy of length 0 must not
    // truncate it.
    std::string expected = c.expected.empty() ? ".." : c.expected;
    EXPECT_EQ(get("to.bin"), expected) << c.from << " " << c.to << " " << c.length;
  }
}

TEST_F(BlockCopy, EqualPrefixCountsTheBytesBeforeTheFirstDifference) {
  constexpr int64_t MiB = 1024 * 1024;
  const std::string base = pattern_bytes(3 * MiB, 4);
  struct Case {
    const char* what;
    // Counted from 0, so it equals the expected prefix whenever it lies within the length.
    int64_t flip;  // index of the changed byte, -1 for none
    int64_t length;
    int64_t expected;
  } cases[] = {
      {"identical", -1, 3 * MiB, 3 * MiB},
      {"first byte", 0, 3 * MiB, 0},
      {"last byte", 3 * MiB - 1, 3 * MiB, 3 * MiB - 1},
      {"just after a block", MiB, 3 * MiB, MiB},
      {"just before a block", MiB - 1, 3 * MiB, MiB - 1},
      {"beyond the length asked", 100, 100, 100},
      {"nothing asked", 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::string other = base;
    // Flipping one bit guarantees a different byte, whatever the pattern holds there.
    if (c.flip >= 0) other[static_cast<std::size_t>(c.flip)] ^= 0x20;
    put("a.bin", base);
    put("b.bin", other);
    open_both("a.bin", "b.bin");
    EXPECT_EQ(equal_prefix(1, 1, 2, 1, c.length), c.expected) << c.what;
    close_channels({});
  }
}

TEST_F(BlockCopy, EqualPrefixComparesAtTheGivenPositions) {
  put("a.bin", "xxabcdef");
  put("b.bin", "abcdXf");
  open_both("a.bin", "b.bin");
  // "abcdef" against "abcdXf": four bytes match before e meets X.
  EXPECT_EQ(equal_prefix(1, 3, 2, 1, 6), 4);
  // The last byte of both files, f at 8 and at 6.
  EXPECT_EQ(equal_prefix(1, 8, 2, 6, 1), 1);
}

}  // namespace
}  // namespace brondex::test
