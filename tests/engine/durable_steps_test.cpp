// When a job's files reach the device: each job runs over a file host that passes every
// call to the Linux file system and records the calls that make or name its outputs and
// the syncs, so the order can be read back (an older manifest out of force on the device
// before any older piece is replaced; every piece before the manifest; the manifest's
// bytes before its name, its name before the message; a joined file's bytes, then its
// folder). Then each sync of each job fails in turn: the job ends with the failure, and no
// manifest is left in force. A folder that cannot be synced itself, and a file system that
// cannot sync at all, fail no job.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/join_engine.h"
#include "engine/piece_names.h"
#include "engine/split_engine.h"
#include "platform/file_host.h"
#include "tests/support/folder_test.h"
#include "tests/support/passing_host.h"

namespace brondex::test {
namespace {

// The Linux file system; the calls on the job's outputs and every sync are recorded as
// "<call> <file>" ("write-back data.001", "rename data.ini", "fsync folder"), a file
// under a temporary name recorded under the name it is made for. Sync number fail_at
// (from 1; every one with fail_every) answers with failure instead. With passed_through
// set, the folders are held only to be passed through, which the kernel syncs not at all
// (EBADF).
struct RecordingHost final : PassingHost {
  std::vector<std::string> calls;
  int fail_at = 0;
  bool fail_every = false;
  int failure = EIO;
  bool passed_through = false;
  bool syncfs_reports = true;  // false: a kernel before 5.8
  int syncs = 0;
  std::map<int, std::string> files;  // the handles of outputs and folders, by their file

  // ".data.001.k3Zq7x" is made for data.001; the lock of the pieces is no output.
  static std::string output_of(const std::string& name) {
    if (name.starts_with(".") && name.size() > 8 && name[name.size() - 7] == '.') {
      return name.substr(1, name.size() - 8);
    }
    return name;
  }
  HostCall synced(const char* call, int handle, HostCall (FileHost::*made)(int)) {
    calls.push_back(std::string(call) + " " + files[handle]);
    ++syncs;
    if (fail_every || syncs == fail_at) return {0, failure};
    if (passed_through && files[handle] == "folder") return {0, EBADF};
    return (linux().*made)(handle);
  }

