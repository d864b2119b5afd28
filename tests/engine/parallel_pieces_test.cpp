// Pieces copied several at a time: the count a split runs (the piece size, the processors,
// the setting), and a failure in one piece of a split that copies several at once, which
// must be reported and leave the files as a job of one copy at a time does; a join copies
// one piece at a time whatever the setting says.
#include "engine/parallel_pieces.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <errno.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "engine/join_engine.h"
#include "engine/piece_names.h"
#include "engine/split_engine.h"
#include "platform/copy_threads.h"
#include "platform/file_host.h"
#include "tests/support/copies_setting.h"
#include "tests/support/folder_test.h"
#include "tests/support/passing_host.h"

namespace brondex::test {
namespace {

TEST(Copies, TheCountFollowsThePieceSizeAndTheSetting) {
  const int split = std::min(kSplitCopies.usual, processor_count());
  constexpr int64_t kSplitLarge = kSplitCopies.smallest_piece;
  constexpr CopyRule kNothingGains{1, 0};
  struct Case {
    const char* setting;
    int64_t piece_size;
    int64_t count;
    int copies;
    CopyRule rule = kSplitCopies;
  } cases[] = {
      {nullptr, kSplitLarge, 100, split},
      {nullptr, kSplitLarge - 1, 100, 1},  // a small piece costs too little to share out
      {nullptr, kSplitLarge, 2, std::min(split, 2)},
      {nullptr, kSplitLarge, 1, 1},
      {"1", kSplitLarge, 100, 1},  // one at a time
      {"3", 4, 100, 3},            // a count given holds for small pieces too
      {"8", 4, 100, 8},
      {"8", 4, 5, 5},                    // never more than the pieces
      {"9", kSplitLarge - 1, 100, 1},    // more than a job runs: not a count, the rule holds
      {"0", kSplitLarge, 100, split},    //
      {"two", kSplitLarge, 100, split},  //
      {"3 ", kSplitLarge - 1, 100, 1},   //
      {"", kSplitLarge, 100, split},     //
      // where nothing gains, a count given still holds
      {nullptr, kSplitLarge, 100, 1, kNothingGains},
      {"3", kSplitLarge, 100, 3, kNothingGains},
  };
  for (const Case& c : cases) {
    CopiesSetting setting(c.setting);
    EXPECT_EQ(copies_for(c.piece_size, c.count, 0, c.rule), c.copies)
        << "BRONDEX_COPIES " << (c.setting ? c.setting : "unset") << ", pieces of " << c.piece_size
        << ", " << c.count << " of them, " << c.rule.usual << " from pieces of "
        << c.rule.smallest_piece;
  }
}

// A disk that says it turns gets one copy at a time.
TEST(Copies, ADeviceThatTurnsGetsOneCopy) {
  std::optional<uint64_t> turning;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block")) {
    std::ifstream flag(entry.path() / "queue/rotational");
    std::ifstream numbers(entry.path() / "dev");
    int turns = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char colon = 0;
    if (flag >> turns && numbers >> major_number >> colon >> minor_number && turns == 1) {
      turning = makedev(major_number, minor_number);
      break;
    }
  }
  if (!turning) GTEST_SKIP() << "no block device here says it turns";
  CopiesSetting setting(nullptr);
  EXPECT_TRUE(device_is_rotational(*turning));
  EXPECT_EQ(copies_for(kSplitCopies.smallest_piece, 100, *turning, kSplitCopies), 1);
}

const std::string kSource = pattern_bytes(100, 43);  // in pieces of 30: data.001 to data.004

// The piece whose writes fail, and a lower one (if not 0) that fails too.
struct PieceFailure {
  int64_t failing = 0;
  int failure = 0;
  int64_t lower = 0;
  int lower_failure = 0;
};

// The Linux file system, but every write and kernel copy into piece `failing` (of a split;
// of a join, into its place in the joined file) fails with `failure`; into piece `lower`,
// with `lower_failure`, and where several pieces are copied at once (wait_for_higher) only
// after piece `failing` has failed, so that the higher failure comes first. A crowded
// disk also has no room for any piece while another piece file is open for writing: every
// slot of copies at once fails for lack of room, and one copy at a time finds room up to
// piece `failing`. It counts the questions for the source's runs of data (data.bin's).
struct PieceFailingHost final : PassingHost {
  explicit PieceFailingHost(const PieceFailure& what) : fails(what) {}
  const PieceFailure fails;
  bool wait_for_higher = false;
  bool crowded = false;
  std::set<int> written_pieces;  // the handles of piece files open for writing

