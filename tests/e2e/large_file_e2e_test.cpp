// The real program on a source of more than 4 GiB: split into pieces of 2,000,000,000
// bytes and joined back after the source has been moved away, with marks at the places
// where a 32-bit count or position would turn over. The source is all holes but for the
// marks, and the pieces and the joined file keep them; on a file system without holes it
// writes about 8.6 GB and is skipped where the temporary folder has no room for that.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/support/run_brondex.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

constexpr int64_t kPiece = 2'000'000'000;
constexpr int64_t kLength = (int64_t{1} << 32) + 4099;
constexpr int64_t kRoomNeeded =
    2 * kLength + (int64_t{512} << 20);  // the pieces and the joined file

// Places next to which a count or a position of 31 or 32 bits turns over, the pieces'
// edges, and the ends.
constexpr int64_t kMarks[] = {0,
                              kPiece - 1,
                              kPiece,
                              (int64_t{1} << 31) - 1,
                              int64_t{1} << 31,
                              (int64_t{1} << 32) - 1,
                              int64_t{1} << 32,
                              2 * kPiece - 1,
                              2 * kPiece,
                              kLength - 1};

// The byte marked at a place (never 0, so that it differs from a hole).
char mark(int64_t at) {
  return static_cast<char>(1 + (at * 31 + (at >> 32) * 7) % 255);
}

int64_t room_in(const std::string& dir) {
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return 0;
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

// A sparse file of kLength bytes, zero but for the marks.
void make_source(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kLength), 0);
  for (int64_t at : kMarks) {
    char byte = mark(at);
    ASSERT_EQ(pwrite(fd, &byte, 1, at), 1);
  }
  close(fd);
}

char byte_at(const std::string& path, int64_t at) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char byte = 0;
  if (fd < 0 || pread(fd, &byte, 1, at) != 1)
    ADD_FAILURE() << "cannot read " << path << " at " << at;
  if (fd >= 0) close(fd);
  return byte;
}

// Whether two files hold the same bytes, compared a block at a time.
bool same_content(const std::string& a, const std::string& b) {
  if (std::filesystem::file_size(a) != std::filesystem::file_size(b)) return false;
  int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC);
  int fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  constexpr std::size_t kBlock = 8 << 20;
  std::vector<char> ba(kBlock), bb(kBlock);
  bool same = fa >= 0 && fb >= 0;
  for (off_t at = 0; same;) {
    ssize_t na = pread(fa, ba.data(), kBlock, at);
    ssize_t nb = pread(fb, bb.data(), kBlock, at);
    if (na != nb || na < 0) same = false;
    if (na <= 0) break;
    same = same && std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) == 0;
    at += na;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

int64_t allocated(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

TEST(LargeFile, ASourceBeyond4GiBIsSplitInThreeAndJoinedBackWhole) {
  TempDir dir;
  if (room_in(dir.path()) < kRoomNeeded) {
    GTEST_SKIP() << "this test writes " << kRoomNeeded / 1'000'000 << " MB into " << dir.path()
                 << ", which has only " << room_in(dir.path()) / 1'000'000
                 << " MB free (set TMPDIR to a folder with more room)";
  }
  make_source(dir.file("data.bin"));

  RunOptions options;
  options.cwd = dir.path();
  options.deadline_ms = 240'000;
  options.typed = "1data.bin\r" + std::to_string(kPiece) + "\r";
  RunResult split = run_program(options);
  ASSERT_EQ(split.status, std::optional<int>(0)) << split.describe();
  ASSERT_TRUE(split.out.ends_with("Finished!!\r\n")) << split.describe();
  const int64_t sizes[] = {kPiece, kPiece, kLength - 2 * kPiece};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(static_cast<int64_t>(
                  std::filesystem::file_size(dir.file("data.00" + std::to_string(k + 1)))),
              sizes[k]);
  }
  EXPECT_FALSE(path_exists(dir.file("data.004")));
  EXPECT_EQ(read_file(dir.file("data.ini")), "\"data.bin\"\r\n3\r\n");
  for (int64_t at : kMarks) {
    std::string piece = dir.file("data.00" + std::to_string(at / kPiece + 1));
    EXPECT_EQ(byte_at(piece, at % kPiece), mark(at)) << "source byte " << at;
  }
  // The source's holes stay holes (where its own file system keeps them).
  const bool sparse = allocated(dir.file("data.bin")) < (int64_t{1} << 20);
  for (int k = 1; k <= 3 && sparse; ++k) {
    EXPECT_LT(allocated(dir.file("data.00" + std::to_string(k))), int64_t{1} << 20) << k;
  }

  std::filesystem::create_directory(dir.file("kept"));
  std::filesystem::rename(dir.file("data.bin"), dir.file("kept/data.bin"));
  options.typed = "2data.ini\r";
  RunResult join = run_program(options);
  ASSERT_EQ(join.status, std::optional<int>(0)) << join.describe();
  EXPECT_TRUE(join.out.ends_with("Joined, now enjoy!\r\n")) << join.describe();
  EXPECT_TRUE(same_content(dir.file("data.bin"), dir.file("kept/data.bin")));
  if (sparse) {
    EXPECT_LT(allocated(dir.file("data.bin")), int64_t{1} << 20);
  }
}

}  // namespace
}  // namespace brondex::test
