// How a split's outputs take their names when the host refuses a call on the way: a
// rename, the lock of the pieces, or a source that goes between its look-up and its open.
// Each case runs a split of data.bin into 4 pieces through a file host that passes every
// call to the Linux file system but the one it fails, then looks at what is on disk: every
// piece whole (new or older), the older manifest out of force or as it was, no temporary
// file and no lock file left.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/piece_names.h"
#include "engine/split_engine.h"
#include "platform/file_host.h"
#include "tests/support/copies_setting.h"
#include "tests/support/folder_test.h"
#include "tests/support/passing_host.h"

namespace brondex::test {
namespace {

const std::string kSource = pattern_bytes(100, 41);  // in pieces of 30: data.001 to data.004

std::string manifest_text(std::string_view name, int count) {
  return "\"" + std::string(name) + "\"\r\n" + std::to_string(count) + "\r\n";
}

// The calls that a case fails, by kind, and which of them (1: the first).
// AppearBeforeNaming: a file appears under a new file's name just before the call that
// gives the name where nothing stands (a rename that replaces nothing, or a second name).
// AppearBeforeMaking: a file appears under a piece's name (after the one listing of the
// folder that the plan checks the names against) just before the piece is made there.
enum class Call {
  None,
  AppearBeforeMaking,
  AppearBeforeNaming,
  Rename,
  RenameNoReplace,
  Lock,
  RemoveSourceFirst
};

// The Linux file system, but for one call: the `nth` call of kind `failing` answers with
// `failure` (RemoveSourceFirst: the source is removed just before its opening). Without
// careful_rename every rename that replaces nothing is refused, as on many FUSE file
// systems; without links every second name too, as on FAT. The probe of the folder's way
// (its files are ".brondex." and six letters) is never failed or counted.
struct FailingHost final : PassingHost {
  Call failing = Call::None;
  int nth = 1;
  int failure = 0;
  bool careful_rename = true;
  bool links = true;
  int seen = 0;

  bool fails(Call call) { return call == failing && ++seen == nth; }
  static bool probe(const std::string& name) { return name.starts_with(".brondex."); }

  HostCall open(int folder, const std::string& name, const HostOpening& how) override {
    if (folder != kWorkingFolder && name == "data.bin" && fails(Call::RemoveSourceFirst)) {
      unlink("data.bin");
    }
    if (how.create == HostCreate::Only && name.starts_with("data.0") &&
        fails(Call::AppearBeforeMaking)) {
      std::ofstream(name) << "appeared";
    }
    return linux().open(folder, name, how);
  }
  HostCall rename(int folder, const std::string& from, const std::string& to,
                  bool replace) override {
    if (!replace && !careful_rename) return {0, EINVAL};
    if (probe(from)) return linux().rename(folder, from, to, replace);
    if (!replace && fails(Call::AppearBeforeNaming)) std::ofstream(to) << "appeared";
    if (fails(replace ? Call::Rename : Call::RenameNoReplace)) return {0, failure};
    return linux().rename(folder, from, to, replace);
  }
  HostCall link(int from_folder, const std::string& from_name, int to_folder,
                const std::string& to_name, HostLinkFrom from) override {
    if (!links) return {0, EPERM};
    if (!probe(from_name) && fails(Call::AppearBeforeNaming)) std::ofstream(to_name) << "appeared";
    return linux().link(from_folder, from_name, to_folder, to_name, from);
  }
  HostCall lock(int handle) override {
    if (fails(Call::Lock)) return {0, failure};
    return linux().lock(handle);
  }
};

using Files = std::map<std::string, std::string>;

// An older split of data.bin beside it: four pieces and their manifest.
Files older_split() {
  return {{"data.bin", kSource},   {"data.001", "older 1"},
          {"data.002", "older 2"}, {"data.003", "older 3"},
          {"data.004", "older 4"}, {"data.ini", manifest_text("data.bin", 4)}};
}

// The older split with pieces 1 to `replaced` new, and the manifest as given.
Files replaced_up_to(int replaced, const std::string& manifest) {
  Files files = older_split();
  for (int k = 1; k <= replaced; ++k) {
    files[piece_name("data.bin", k)] = kSource.substr(static_cast<std::size_t>((k - 1) * 30), 30);
  }
  files["data.ini"] = manifest;
  return files;
}

struct Case {
  const char* what;
  Files before;
  Call failing;
  int nth;
  int failure;
  int error;  // the split's error, 0 for none
  Files after;
  int copies = 1;  // the pieces copied at once (BRONDEX_COPIES)
  bool careful_rename = true;
  bool links = true;
};

class SplitOutputs : public FolderTest {
 protected:
  void TearDown() override {
    reset_file_host();
    FolderTest::TearDown();
  }
  void run(const Case& c) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : listed()) std::remove(path(name).c_str());
    for (const auto& [name, bytes] : c.before) put(name, bytes);
    FailingHost host;
    host.failing = c.failing;
    host.nth = c.nth;
    host.failure = c.failure;
    host.careful_rename = c.careful_rename;
    host.links = c.links;
    install_file_host(host);
    start_console(host_);
    {
      CopiesSetting setting(c.copies);
      EXPECT_EQ(error_of([] { run_split("data.bin", 30); }), c.error);
    }
    error_of([] { close_all_channels(); });  // the end sequence of a failed run
    reset_file_host();
    Files now;
    for (const std::string& name : listed()) now[name] = get(name);
    EXPECT_EQ(now, c.after);
  }
  std::vector<std::string> listed() const {
    std::vector<std::string> names;
    for (const auto& [name, state] : files()) names.push_back(name);
    return names;
  }
};