  std::mutex mutex;
  std::condition_variable higher_met;
  bool higher_failed = false;
  std::map<int, int64_t> pieces;        // by handle
  int joined = -1;                      // the joined file a join makes, whose pieces are 30 bytes
  std::set<std::thread::id> joined_by;  // the threads that wrote to it
  int source_handle = -1;               // data.bin's, while it is open
  int source_extents_asked = 0;

  HostCall open(int folder, const std::string& name, const HostOpening& how) override {
    HostCall opened = linux().open(folder, name, how);
    if (opened.ok() && name == "data.bin") {
      std::lock_guard<std::mutex> held(mutex);
      source_handle = static_cast<int>(opened.value);
    }
    if (opened.ok() && how.access != HostAccess::Read &&
        (name.starts_with("data.0") || name.starts_with(".data.0"))) {
      std::lock_guard<std::mutex> held(mutex);
      written_pieces.insert(static_cast<int>(opened.value));
    }
    for (int64_t k : {fails.failing, fails.lower}) {
      if (k == 0 || !opened.ok()) continue;
      // under its name, or under a hidden one beside it (".data.003.k3Zq7x")
      const std::string piece = piece_name("data.bin", k);
      if (name == piece || name.starts_with("." + piece + ".")) {
        std::lock_guard<std::mutex> held(mutex);
        pieces[static_cast<int>(opened.value)] = k;
      }
    }
    return opened;
  }
  HostCall open_unnamed(int folder) override {
    HostCall opened = linux().open_unnamed(folder);
    std::lock_guard<std::mutex> held(mutex);
    if (opened.ok()) joined = static_cast<int>(opened.value);
    return opened;
  }
  HostCall close(int handle) override {
    {
      std::lock_guard<std::mutex> held(mutex);
      pieces.erase(handle);
      written_pieces.erase(handle);
      if (handle == joined) joined = -1;
      if (handle == source_handle) source_handle = -1;
    }
    return linux().close(handle);
  }
  HostCall next_extent(int handle, int64_t offset, bool data) override {
    {
      std::lock_guard<std::mutex> held(mutex);
      if (handle == source_handle) ++source_extents_asked;
    }
    return linux().next_extent(handle, offset, data);
  }
  // The failure of a transfer of length bytes into handle at offset, 0 for none. One copy
  // writes small pieces to the joined file in one block: a transfer that reaches into the
  // places of both pieces meets the lower one's failure.
  int failure_into(int handle, int64_t offset, int64_t length) {
    std::unique_lock<std::mutex> held(mutex);
    if (crowded && written_pieces.contains(handle) && written_pieces.size() > 1) return ENOSPC;
    if (handle == joined) joined_by.insert(std::this_thread::get_id());
    auto reaches = [&](int64_t k) {
      if (handle != joined || k == 0) return false;
      return offset < k * 30 && offset + length > (k - 1) * 30;
    };
    int64_t piece =
        reaches(fails.lower) ? fails.lower : (reaches(fails.failing) ? fails.failing : 0);
    if (auto found = pieces.find(handle); found != pieces.end()) piece = found->second;
    if (piece == 0) return 0;
    if (piece == fails.failing) {
      higher_failed = true;
      higher_met.notify_all();
      return fails.failure;
    }
    if (wait_for_higher) higher_met.wait(held, [&] { return higher_failed; });
    return fails.lower_failure;
  }
  HostCall write(int handle, int64_t offset, const uint8_t* source, int64_t length) override {
    if (int failed = failure_into(handle, offset, length); failed != 0) return {0, failed};
    return linux().write(handle, offset, source, length);
  }
  HostCall copy_range(int from, int64_t from_offset, int to, int64_t to_offset,
                      int64_t length) override {
    if (int failed = failure_into(to, to_offset, length); failed != 0) return {0, failed};
    return linux().copy_range(from, from_offset, to, to_offset, length);
  }
};

class ParallelSplit : public FolderTest {
 protected:
  void TearDown() override {
    reset_file_host();
    FolderTest::TearDown();
  }

