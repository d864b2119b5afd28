// A whole run moved or compared between two Binary channels, as the engines ask for it:
// exactly the length asked for, whichever way it is moved, zero bytes past the source's
// end, holes seen as zero bytes.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/fault_host.h"
#include "tests/support/folder_test.h"

namespace brondex::test {
namespace {

class ChannelRuns : public FolderTest {
 protected:
  void open_both(std::string_view from, std::string_view to) {
    open_channel(from, 1, OpenMode::Binary);
    open_channel(to, 2, OpenMode::Binary);
  }
};

TEST_F(ChannelRuns, CopiesExactlyTheRunAskedForAndZeroFillsWhereTheSourceEnds) {
  const std::string source = "0123456789";
  struct Case {
    int64_t from, to, length;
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
  // Each way of moving a run: as the place chooses on a disk, through memory at any place
  // (as between files in memory), and through memory after the kernel refused.
  struct Way {
    const char* what;
    bool in_memory;
    Fault fault;
  } ways[] = {
      {"chosen by place", false, {}},
      {"through memory anywhere", true, {}},
      {"the kernel refusing", false, {"to.bin", 1, EXDEV, HostCallKind::CopyRange}},
  };
  for (const Way& way : ways) {
    for (const Case& c : cases) {
      put("from.bin", source);
      put("to.bin", "..");
      FaultHost faults;
      faults.in_memory_answer = way.in_memory;
      faults.fault = way.fault;
      {
        InstalledFileHost installed(faults);
        open_both("from.bin", "to.bin");
        copy_run_at(1, c.from, 2, c.to, c.length);
        close_channels({});
      }
      std::string expected = c.expected.empty() ? ".." : c.expected;
      EXPECT_EQ(get("to.bin"), expected)
          << way.what << ": " << c.from << " " << c.to << " " << c.length;
    }
  }
}

TEST_F(ChannelRuns, EqualRunCountsTheBytesBeforeTheFirstDifference) {
  constexpr int64_t MiB = 1024 * 1024;
  const std::string base = pattern_bytes(3 * MiB, 4);
  struct Case {
    const char* what;
    int64_t flip;  // index of the changed byte, -1 for none
    int64_t length;
    int64_t expected;
  } cases[] = {
      {"identical", -1, 3 * MiB, 3 * MiB},
      {"first byte", 0, 3 * MiB, 0},
      {"last byte", 3 * MiB - 1, 3 * MiB, 3 * MiB - 1},
      {"just after a block", MiB, 3 * MiB, MiB},
      {"just before a block", MiB - 1, 3 * MiB, MiB - 1},
      {"just after half a block", MiB / 2, 3 * MiB, MiB / 2},
      {"just before half a block", MiB / 2 - 1, 3 * MiB, MiB / 2 - 1},
      {"beyond the length asked", 100, 100, 100},
      {"nothing asked", 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::string other = base;
    if (c.flip >= 0) other[static_cast<std::size_t>(c.flip)] ^= 0x20;
    put("a.bin", base);
    put("b.bin", other);
    open_both("a.bin", "b.bin");
    EXPECT_EQ(equal_run_at(1, 1, 2, 1, c.length), c.expected) << c.what;
    close_channels({});
  }
}

TEST_F(ChannelRuns, EqualRunComparesAtTheGivenPositions) {
  put("a.bin", "xxabcdef");
  put("b.bin", "abcdXf");
  open_both("a.bin", "b.bin");
  EXPECT_EQ(equal_run_at(1, 3, 2, 1, 6), 4);
  EXPECT_EQ(equal_run_at(1, 8, 2, 6, 1), 1);
}

// A file of size bytes, zero but for the bytes given, which stand in runs of data with
// holes between them.
void make_sparse(const std::string& file, int64_t size,
                 std::initializer_list<std::pair<int64_t, std::string_view>> data) {
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  for (auto [at, bytes] : data) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  }
  close(fd);
}

// Holes are equal zero bytes whatever stands opposite them: another hole, zero bytes
// written out, data, or the other file's end.
TEST_F(ChannelRuns, EqualRunSeesHolesAsZeroBytes) {
  constexpr int64_t MiB = 1024 * 1024;
  make_sparse(path("a.bin"), 8 * MiB, {{0, "head"}, {5 * MiB, "middle"}});
  const std::string a = get("a.bin");
  struct Case {
    const char* what;
    int64_t b_size;
    std::initializer_list<std::pair<int64_t, std::string_view>> b_data;
    int64_t a_position, b_position, length, expected;
  } cases[] = {
      {"the same holes", 8 * MiB, {{0, "head"}, {5 * MiB, "middle"}}, 1, 1, 8 * MiB, 8 * MiB},
      {"a byte in a hole", 8 * MiB, {{0, "head"}, {3 * MiB + 7, "x"}}, 1, 1, 8 * MiB, 3 * MiB + 7},
      {"data differs after holes",
       8 * MiB,
       {{0, "head"}, {5 * MiB, "midd!e"}},
       1,
       1,
       8 * MiB,
       5 * MiB + 4},
      {"holes at other places",
       8 * MiB,
       {{0, "head"}, {MiB, std::string_view("\0\0", 2)}, {5 * MiB, "middle"}},
       1,
       1,
       8 * MiB,
       8 * MiB},
      {"the other file ends in the hole", 2 * MiB, {{0, "head"}}, 1, 1, 4 * MiB, 4 * MiB},
      {"shifted", 4 * MiB, {{MiB - 2, "head"}}, 1, MiB - 1, 3 * MiB, 3 * MiB},
  };
  for (const Case& c : cases) {
    make_sparse(path("b.bin"), c.b_size, c.b_data);
    open_both("a.bin", "b.bin");
    EXPECT_EQ(equal_run_at(1, c.a_position, 2, c.b_position, c.length), c.expected) << c.what;
    close_channels({});
  }
  EXPECT_EQ(get("a.bin"), a);  // comparing writes nothing
}

}  // namespace
}  // namespace brondex::test