TEST_F(SplitOutputs, AHostThatRefusesACallLeavesEveryFileWholeAndNothingBehind) {
  const Files fresh = {{"data.bin", kSource}};
  Files made = replaced_up_to(4, manifest_text("data.bin", 4));
  Files pieces_only = made;
  pieces_only.erase("data.ini");
  Files source_gone = older_split();
  source_gone.erase("data.bin");
  Files other_case = fresh;
  other_case["DATA.002"] = "older 2";
  Files other_case_made = made;
  other_case_made.erase("data.002");
  other_case_made["DATA.002"] = made["data.002"];
  const Case cases[] = {
      // The renames of a split over an older one, each replacing the older file in one step:
      // the empty file over the older manifest, pieces 1 to 4, the new manifest.
      {"the older manifest cannot be put out of force", older_split(), Call::Rename, 1, EACCES, 75,
       older_split()},
      {"piece 2 cannot take its name", older_split(), Call::Rename, 3, EPERM, 75,
       replaced_up_to(1, "")},
      {"the new manifest cannot take its name", older_split(), Call::Rename, 6, EROFS, 70,
       replaced_up_to(4, "")},
      // A fresh split makes its pieces under their names; only the manifest is renamed, and
      // only where nothing stands.
      {"something stands under the manifest's name when it is renamed", fresh,
       Call::RenameNoReplace, 1, EEXIST, 58, pieces_only},
      {"a file system that cannot rename without replacing", fresh, Call::None, 1, 0, 0, made, 1,
       false},
      {"the same, with a file put under the manifest's name meanwhile: it is kept", fresh,
       Call::AppearBeforeNaming, 1, 0, 58,
       [&] {
         Files files = pieces_only;
         files["data.ini"] = "appeared";
         return files;
       }(),
       1, false},
      {"a file system with neither that rename nor links", fresh, Call::None, 1, 0, 0, made, 1,
       false, false},
      {"the same over an older split", older_split(), Call::None, 1, 0, 0, made, 1, false, false},
      // The plan looks up only the names its listing of the folder may hold in some case.
      {"a piece put under its name after the listing is kept", fresh, Call::AppearBeforeMaking, 2,
       0, 58,
       [&] {
         Files files = fresh;
         files["data.001"] = made["data.001"];
         files["data.002"] = "appeared";
         return files;
       }()},
      {"an older piece in another case is replaced under its spelling", other_case, Call::None, 1,
       0, 0, other_case_made},
      // Another job that opened the lock file this job made before it was locked finds no
      // mark in it and leaves it: the job that made it removes it.
      {"another job holds the lock of the pieces", older_split(), Call::Lock, 1, EWOULDBLOCK, 70,
       older_split()},
      {"a file system without locks", older_split(), Call::Lock, 1, ENOLCK, 75, older_split()},
      {"the source removed between its look-up and its opening", older_split(),
       Call::RemoveSourceFirst, 1, 0, 53, source_gone},
      // Several pieces at once: every piece takes its name by a rename, in the order of the
      // numbers, and what is above a piece that cannot is given up.
      {"3 at once: piece 2 cannot take its name", older_split(), Call::Rename, 3, EPERM, 75,
       replaced_up_to(1, ""), 3},
      {"2 at once: the new manifest cannot take its name", older_split(), Call::Rename, 6, EROFS,
       70, replaced_up_to(4, ""), 2},
      {"3 at once: a file put under piece 2's free name meanwhile is kept",
       fresh,
       Call::AppearBeforeNaming,
       2,
       0,
       58,
       {{"data.bin", kSource}, {"data.001", kSource.substr(0, 30)}, {"data.002", "appeared"}},
       3},
      {"4 at once: a file system that cannot rename without replacing", fresh, Call::None, 1, 0, 0,
       made, 4, false},
      {"4 asked for where neither is had: one at a time, the same files", fresh, Call::None, 1, 0,
       0, made, 4, false, false},
  };
  for (const Case& c : cases) run(c);
}

// The same refusal from the real kernel: a lock that another open of the file holds.
TEST_F(SplitOutputs, ASecondJobOnTheSamePiecesIsRefusedBeforeItChangesAnything) {
  for (const auto& [name, bytes] : older_split()) put(name, bytes);
  int held = open(path(".data.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  Snapshot before = files();
  start_console(host_);
  EXPECT_EQ(error_of([] { run_split("data.bin", 30); }), 70);
  error_of([] { close_all_channels(); });
  EXPECT_TRUE(files() == before) << "the refused split changed a file";
  close(held);
}

// A replaced piece is a new file: it has the mode any new file gets, not the older one's.
TEST_F(SplitOutputs, AReplacedPieceHasTheModeOfANewFile) {
  for (const auto& [name, bytes] : older_split()) put(name, bytes);
  ASSERT_EQ(chmod(path("data.001").c_str(), 0600), 0);
  mode_t mask = umask(022);
  start_console(host_);
  run_split("data.bin", 30);
  struct stat replaced {};
  struct stat made {};
  ASSERT_EQ(stat(path("data.001").c_str(), &replaced), 0);
  ASSERT_EQ(stat(path("data.ini").c_str(), &made), 0);
  umask(mask);
  EXPECT_EQ(replaced.st_mode & 07777, 0644u);
  EXPECT_EQ(made.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace brondex::test
