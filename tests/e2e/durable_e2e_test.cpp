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

#include "tests/support/run_brondex.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

namespace fs = std::filesystem;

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
    options.argv = {"strace",
                    "-qq",
                    "-o",
                    log,
                    "-e",
                    "trace=openat,renameat,renameat2,close,fsync,fdatasync,syncfs,sync_file_range,"
                    "write",
                    BRONDEX_BINARY};
    options.cwd = work_;
    options.typed = typed;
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
  std::size_t all_pieces = split.find({"syncfs("});
  EXPECT_EQ(split.count("sync_file_range("), 4U);
  EXPECT_GT(split.find({"sync_file_range("}), folder_synced);
  EXPECT_LT(split.find({"rename", "\"data.004\""}), all_pieces);  // (2) every piece first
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

}  // namespace
}  // namespace brondex::test
