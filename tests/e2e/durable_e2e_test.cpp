// "Finished!!" and "Joined, now enjoy!" mean that the files are on the device: the real
// program's system calls read with strace, in their order; and a power cut modelled on
// nested loop devices, where whatever the device had been handed at any moment joins into
// exactly a source or is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_host.h"
#include "platform/host_files.h"
#include "tests/support/run_brondex.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

namespace fs = std::filesystem;

const char kTracedCalls[] =
    "trace=openat,renameat,renameat2,close,fsync,fdatasync,syncfs,sync_file_range,write";
const char kSplitKeys[] = "1data.bin\r30\r";
const char kJoinKeys[] = "2data.ini\r";

bool command_works(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The traced calls of one run, and the place of the first that holds all of `parts` at
// or after `from` (lines.size() when none does).
struct Trace {
  std::vector<std::string> lines;
  std::size_t find(std::initializer_list<const char*> parts, std::size_t from = 0) const {
    for (std::size_t at = from; at < lines.size(); ++at) {
      bool all = true;
      for (const char* part : parts) all = all && lines[at].find(part) != std::string::npos;
      if (all) return at;
    }
    return lines.size();
  }
  std::size_t count(const char* part) const {
    std::size_t n = 0;
    for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  std::string text() const {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
  }
};

class Durable : public ::testing::Test {
 protected:
  Trace traced(const std::string& typed) {
    std::string log = dir_.file("trace.log");
    RunOptions options;
    options.argv = {"strace", "-qq", "-o", log, "-e", kTracedCalls, BRONDEX_BINARY};
    options.cwd = work_;
    options.typed = typed;
    // The leak check of a sanitized build cannot run under a tracer.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.env = {std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer + std::string(":") : "") +
                   "detect_leaks=0"};
    RunResult run = run_program(options);
    EXPECT_EQ(run.status, 0) << run.describe();
    Trace trace{lines_of(log)};
    fs::remove(log);
    return trace;
  }
  void SetUp() override {
    work_ = dir_.file("work");
    fs::create_directory(work_);
  }
  TempDir dir_;
  std::string work_;
};

TEST_F(Durable, TheRealProgramSyncsItsOutputsInOrderBeforeItsMessage) {
  if (!command_works("strace -qq -o /dev/null true"))
    GTEST_SKIP() << "strace is missing or cannot trace here";
  const std::string source = pattern_bytes(100, 3);
  write_file(work_ + "/data.bin", source);
  for (int k = 1; k <= 4; ++k) write_file(work_ + "/data.00" + std::to_string(k), "older");
  write_file(work_ + "/data.ini", "\"data.bin\"\r\n4\r\n");

  Trace split = traced(kSplitKeys);
  SCOPED_TRACE(split.text());
  std::size_t out_of_force = split.find({"rename", "\"data.ini\""});
  std::size_t first_replaced = split.find({"rename", "\"data.001\""});
  std::size_t folder_synced = split.find({"fsync("}, out_of_force);
  EXPECT_LT(out_of_force, folder_synced);
  EXPECT_LT(folder_synced, first_replaced);  // (1) out of force on the device first
  // Before Linux 5.8 a sync of the file system reports no failed write: each piece is
  // waited for by itself, then the folder.
  bool syncfs_reports = host_file_system_sync_reports_failures();
  const char* piece_sync = syncfs_reports ? "sync_file_range(" : "fdatasync(";
  std::size_t last_piece = split.find({"rename", "\"data.004\""});
  std::size_t all_pieces = split.find({syncfs_reports ? "syncfs(" : "fsync("}, last_piece);
  // Small pieces: written out together by the sync of the file system, none started alone.
  EXPECT_EQ(split.count(piece_sync), syncfs_reports ? 0U : 5U);  // the manifest's too
  if (!syncfs_reports) {
    EXPECT_GT(split.find({piece_sync}), folder_synced);
  }
  EXPECT_LT(last_piece, all_pieces);  // (2) every piece first
  std::size_t manifest_made = split.find({"openat", ".data.ini."}, folder_synced);
  std::size_t manifest_synced = split.find({"fdatasync("}, manifest_made);
  std::size_t manifest_named = split.find({"rename", "\"data.ini\""}, manifest_made);
  std::size_t named_synced = split.find({"fsync("}, manifest_named);
  std::size_t message = split.find({"write(", "Finished!!"});
  EXPECT_LT(all_pieces, manifest_made);
  EXPECT_LT(manifest_synced, manifest_named);  // (3) its bytes before its name
  EXPECT_LT(named_synced, message);            // (4) its name before the message
  EXPECT_LT(message, split.lines.size());

  fs::remove(work_ + "/data.bin");
  Trace join = traced(kJoinKeys);
  SCOPED_TRACE(join.text());
  std::size_t bytes = join.find({"fdatasync("});
  std::size_t name = join.find({"fsync("}, bytes);
  std::size_t joined = join.find({"write(", "Joined, now enjoy!"});
  EXPECT_LT(bytes, name);
  EXPECT_LT(name, joined);
  EXPECT_LT(joined, join.lines.size());
  EXPECT_EQ(read_file(work_ + "/data.bin"), source);

  // A join over the intact source writes nothing, so it waits for nothing.
  Trace kept = traced(kJoinKeys);
  EXPECT_EQ(kept.count("sync"), 0U) << kept.text();
}

// A power cut, modelled: the job runs on an inner ext4 image on a loop device, whose
// backing file lies on an outer ext4 image on another loop device. Freezing the outer file
// system and copying the inner image gives exactly what the inner device had been handed;
// mounting the copy replays its journal as the next boot would. This models a disk that
// keeps every write it acknowledged (no volatile cache, no torn sectors).
class PowerCut : public ::testing::Test {
 protected:
  static int sh(const std::string& command) { return std::system(command.c_str()); }
  static std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
      pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // An ext4 image of size MiB at image, on a loop device mounted at mount_point; every
  // step is undone at the end, on every path. False when the machine cannot.
  bool mount_image(const std::string& image, int mib, const std::string& mount_point) {
    fs::create_directories(mount_point);
    if (sh("truncate -s " + std::to_string(mib) + "M " + image + " && mkfs.ext4 -q -F " + image +
           " >/dev/null 2>&1") != 0)
      return false;
    return attach_and_mount(image, mount_point);
  }
  bool attach_and_mount(const std::string& image, const std::string& mount_point) {
    std::string loop = output_of("losetup -f --show " + image + " 2>/dev/null");
    if (loop.empty()) return false;
    undo_.push_back("losetup -d " + loop);
    if (sh("mount -t ext4 " + loop + " " + mount_point + " 2>/dev/null") != 0) return false;
    undo_.push_back("umount " + mount_point + " || umount -l " + mount_point);
    return true;
  }
  void undo_last(int steps) {
    for (int i = 0; i < steps && !undo_.empty(); ++i) {
      sh(undo_.back() + " >/dev/null 2>&1");
      undo_.pop_back();
    }
  }
  void SetUp() override {
    if (getuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
    for (const char* tool : {"losetup", "fsfreeze", "mkfs.ext4", "mount"}) {
      if (!command_works(std::string("command -v ") + tool)) GTEST_SKIP() << tool << " is missing";
    }
    outer_ = dir_.file("outer");
    inner_ = dir_.file("inner");
    if (!mount_image(dir_.file("outer.img"), 240, outer_))
      GTEST_SKIP() << "no loop device or ext4 mount here";
    if (!mount_image(outer_ + "/inner.img", 96, inner_))
      GTEST_SKIP() << "no second loop device or ext4 mount here";
    work_ = inner_ + "/work";
    fs::create_directory(work_);
    fs::create_directory(dir_.file("captures"));
  }
  void TearDown() override {
    if (frozen_) sh("fsfreeze -u " + outer_);
    undo_last(static_cast<int>(undo_.size()));
  }
  // What the inner device holds now, copied to a new file; false when it could not be.
  bool capture(std::string& image) {
    image = dir_.file("captures/" + std::to_string(++captures_) + ".img");
    if (sh("fsfreeze -f " + outer_) != 0) return false;
    frozen_ = true;
    int copied = sh("cp --sparse=always " + outer_ + "/inner.img " + image);
    sh("fsfreeze -u " + outer_);
    frozen_ = false;
    return copied == 0;
  }
  // Captures back to back while the job runs, then once more after it ends, with an
  // unrelated file fsynced first: a journal commit that writes nothing of the job's.
  std::vector<std::string> captures_of(const std::string& typed) {
    std::vector<std::string> images;
    std::atomic<bool> ended = false;
    std::thread capturing([&] {
      std::string image;
      while (!ended && images.size() < 40 && capture(image)) images.push_back(image);
    });
    RunOptions options;
    options.cwd = work_;
    options.typed = typed;
    RunResult run = run_program(options);
    ended = true;
    capturing.join();
    EXPECT_EQ(run.status, 0) << run.describe();
    write_file(inner_ + "/unrelated", "x");
    EXPECT_EQ(sh("sync " + inner_ + "/unrelated"), 0);
    std::string image;
    EXPECT_TRUE(capture(image));
    images.push_back(image);
    return images;
  }
  // Mounts the captured image (its journal replayed) and runs body in its job's folder.
  void in_capture(const std::string& image, const std::function<void(const std::string&)>& body) {
    std::string mount_point = image + ".mnt";
    fs::create_directory(mount_point);
    std::size_t before = undo_.size();
    bool mounted = attach_and_mount(image, mount_point);
    EXPECT_TRUE(mounted) << image;
    if (mounted) body(mount_point + "/work");
    undo_last(static_cast<int>(undo_.size() - before));
    fs::remove(image);
  }
  // A join in folder: 0 and the joined bytes, or the refusal's status.
  static int join_in(const std::string& folder, std::string& joined) {
    RunOptions options;
    options.cwd = folder;
    options.typed = kJoinKeys;
    RunResult run = run_program(options);
    joined = run.status == 0 ? read_file(folder + "/data.bin") : "";
    return run.status.value_or(-1);
  }

  TempDir dir_;
  std::vector<std::string> undo_;  // shell commands, the last one run first
  std::atomic<bool> frozen_ = false;
  int captures_ = 0;
  std::string outer_, inner_, work_;
};

const char kSplitHalfMillion[] = "1data.bin\r500000\r";

TEST_F(PowerCut, ASplitOverAnOlderOneLeavesAtEveryMomentOnlyWhatJoinsIntoASource) {
  const std::string older = pattern_bytes(6 << 20, 11);
  const std::string newer = pattern_bytes(16 << 20, 12);
  write_file(work_ + "/data.bin", older);
  RunOptions options;
  options.cwd = work_;
  options.typed = kSplitHalfMillion;
  ASSERT_EQ(run_program(options).status, 0);
  // The newer source lies outside the disk, so that a capture holds only the split's files.
  fs::remove(work_ + "/data.bin");
  write_file(dir_.file("newer.bin"), newer);
  fs::create_symlink(dir_.file("newer.bin"), work_ + "/data.bin");
  ASSERT_EQ(sh("sync -f " + work_), 0);

  std::vector<std::string> images = captures_of(kSplitHalfMillion);
  for (std::size_t at = 0; at < images.size(); ++at) {
    bool last = at + 1 == images.size();
    in_capture(images[at], [&](const std::string& folder) {
      SCOPED_TRACE("capture " + std::to_string(at + 1) + " of " + std::to_string(images.size()));
      fs::remove(folder + "/data.bin");  // the link to the source, which the disk lacks
      if (last) {  // every piece and the manifest whole, as the split left them
        const std::size_t kPiece = 500000;
        std::size_t count = (newer.size() + kPiece - 1) / kPiece;
        for (std::size_t k = 1; k <= count; ++k) {
          std::string name = folder + "/data." + (k < 10 ? "00" : "0") + std::to_string(k);
          EXPECT_TRUE(read_file(name) == newer.substr((k - 1) * kPiece, kPiece)) << name;
        }
        EXPECT_EQ(read_file(folder + "/data.ini"),
                  "\"data.bin\"\r\n" + std::to_string(count) + "\r\n");
      }
      std::string joined;
      int status = join_in(folder, joined);
      if (last) {
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(joined == newer) << "the last capture does not join into the new source";
      } else if (status == 0) {
        EXPECT_TRUE(joined == newer || joined == older) << "a join gives a wrong file";
      } else {
        EXPECT_EQ(status, 255);
      }
    });
  }
}

TEST_F(PowerCut, AJoinLeavesAtEveryMomentOnlyWhatJoinsIntoTheSource) {
  const std::string source = pattern_bytes(16 << 20, 13);
  write_file(work_ + "/data.bin", source);
  RunOptions options;
  options.cwd = work_;
  options.typed = kSplitHalfMillion;
  ASSERT_EQ(run_program(options).status, 0);
  fs::remove(work_ + "/data.bin");
  ASSERT_EQ(sh("sync -f " + work_), 0);

  std::vector<std::string> images = captures_of(kJoinKeys);
  for (std::size_t at = 0; at < images.size(); ++at) {
    bool last = at + 1 == images.size();
    in_capture(images[at], [&](const std::string& folder) {
      SCOPED_TRACE("capture " + std::to_string(at + 1) + " of " + std::to_string(images.size()));
      if (last) {
        ASSERT_TRUE(fs::exists(folder + "/data.bin"));
        EXPECT_TRUE(read_file(folder + "/data.bin") == source) << "the joined file is not whole";
      }
      std::string joined;
      int status = join_in(folder, joined);
      if (status == 0) {
        EXPECT_TRUE(joined == source) << "a join gives a wrong file";
      } else {
        EXPECT_FALSE(last);
        EXPECT_EQ(status, 255);
      }
    });
  }
}

}  // namespace
}  // namespace brondex::test