  struct Ended {
    std::optional<RunTimeError> error;
    std::map<std::string, std::string> files;
  };

  // Splits data.bin into pieces of 30 with `copies` at once over host, as the program would
  // end: the failure, and the files left.
  Ended split(const std::map<std::string, std::string>& before, PieceFailingHost& host,
              const char* copies) {
    return run_job(before, host, copies, [] { run_split("data.bin", 30); });
  }
  // The same for a join of the pieces of data.bin.
  Ended join(const std::map<std::string, std::string>& before, PieceFailingHost& host,
             const char* copies) {
    return run_job(before, host, copies, [] { run_join(read_manifest("data.ini")); });
  }

 private:
  Ended run_job(const std::map<std::string, std::string>& before, PieceFailingHost& host,
                const char* copies, const std::function<void()>& job) {
    for (const auto& [name, state] : files()) std::filesystem::remove(path(name));
    for (const auto& [name, bytes] : before) put(name, bytes);
    start_console(host_);
    install_file_host(host);
    CopiesSetting setting(copies);
    Ended ended;
    try {
      job();
    } catch (const RunTimeError& error) {
      ended.error = error;
    }
    error_of([] { close_all_channels(); });  // the end sequence of a failed run
    reset_file_host();
    for (const auto& [name, state] : files()) ended.files[name] = state.bytes;
    return ended;
  }
};

TEST_F(ParallelSplit, AFailureInOnePieceIsReportedAndLeavesWhatOneCopyLeaves) {
  std::map<std::string, std::string> fresh = {{"data.bin", kSource}};
  std::map<std::string, std::string> older = {
      {"data.bin", kSource},   {"data.001", "older 1"}, {"data.002", "older 2"},
      {"data.003", "older 3"}, {"data.004", "older 4"}, {"data.ini", "\"data.bin\"\r\n4\r\n"}};
  struct Case {
    const char* what;
    const std::map<std::string, std::string>& before;
    PieceFailure fails;
    uint8_t error;
    bool crowded = false;
  } cases[] = {
      {"a full disk in piece 3 of new pieces", fresh, {3, ENOSPC}, 61},
      {"a full disk in piece 2 over older pieces", older, {2, ENOSPC}, 61},
      {"a failing device in piece 4, the last", older, {4, EIO}, 57},
      {"piece 3 fails first, then piece 2: piece 2's is reported", fresh, {3, ENOSPC, 2, EIO}, 57},
      {"the same over older pieces", older, {3, ENOSPC, 2, EIO}, 57},
      // Every slot out of room at once; alone, the split finds room up to piece 3.
      {"every slot out of room, new pieces", fresh, {3, ENOSPC}, 61, true},
      {"every slot out of room, over older pieces", older, {3, ENOSPC}, 61, true},
      {"every slot over its quota, new pieces", fresh, {2, EDQUOT}, 61, true},
      {"every slot past a file size limit, new pieces", fresh, {4, EFBIG}, 61, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PieceFailingHost one_host(c.fails);
    one_host.crowded = c.crowded;
    const Ended one = split(c.before, one_host, "1");
    for (const char* copies : {"3", "4"}) {
      SCOPED_TRACE(std::string(copies) + " at once");
      PieceFailingHost several_host(c.fails);
      several_host.wait_for_higher = c.fails.lower != 0;
      several_host.crowded = c.crowded;
      const Ended several = split(c.before, several_host, copies);
      ASSERT_TRUE(one.error && several.error);
      EXPECT_EQ(several.error->number, c.error);
      EXPECT_EQ(several.error->number, one.error->number);
      EXPECT_EQ(error_location_text(several.error->site), error_location_text(one.error->site));
      // One copy makes a piece whose name is free under that name, and leaves what it
      // wrote of it; several copies make each under a temporary name, removed with it, but
      // for a lack of room, after which they go on as one copy.
      std::map<std::string, std::string> left_by_one = one.files;
      const int64_t reported = c.fails.lower != 0 ? c.fails.lower : c.fails.failing;
      const std::string piece = piece_name("data.bin", reported);
      if (!c.before.contains(piece) && c.error != 61) left_by_one.erase(piece);
      EXPECT_EQ(several.files, left_by_one);
    }
  }
}

// Every copy reads the source through a channel of its own on the same open file: what
// one question found of the source's runs of data holds on all of them, so a source
// without holes is asked about once per copy at most, not once per piece (on tmpfs each
// question walks the file's pages from its place to the end).
TEST_F(ParallelSplit, TheSourceIsAskedForItsRunsOfDataOncePerCopyAtMost) {
  const std::map<std::string, std::string> source = {{"data.bin", pattern_bytes(300, 7)}};
  for (int copies = 1; copies <= 4; ++copies) {
    SCOPED_TRACE(std::to_string(copies) + " at once, 10 pieces");
    PieceFailingHost host(PieceFailure{});
    const Ended ended = split(source, host, std::to_string(copies).c_str());
    EXPECT_FALSE(ended.error);
    EXPECT_EQ(ended.files.at("data.010"), source.at("data.bin").substr(270));
    EXPECT_GE(host.source_extents_asked, 1);
    EXPECT_LE(host.source_extents_asked, copies);
  }
}

using ParallelJoin = ParallelSplit;

// A join that makes its joined file leaves none behind when it fails. Its pieces all go into
// that one file, one at a time whatever BRONDEX_COPIES says: the failure reported is the
// one of the lowest piece that failed.
TEST_F(ParallelJoin, AFailureInOnePieceIsReportedAndLeavesNoJoinedFile) {
  std::map<std::string, std::string> pieces = {{"data.ini", "\"data.bin\"\r\n4\r\n"}};
  for (int64_t k = 1; k <= 4; ++k) {
    pieces[piece_name("data.bin", k)] = kSource.substr(static_cast<std::size_t>((k - 1) * 30), 30);
  }
  struct Case {
    const char* what;
    PieceFailure fails;
    uint8_t error;
  } cases[] = {
      {"a full disk at piece 3's place", {3, ENOSPC}, 61},
      {"a failing device at piece 1's place, the first", {1, EIO}, 57},
      {"a full disk at piece 4's place, the last, in a batch of its own", {4, ENOSPC}, 61},
      {"piece 3 fails first, then piece 2: piece 2's is reported", {3, ENOSPC, 2, EIO}, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PieceFailingHost one_host(c.fails);
    const Ended one = join(pieces, one_host, "1");
    ASSERT_TRUE(one.error);
    EXPECT_EQ(one.error->number, c.error);
    EXPECT_EQ(one.files, pieces);
    for (const char* copies : {"2", "3", "4"}) {
      SCOPED_TRACE(std::string("BRONDEX_COPIES ") + copies);
      PieceFailingHost several_host(c.fails);
      const Ended several = join(pieces, several_host, copies);
      ASSERT_TRUE(several.error);
      EXPECT_EQ(several.error->number, one.error->number);
      EXPECT_EQ(error_location_text(several.error->site), error_location_text(one.error->site));
      EXPECT_EQ(several.files, pieces);
      EXPECT_EQ(several_host.joined_by.size(), 1u) << "written by several threads";
    }
  }
}

}  // namespace
}  // namespace brondex::test
