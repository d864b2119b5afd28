// The engines' fast copy between two Binary channels: the kernel's copy and the copy
// through memory give the same bytes, each where it wins and after every transfer that is
// cut short or refused, a long run crosses many kernel calls, a device is read and
// written where it stands, and a whole run copied keeps the source's holes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/fault_host.h"
#include "tests/support/folder_test.h"

namespace brondex::test {
namespace {

using ChannelCopyTest = FolderTest;

// A directory on another file system (memory), where the kernel may refuse to copy.
class OtherFileSystemDir {
 public:
  OtherFileSystemDir() {
    std::string pattern = "/dev/shm/bcXXXXXX";  // a name that the 8 + 3 cut keeps
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~OtherFileSystemDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(ChannelCopyTest, EveryWayOfCopyingGivesTheSameBytes) {
  const std::string source = pattern_bytes(3 * 1024 * 1024 + 123, 7);
  put("source.bin", source);
  OtherFileSystemDir other;
  std::vector<std::string> targets = {"same.bin"};
  if (!other.path().empty()) targets.push_back(other.path() + "/other.bin");
  for (const std::string& target : targets) {
    open_channel("source.bin", 1, OpenMode::Binary);
    open_channel(target, 2, OpenMode::Binary);
    copy_run_at(1, 1, 2, 1, static_cast<int64_t>(source.size()));
    // A second copy at other places, into what the first one wrote.
    copy_run_at(1, 1001, 2, 2001, 500000);
    close_all_channels();
    std::string expected = source;
    expected.replace(2000, 500000, source, 1000, 500000);
    EXPECT_TRUE(read_file(target.starts_with('/') ? target : path(target)) == expected) << target;
  }
}

constexpr int64_t kMiB = 1 << 20;

// A sparse file: the runs of data given, holes between them, and a hole at the end.
void make_sparse(const std::string& file, int64_t size,
                 std::initializer_list<std::pair<int64_t, int64_t>> data) {
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  unsigned seed = 1;
  for (auto [at, length] : data) {
    std::string bytes = pattern_bytes(static_cast<std::size_t>(length), seed++);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  }
  close(fd);
}

int64_t allocated(const std::string& file) {
  struct stat st {};
  return stat(file.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

// Runs at every kind of place (whole, from a hole, from inside data at an odd place, past
// the source's end), into a new target and over an older one full of other bytes, on this
// file system and on one in memory (where the kernel copies at any offset).
TEST_F(ChannelCopyTest, AWholeRunKeepsTheSourcesHolesAndZeroesAnOlderTargetThere) {
  const int64_t size = 3 * kMiB + 100;
  struct Case {
    int64_t from, to, length;
  } cases[] = {
      {1, 1, size},
      {1, 6, size},
      {4097, 1, 2 * kMiB},
      {kMiB + 101, 4097, 2 * kMiB},
      {3 * kMiB + 51, 3, 200},  // data, then the source's end
      {2 * kMiB, 1, 5000},      // a hole only
      {size + 10, 1, 3000},     // nothing but the source's end
  };
  OtherFileSystemDir memory;
  std::vector<std::string> dirs = {""};  // "": the test's own folder
  if (!memory.path().empty()) dirs.push_back(memory.path() + "/");
  for (const std::string& dir : dirs) {
    auto host = [&](const char* name) { return dir.empty() ? path(name) : dir + name; };
    make_sparse(host("sparse.bin"), size, {{0, 4096}, {kMiB, 8192}, {3 * kMiB, 100}});
    const std::string source = read_file(host("sparse.bin"));
    for (bool older : {false, true}) {
      for (const Case& c : cases) {
        const std::string before = older ? std::string(4 * kMiB, '\xAA') : "";
        write_file(host("copy.bin"), before);
        open_channel(dir + "sparse.bin", 1, OpenMode::Binary);
        open_channel(dir + "copy.bin", 2, OpenMode::Binary);
        copy_run_at(1, c.from, 2, c.to, c.length);
        close_all_channels();

        std::string expected = before;
        auto to = static_cast<std::size_t>(c.to - 1);
        auto length = static_cast<std::size_t>(c.length);
        if (expected.size() < to + length) expected.resize(to + length, '\0');
        std::string run =
            c.from - 1 < size ? source.substr(static_cast<std::size_t>(c.from - 1)) : "";
        run.resize(length, '\0');
        expected.replace(to, length, run);
        std::string what = dir + " from " + std::to_string(c.from) + " to " + std::to_string(c.to) +
                           (older ? " over an older file" : "");
        EXPECT_TRUE(read_file(host("copy.bin")) == expected) << what;
        if (!older) {
          EXPECT_LT(allocated(host("copy.bin")), 256 * 1024) << what;
        }
      }
    }
  }
}

// The way a run took, from the calls on the target that moved its bytes.
enum class Way : uint8_t { Kernel, Memory, KernelThenMemory };

const char* way_name(Way way) {
  if (way == Way::Kernel) return "the kernel's copy";
  if (way == Way::Memory) return "the copy through memory";
  return "the kernel's copy, then the copy through memory";
}

Way way_taken(const FaultHost& faults) {
  bool kernel = false;
  bool memory = false;
  for (const RecordedCall& call : faults.calls) {
    bool moved = call.answer == 0 || call.answer == kShortTransfer;
    if (call.file != "copy.bin" || !moved) continue;
    if (call.kind == HostCallKind::CopyRange) kernel = true;
    if (call.kind == HostCallKind::Write) memory = true;
  }
  if (kernel && memory) return Way::KernelThenMemory;
  return kernel ? Way::Kernel : Way::Memory;
}

// The bytes asked of the target's first kernel copy ("... at <offset>, <n> bytes to ..."),
// 0 when there was none.
int64_t first_kernel_length(const FaultHost& faults) {
  for (const RecordedCall& call : faults.calls) {
    if (call.file != "copy.bin" || call.kind != HostCallKind::CopyRange) continue;
    std::size_t comma = call.arguments.find(", ");
    return std::stoll(call.arguments.substr(comma + 2));
  }
  return 0;
}

// Each way a run can take gives the same bytes as the others, and each is taken where it
// wins: the kernel's copy where both runs stand at the same place in a page or both files
// lie in memory, the copy through memory elsewhere (a join's piece at an odd place, a
// split's piece cut from the middle of a page) and wherever the kernel will not copy. The
// source has a hole between two runs of data, which stays a hole whichever way is taken.
TEST_F(ChannelCopyTest, EachWayARunTakesGivesTheSameBytes) {
  const int64_t size = 5 * kMiB + 123;
  make_sparse(path("sparse.bin"), size, {{0, kMiB + 300}, {4 * kMiB, kMiB + 123}});
  const std::string source = get("sparse.bin");
  const HostCallKind kCopy = HostCallKind::CopyRange;
  const HostCallKind kWrite = HostCallKind::Write;
  const int64_t kOdd = 1000001;  // a place in the middle of a page
  const int64_t kRest = size - 1000000;
  const Fault kNone{};
  auto fail = [](const char* file, int number, int failure, HostCallKind kind) {
    return Fault{file, number, failure, kind};
  };
  struct Case {
    const char* what;
    int64_t from, to, length;
    bool in_memory;  // the host says both files lie in memory
    int64_t block;   // the file system's block size, as the host tells it
    Fault fault;     // a call that fails, counted among the calls of its kind on its file
    Way way;
    int64_t first_kernel;  // the bytes of the first kernel copy; -1: more than a block; 0: any
  } cases[] = {
      {"a join's piece at an odd place", 1, kOdd, size, false, 4096, kNone, Way::Memory, 0},
      {"a split's piece from an odd place", kOdd, 1, kRest, false, 4096, kNone, Way::Memory, 0},
      {"the same place in a page", 1, 4097, size, false, 4096, kNone, Way::Kernel, -1},
      {"an odd place, files in memory", kOdd, 1, kRest, true, 4096, kNone, Way::Memory, 0},
      {"the same place in a page, files in memory", 1, 4097, size, true, 4096, kNone, Way::Memory,
       0},
      // The first copy ends at the block's end; every later one starts on a boundary.
      {"inside a block, the same place in it", 101, 8293, size - 100, false, 8192, kNone,
       Way::Kernel, 8092},
      {"the same place in a page, not a block", 101, 4197, size - 100, false, 8192, kNone,
       Way::Kernel, -1},
      {"the kernel refuses", 1, 1, size, false, 4096, fail("copy.bin", 1, EXDEV, kCopy),
       Way::Memory, 0},
      {"the kernel refuses later", 1, 1, size, false, 4096, fail("copy.bin", 2, EOPNOTSUPP, kCopy),
       Way::KernelThenMemory, 0},
      {"the kernel copies nothing", 1, 1, size, false, 4096,
       fail("copy.bin", 1, kNothingMoved, kCopy), Way::Memory, 0},
      {"a kernel copy cut short", 1, 1, size, false, 4096,
       fail("copy.bin", 1, kShortTransfer, kCopy), Way::Kernel, 0},
      {"a kernel copy interrupted", 1, 1, size, false, 4096, fail("copy.bin", 1, EINTR, kCopy),
       Way::Kernel, 0},
      {"a write cut short", 1, kOdd, size, false, 4096, fail("copy.bin", 1, kShortTransfer, kWrite),
       Way::Memory, 0},
      {"a write interrupted", 1, kOdd, size, false, 4096, fail("copy.bin", 2, EINTR, kWrite),
       Way::Memory, 0},
      {"a read cut short", kOdd, 1, kRest, false, 4096,
       fail("sparse.bin", 1, kShortTransfer, HostCallKind::Read), Way::Memory, 0},
  };
  for (const Case& c : cases) {
    write_file(path("copy.bin"), "");
    FaultHost faults;
    faults.fault = c.fault;
    faults.in_memory_answer = c.in_memory;
    faults.block_size_answer = c.block;
    {
      InstalledFileHost installed(faults);
      open_channel("sparse.bin", 1, OpenMode::Binary);
      open_channel("copy.bin", 2, OpenMode::Binary);
      copy_run_at(1, c.from, 2, c.to, c.length);
      close_all_channels();
    }
    std::string expected(static_cast<std::size_t>(c.to - 1), '\0');
    expected +=
        source.substr(static_cast<std::size_t>(c.from - 1), static_cast<std::size_t>(c.length));
    EXPECT_TRUE(get("copy.bin") == expected) << c.what;
    EXPECT_EQ(c.fault.failure == 0, !faults.fault_met) << c.what << ": the failure was not met";
    EXPECT_STREQ(way_name(way_taken(faults)), way_name(c.way)) << c.what;
    if (c.first_kernel > 0) {
      EXPECT_EQ(first_kernel_length(faults), c.first_kernel) << c.what;
    } else if (c.first_kernel < 0) {
      EXPECT_GT(first_kernel_length(faults), c.block) << c.what;
    }
    EXPECT_LT(allocated(path("copy.bin")), 3 * kMiB) << c.what << ": the hole was filled";
  }
}

TEST_F(ChannelCopyTest, ARunWithoutHolesIsTheSameCopiedAtAnyPlace) {
  const std::string source = pattern_bytes(3 * kMiB + 123, 9);
  OtherFileSystemDir memory;
  std::vector<std::string> dirs = {""};  // "": the test's own folder
  if (!memory.path().empty()) dirs.push_back(memory.path() + "/");
  for (const std::string& dir : dirs) {
    auto host = [&](const char* name) { return dir.empty() ? path(name) : dir + name; };
    write_file(host("source.bin"), source);
    for (int64_t to : {int64_t{1}, int64_t{7}, int64_t{4097}, int64_t{4096 + 577}}) {
      write_file(host("copy.bin"), "");
      open_channel(dir + "source.bin", 1, OpenMode::Binary);
      open_channel(dir + "copy.bin", 2, OpenMode::Binary);
      copy_run_at(1, 1, 2, to, static_cast<int64_t>(source.size()));
      close_all_channels();
      std::string copy = read_file(host("copy.bin"));
      auto gap = static_cast<std::size_t>(to - 1);
      EXPECT_TRUE(copy.substr(gap) == source) << dir << " at " << to;
      EXPECT_EQ(copy.substr(0, gap), std::string(gap, '\0')) << dir << " at " << to;
    }
  }
}

TEST_F(ChannelCopyTest, ADeviceIsCopiedThroughMemory) {
  const std::string data = pattern_bytes(40000, 3);  // fits a pipe's buffer
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  int writer = open(path("pipe").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  open_channel("pipe", 1, OpenMode::Binary);
  ASSERT_EQ(write(writer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(writer);
  open_channel("copy.bin", 2, OpenMode::Binary);
  copy_run_at(1, 1, 2, 1, static_cast<int64_t>(data.size()));
  close_all_channels();
  EXPECT_TRUE(get("copy.bin") == data);

  put("source.bin", data);
  open_channel("source.bin", 1, OpenMode::Binary);
  open_channel("/dev/null", 2, OpenMode::Binary);
  copy_run_at(1, 1, 2, 1, 40000);
  EXPECT_EQ(channel_length(2), 40000);
  open_channel("\\dev\\zero", 3, OpenMode::Binary);
  open_channel("zeros.bin", 4, OpenMode::Binary);
  copy_run_at(3, 1, 4, 1, 3000);
  EXPECT_EQ(channel_length(4), 3000);
}

// The kernel copies at most 16 MiB a call: a longer run takes several, and the marks at
// their seams arrive where they stood.
TEST_F(ChannelCopyTest, ALongRunIsCopiedWholeAcrossManyKernelCalls) {
  constexpr int64_t kLength = 40 << 20;
  const std::string marks = pattern_bytes(4096, 11);
  write_file(path("source.bin"), "");
  std::filesystem::resize_file(path("source.bin"), kLength);
  open_channel("source.bin", 1, OpenMode::Binary);
  for (int64_t at : {int64_t{1}, int64_t{16 << 20}, int64_t{(16 << 20) + 1}, kLength - 4095}) {
    write_bytes_at(1, at, bytes_of(marks), 4096);
  }
  open_channel("copy.bin", 2, OpenMode::Binary);
  copy_run_at(1, 1, 2, 1, kLength);
  close_all_channels();
  EXPECT_TRUE(get("copy.bin") == get("source.bin"));
}

TEST_F(ChannelCopyTest, ACopyWithinOneFileWorksEvenWhenThePartsOverlap) {
  put("self.bin", "abcdefghij");
  open_channel("self.bin", 1, OpenMode::Binary);
  copy_run_at(1, 1, 1, 11, 10);
  copy_run_at(1, 1, 1, 3, 4);
  close_all_channels();
  EXPECT_EQ(get("self.bin"), "ababcdghijabcdefghij");
}

TEST_F(ChannelCopyTest, BothChannelsMustBeBinary) {
  put("in.txt", "text");
  open_channel("in.txt", 1, OpenMode::Input);
  open_channel("b.bin", 2, OpenMode::Binary);
  open_channel("out.txt", 3, OpenMode::Output);
  EXPECT_EQ(error_of([] { copy_run_at(1, 1, 2, 1, 4); }), 54);
  EXPECT_EQ(error_of([] { copy_run_at(2, 1, 3, 1, 4); }), 54);
  EXPECT_EQ(error_of([] { copy_run_at(2, 1, 9, 1, 4); }), 52);
  EXPECT_EQ(error_of([] { copy_run_at(2, 0, 3, 1, 4); }), 63);
}

}  // namespace
}  // namespace brondex::test