  HostCall open(int folder, const std::string& name, const HostOpening& how) override {
    HostCall opened = linux().open(folder, name, how);
    if (opened.ok() && name.ends_with(".lock")) files[static_cast<int>(opened.value)] = "lock";
    if (opened.ok() && how.access != HostAccess::Read && !name.ends_with(".lock")) {
      files[static_cast<int>(opened.value)] = output_of(name);
      calls.push_back("open " + output_of(name));
    }
    return opened;
  }
  // A joined file that is missing is made unnamed and named by a link once complete.
  HostCall open_unnamed(int folder) override {
    HostCall opened = linux().open_unnamed(folder);
    if (opened.ok()) {
      files[static_cast<int>(opened.value)] = "unnamed";
      calls.emplace_back("open unnamed");
    }
    return opened;
  }
  HostCall link(int from_folder, const std::string& from_name, int to_folder,
                const std::string& to_name, HostLinkFrom from) override {
    calls.push_back("link " + output_of(to_name));
    return linux().link(from_folder, from_name, to_folder, to_name, from);
  }
  HostCall open_folder(const std::string& path, bool listable) override {
    HostCall opened = linux().open_folder(path, listable);
    if (opened.ok()) files[static_cast<int>(opened.value)] = "folder";
    return opened;
  }
  HostCall close(int handle) override {
    auto file = files.find(handle);
    if (file != files.end()) {
      if (file->second != "folder" && file->second != "lock") {
        calls.push_back("close " + file->second);
      }
      files.erase(file);
    }
    return linux().close(handle);
  }
  HostCall rename(int folder, const std::string& from, const std::string& to,
                  bool replace) override {
    calls.push_back("rename " + output_of(to));
    return linux().rename(folder, from, to, replace);
  }
  HostCall start_write_back(int handle) override {
    return synced("write-back", handle, &FileHost::start_write_back);
  }
  HostCall sync_data(int handle) override {
    return synced("fdatasync", handle, &FileHost::sync_data);
  }
  HostCall sync_whole(int handle) override {
    return synced("fsync", handle, &FileHost::sync_whole);
  }
  HostCall sync_file_system(int handle) override {
    return synced("syncfs", handle, &FileHost::sync_file_system);
  }
  // A kernel whose sync of a file system reports failed writes (from 5.8), or an older one.
  HostCall kernel_release(std::string& release) override {
    release = syncfs_reports ? "6.1.0" : "5.4.0";
    return {};
  }
};

using Files = std::map<std::string, std::string>;
using Calls = std::vector<std::string>;

const std::string kSource = pattern_bytes(100, 43);
// A source of pieces too large to be cut from one block with others (engine/small_pieces).
constexpr int kLargePiece = 40000;
const std::string kLongSource = pattern_bytes(2 * kLargePiece + 100, 43);

std::string manifest_text(int count) {
  return "\"data.bin\"\r\n" + std::to_string(count) + "\r\n";
}

// The pieces of source in pieces of size, and their manifest.
Files split_of(int size, const std::string& source = kSource) {
  Files files;
  int count = 0;
  for (std::size_t at = 0; at < source.size(); at += static_cast<std::size_t>(size)) {
    files[piece_name("data.bin", ++count)] = source.substr(at, static_cast<std::size_t>(size));
  }
  files["data.ini"] = manifest_text(count);
  return files;
}

// The calls of a split into count pieces, in their order: an older manifest put out of
// force and synced first; each piece's write-back started before its close (where the
// file system's sync cannot report failures, each piece waited for instead), except for
// small pieces, which the one sync of the file system writes out together; all pieces on
// the device before the manifest is made; its bytes before its name, its name last.
Calls split_calls(int count, bool over_older, bool syncfs_reports, bool small = true) {
  // First the folder's way of placing files is asked, with a hidden file of its own.
  Calls calls = {"open brondex", "close brondex", "rename brondex"};
  if (over_older) {
    for (const char* call : {"open data.ini", "close data.ini", "rename data.ini", "fsync folder"})
      calls.emplace_back(call);
  }
  for (int k = 1; k <= count; ++k) {
    std::string piece = piece_name("data.bin", k);
    calls.push_back("open " + piece);
    if (!syncfs_reports) calls.push_back("fdatasync " + piece);
    if (syncfs_reports && !small) calls.push_back("write-back " + piece);
    calls.push_back("close " + piece);
    if (over_older) calls.push_back("rename " + piece);
  }
  calls.push_back(syncfs_reports ? "syncfs folder" : "fsync folder");
  for (const char* call :
       {"open data.ini", "fdatasync data.ini", "close data.ini", "rename data.ini", "fsync folder"})
    calls.emplace_back(call);
  return calls;
}

enum class Job { Split, Join };

struct Case {
  const char* what;
  Job job;
  int size;  // a split's piece size
  Files before;
  bool syncfs_reports;
  Calls calls;                           // in their order
  const std::string* source = &kSource;  // the bytes of data.bin at the end
};

class DurableSteps : public FolderTest {
 protected:
  void TearDown() override {
    reset_file_host();
    FolderTest::TearDown();
  }
  // Runs the job over host from the files before; its error number.
  int run(const Case& c, RecordingHost& host) {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove(entry.path());
    for (const auto& [name, bytes] : c.before) put(name, bytes);
    host.syncfs_reports = c.syncfs_reports;
    install_file_host(host);
    start_console(host_);
    int error = error_of([&] {
      if (c.job == Job::Split) {
        run_split("data.bin", c.size);
      } else {
        run_join(read_manifest("data.ini"));
      }
    });
    error_of([] { close_all_channels(); });  // the end sequence of a failed run
    reset_file_host();
    return error;
  }
  Files now() const {
    Files found;
    for (const auto& [name, state] : files()) found[name] = get(name);
    return found;
  }
};

std::vector<Case> jobs() {
  Files older = {{"data.bin", kSource},   {"data.001", "older 1"}, {"data.002", "older 2"},
                 {"data.003", "older 3"}, {"data.004", "older 4"}, {"data.ini", manifest_text(4)}};
  Files pieces = split_of(30);
  Files partial = pieces;
  partial["data.bin"] = kSource.substr(0, 45);
  Files intact = pieces;
  intact["data.bin"] = kSource;
  // a new joined file has its bytes synced before its name, and its name before the message
  const Calls made = {"open unnamed",      "link brondex",  "close unnamed", "open unnamed",
                      "fdatasync unnamed", "link data.bin", "fsync folder",  "close unnamed"};
  const Calls joined = {"open data.bin", "fdatasync data.bin", "fsync folder", "close data.bin"};
  return {
      {"a split into new pieces",
       Job::Split,
       30,
       {{"data.bin", kSource}},
       true,
       split_calls(4, false, true)},
      {"a split over an older set with its manifest", Job::Split, 30, older, true,
       split_calls(4, true, true)},
      {"many small pieces",
       Job::Split,
       2,
       {{"data.bin", kSource}},
       true,
       split_calls(50, false, true)},
      {"a split where the file system's sync reports no failure", Job::Split, 30, older, false,
       split_calls(4, true, false)},
      {"a split into pieces larger than small ones",
       Job::Split,
       kLargePiece,
       {{"data.bin", kLongSource}},
       true,
       split_calls(3, false, true, false),
       &kLongSource},
      {"a join into a new file", Job::Join, 0, pieces, true, made},
      {"a join completing a partial file", Job::Join, 0, partial, true, joined},
      {"a join over the intact source writes and syncs nothing",
       Job::Join,
       0,
       intact,
       true,
       {"open data.bin", "close data.bin"}},
  };
}

TEST_F(DurableSteps, EveryJobSyncsItsOutputsInTheOrderThatKeepsACrashFromJoiningAWrongFile) {
  for (const Case& c : jobs()) {
    SCOPED_TRACE(c.what);
    RecordingHost host;
    EXPECT_EQ(run(c, host), 0);
    EXPECT_EQ(host.calls, c.calls);
    Files expected = c.job == Job::Split ? split_of(c.size, *c.source) : c.before;
    expected["data.bin"] = *c.source;
    EXPECT_EQ(now(), expected);
  }
}

// A sync that fails is the job's failure, never a success: each sync of each job fails in
// turn. A split leaves no manifest in force (none, or an empty one); a join leaves no
// joined file under its name where there was none (a name given before its folder failed
// to sync is taken back), and one it completes a beginning of the source, which a later
// join completes. Nothing
// hidden (a temporary file, the lock) is left.
TEST_F(DurableSteps, AFailingSyncIsTheJobsFailureWithNothingInForce) {
  struct Failure {
    int failure;
    int error;
  };
  for (const Case& c : jobs()) {
    int syncs = 0;
    for (const std::string& call : c.calls) {
      if (!call.starts_with("open ") && !call.starts_with("close ") &&
          !call.starts_with("rename ") && !call.starts_with("link "))
        ++syncs;
    }
    for (int n = 1; n <= syncs; ++n) {
      for (Failure f : {Failure{EIO, 57}, Failure{ENOSPC, 61}}) {
        SCOPED_TRACE(std::string(c.what) + ", sync " + std::to_string(n) + " fails with " +
                     std::to_string(f.failure));
        RecordingHost host;
        host.fail_at = n;
        host.failure = f.failure;
        EXPECT_EQ(run(c, host), f.error);
        Files left = now();
        for (const auto& [name, bytes] : left) EXPECT_FALSE(name.starts_with(".")) << name;
        if (c.job == Job::Split) {
          EXPECT_TRUE(!left.contains("data.ini") || left["data.ini"].empty()) << left["data.ini"];
        } else if (!c.before.contains("data.bin")) {
          EXPECT_FALSE(left.contains("data.bin")) << "a joined file under its name";
        } else {
          EXPECT_TRUE(c.source->starts_with(left["data.bin"]));
        }
      }
    }
  }
}

// A folder that may only be passed through (no right to list it) cannot be synced by
// itself: its file system is synced through the job's lock file there instead.
TEST_F(DurableSteps, AFolderThatCannotBeSyncedItselfIsSyncedThroughTheLockOfThePieces) {
  for (const Case& c : jobs()) {
    SCOPED_TRACE(c.what);
    RecordingHost host;
    host.passed_through = true;
    EXPECT_EQ(run(c, host), 0);
    Calls expected;
    for (const std::string& call : c.calls) {
      expected.push_back(call);
      if (call.ends_with(" folder")) expected.emplace_back("syncfs lock");
    }
    EXPECT_EQ(host.calls, expected);
  }
}

// A file system that cannot sync (EINVAL), or a read-only one (EROFS), fails no job.
TEST_F(DurableSteps, AFileSystemThatCannotSyncFailsNoJob) {
  for (int failure : {EINVAL, EROFS}) {
    for (const Case& c : jobs()) {
      SCOPED_TRACE(std::string(c.what) + ", every sync answers " + std::to_string(failure));
      RecordingHost host;
      host.fail_every = true;
      host.failure = failure;
      EXPECT_EQ(run(c, host), 0);
      EXPECT_EQ(now()["data.bin"], *c.source);
    }
  }
}

}  // namespace
}  // namespace brondex::test
