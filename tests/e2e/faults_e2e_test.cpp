// The real program under faults that really happen, with real files: a file size limit,
// a full or read-only disk in the middle of a split or a join, too many open files,
// folders that are missing or are files, names taken by directories, links or files that
// cannot be written, no standard output or a broken pipe, and signals and keys in the
// middle of a copy; and the refusals made before anything is written. Each time: what was
// written stays, nothing is lost or removed, and the error is said.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/pty_screen.h"
#include "tests/support/run_brondex.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

const std::string kOpening = "No status bar, it goes twice as fast without it";
constexpr int64_t kOldTime = 1'000'000'000;  // 2001: an old file stands out

std::string split_keys(std::string_view name, int64_t size) {
  return "1" + std::string(name) + "\r" + std::to_string(size) + "\r";
}

std::string join_keys(std::string_view manifest) {
  return "2" + std::string(manifest) + "\r";
}

std::string manifest_text(std::string_view name, int count) {
  return "\"" + std::string(name) + "\"\r\n" + std::to_string(count) + "\r\n";
}

std::string piece(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "data.%03d", number);
  return name;
}

void expect_error(const RunResult& run, std::string_view message) {
  EXPECT_EQ(run.status, std::optional<int>(255)) << run.describe();
  EXPECT_EQ(reported_error(run.out), std::optional<std::string>(message)) << run.describe();
}

// Everything that was there is unchanged (bytes and time), and nothing else is there but
// `made`, with exactly these bytes.
void expect_only(const Snapshot& before, const Snapshot& after,
                 const std::map<std::string, std::string>& made) {
  for (const auto& [name, state] : before) {
    if (made.contains(name)) continue;
    auto now = after.find(name);
    if (now == after.end()) {
      ADD_FAILURE() << name << " is gone";
    } else {
      EXPECT_TRUE(now->second == state) << name << " was changed";
    }
  }
  for (const auto& [name, state] : after) {
    auto wanted = made.find(name);
    if (wanted != made.end()) {
      EXPECT_EQ(state.bytes, wanted->second) << name;
    } else {
      EXPECT_TRUE(before.contains(name)) << name << " was made";
    }
  }
  for (const auto& [name, bytes] : made) EXPECT_TRUE(after.contains(name)) << name << " is missing";
}

// The pieces data.001, ... in dir: each is the source's slice at its place, every one but
// the last full; the sizes of those present, in order.
std::vector<std::size_t> piece_slices(const std::string& dir, const std::string& source,
                                      std::size_t size) {
  std::vector<std::size_t> sizes;
  for (int number = 1;; ++number) {
    std::string path = dir + "/" + piece(number);
    if (!path_exists(path)) return sizes;
    std::string bytes = read_file(path);
    std::size_t start = std::min(source.size(), sizes.size() * size);
    std::string slice = source.substr(start, size);
    EXPECT_EQ(bytes, slice.substr(0, bytes.size()))
        << piece(number) << " is no slice of the source";
    if (!sizes.empty()) {
      EXPECT_EQ(sizes.back(), size) << "a short piece before " << piece(number);
    }
    sizes.push_back(bytes.size());
  }
}

class Faults : public ::testing::Test {
 protected:
  // A file with an old time, so that a change shows.
  void put(std::string_view name, std::string_view bytes) const {
    std::string path = home_ + "/" + std::string(name);
    write_file(path, bytes);
    set_mtime(path, kOldTime);
  }
  // The pieces of source, cut at size, and their manifest, as a split leaves them.
  void put_pieces(const std::string& source, std::size_t size) const {
    int count = 0;
    for (std::size_t at = 0; at < source.size(); at += size)
      put(piece(++count), source.substr(at, size));
    put("data.ini", manifest_text("data.bin", count));
  }
  RunResult run(std::string typed, std::vector<RunLimit> limits = {},
                StdoutKind stdout_kind = StdoutKind::Captured,
                std::vector<std::string> env = {}) const {
    RunOptions options;
    options.env = std::move(env);
    options.cwd = dir_.path();
    options.typed = std::move(typed);
    options.limits = std::move(limits);
    options.stdout_kind = stdout_kind;
    options.ignored_signals = {SIGXFSZ};
    return run_program(options);
  }
  Snapshot files() const { return snapshot(dir_.path()); }

  TempDir dir_;
  std::string home_ = dir_.path();  // where put() puts files
};

TEST_F(Faults, AFileSizeLimitStopsASplitInItsPieceAndTheOldManifestIsOutOfForce) {
  const std::string source = pattern_bytes(250'000, 1);
  put("data.bin", source);
  put("data.ini", manifest_text("data.bin", 7));
  Snapshot before = files();

  RunResult split = run(split_keys("data.bin", 100'000), {{RLIMIT_FSIZE, 65'536}});
  expect_error(split, "Disk full");
  EXPECT_NE(split.out.find(kOpening + "\r\n"), std::string::npos) << split.describe();
  // The piece keeps the bytes that went in; no later piece is written, and the older
  // manifest was emptied before the first piece.
  expect_only(before, files(), {{"data.001", source.substr(0, 65'536)}, {"data.ini", ""}});
}

// From the smallest address space the loader can start the program in, upwards, until the
// split is done: where memory runs out during the job (the copy's buffer, a name), the
// report names the split's step in force, never the catch-all 00FF:0000, and every piece
// written holds the source's bytes.
TEST_F(Faults, ALackOfMemoryDuringASplitIsReportedAtItsStep) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer needs more address space than any limit";
  const std::string source = pattern_bytes(300'000, 5);
  put("data.bin", source);
  int mid_job = 0;
  bool finished = false;
  for (rlim_t kib = 2048; kib <= 65536 && !finished; kib += 32) {
    for (int n = 1; n <= 3; ++n) std::remove((home_ + "/" + piece(n)).c_str());
    std::remove((home_ + "/data.ini").c_str());
    RunResult split = run(split_keys("data.bin", 100'000), {{RLIMIT_AS, kib * 1024}});
    ASSERT_TRUE(split.status.has_value()) << kib << " KiB: " << split.describe();
    if (*split.status == 127) continue;  // the loader could not map the libraries
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    finished = *split.status == 0;
    if (split.out.find(kOpening) == std::string::npos) continue;  // not yet at the job
    for (int n = 1; n <= 3; ++n) {
      std::string path = home_ + "/" + piece(n);
      if (!path_exists(path)) continue;
      std::string bytes = read_file(path);
      EXPECT_EQ(bytes, source.substr(100'000 * static_cast<std::size_t>(n - 1), bytes.size()));
    }
    if (finished) continue;
    expect_error(split, "Out of memory");
    EXPECT_NE(split.out.find(" at address 0004:"), std::string::npos) << split.describe();
    ++mid_job;
  }
  EXPECT_TRUE(finished) << "no limit let the split finish";
  EXPECT_GT(mid_job, 0) << "no limit made memory run out during the split";
}

TEST_F(Faults, AFileSizeLimitStopsAJoinAndLeavesNoJoinedFile) {
  const std::string source = pattern_bytes(300'000, 2);
  put_pieces(source, 100'000);
  Snapshot before = files();

  RunResult join = run(join_keys("data.ini"), {{RLIMIT_FSIZE, 250'000}});
  expect_error(join, "Disk full");
  expect_only(before, files(), {});  // the file it made never had a name

  // With room again, the same join makes the whole file.
  RunResult again = run(join_keys("data.ini"));
  EXPECT_EQ(again.status, std::optional<int>(0)) << again.describe();
  expect_only(before, files(), {{"data.bin", source}});
}

// A tmpfs of 1 MiB in a mount namespace of the program's own: a disk that really fills
// up. The files are copied onto it, the program runs there, and everything is copied back
// (times kept) for the test to look at.
class SmallDisk : public Faults {
 protected:
  void SetUp() override {
    home_ = dir_.file("before");
    for (const char* d : {"before", "disk", "after"})
      std::filesystem::create_directory(dir_.file(d));
    RunResult probe = on_disk("", "mount -t tmpfs -o size=1m tmpfs \"$1\"");
    if (probe.status != std::optional<int>(0)) {
      GTEST_SKIP() << "no tmpfs can be mounted in a mount namespace here (unshare -m or "
                      "-r -m, mount -t tmpfs): "
                   << probe.describe();
    }
  }
  // Runs script under `unshare -m sh -c`, with $1 the disk, $2 the files to put on it,
  // $3 where they are copied back, $4 the program. A user other than root mounts in a
  // user namespace of its own (unshare -r -m), where it may.
  RunResult on_disk(std::string typed, const std::string& script) const {
    RunOptions options;
    options.argv = {"unshare",
                    "-m",
                    "--propagation",
                    "private",
                    "sh",
                    "-c",
                    script,
                    "sh",
                    dir_.file("disk"),
                    dir_.file("before"),
                    dir_.file("after"),
                    BRONDEX_BINARY};
    if (geteuid() != 0) options.argv.insert(options.argv.begin() + 1, "-r");
    options.typed = std::move(typed);
    return run_program(options);
  }
  // The disk can be made read-only once the files are on it, as a CD is. In a user
  // namespace only the mount, not the tmpfs itself, can be made read-only; either way a
  // write fails with EROFS.
  RunResult run_on_disk(std::string typed, bool read_only = false) const {
    const char* ro_remount =
        "mount -o remount,ro \"$1\" 2>/dev/null || mount -o remount,bind,ro \"$1\" || exit 94\n";
    return on_disk(std::move(typed),
                   "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 90\n"
                   "cp -a \"$2/.\" \"$1/\" || exit 91\n" +
                       std::string(read_only ? ro_remount : "") +
                       "cd \"$1\" || exit 92\n"
                       "\"$4\"\n"
                       "status=$?\n"
                       "cp -a \"$1/.\" \"$3/\" || exit 93\n"
                       "exit $status\n");
  }
  Snapshot before() const { return snapshot(dir_.file("before")); }
  Snapshot after() const { return snapshot(dir_.file("after")); }

  // What a failed split left cannot be joined: the join says so and changes nothing.
  void expect_join_refused() const {
    Snapshot left = after();
    RunOptions options;
    options.cwd = dir_.file("after");
    options.typed = join_keys("data.ini");
    RunResult join = run_program(options);
    expect_error(join, "Input past end of file");
    EXPECT_TRUE(after() == left);
  }
};

// A split over an older one whose disk fills up partway: each piece is replaced whole or
// not at all (a new piece is written beside the older one and takes its name when
// complete), so every piece holds either its new or its older bytes, and no temporary
// file is left. The older manifest, put out of force before piece 1, joins none of it.
TEST_F(SmallDisk, ASplitThatFailsHalfwayLeavesNoManifestThatJoinsItsPieces) {
  const std::string older = pattern_bytes(150'000, 21);
  const std::string source = pattern_bytes(300'000, 22);
  put("data.bin", source);
  for (int k = 1; k <= 3; ++k) put(piece(k), older.substr((k - 1) * 50'000, 50'000));
  put("data.ini", manifest_text("data.bin", 3));
  // What is left free on the disk of 256 pages: 30 pages, room for one new piece of 25
  // beside the older ones, not for all three.
  put("filler", std::string((256 - 74 - 3 * 13 - 1 - 30) * 4096, 'f'));
  RunResult split = run_on_disk(split_keys("data.bin", 100'000));
  expect_error(split, "Disk full");
  Snapshot now = after();
  EXPECT_EQ(now["data.001"].bytes, source.substr(0, 100'000));
  bool replaced = true;
  for (int k = 2; k <= 3; ++k) {
    const std::string& bytes = now[piece(k)].bytes;
    std::string older_piece = older.substr((k - 1) * 50'000, 50'000);
    std::string new_piece = source.substr((k - 1) * 100'000, 100'000);
    if (bytes == older_piece) replaced = false;
    EXPECT_TRUE(bytes == (replaced ? new_piece : older_piece)) << piece(k) << " is mixed";
  }
  EXPECT_FALSE(replaced) << "the disk never filled up";
  EXPECT_EQ(now["data.ini"].bytes, "");
  EXPECT_EQ(now.size(), 6u) << "a file was left behind";
  expect_join_refused();
}

TEST_F(SmallDisk, AFullDiskStopsAJoinAndLeavesNoJoinedFile) {
  const std::string source = pattern_bytes(600'000, 4);
  put_pieces(source, 200'000);
  RunResult join = run_on_disk(join_keys("data.ini"));
  expect_error(join, "Disk full");
  expect_only(before(), after(), {});  // the file it made never had a name, nor a hidden one
}

TEST_F(SmallDisk, OnAReadOnlyDiskNothingIsWrittenAndAJoinOverTheSameBytesNeedsNoWrite) {
  struct Case {
    const char* what;
    std::string typed;
    bool source_there;
    int status;
  } cases[] = {
      {"a split", split_keys("data.bin", 2), true, 255},
      {"a join with the source gone", join_keys("data.ini"), false, 255},
      {"a join over the intact source", join_keys("data.ini"), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.file("before"));
    std::filesystem::create_directory(dir_.file("before"));
    std::filesystem::remove_all(dir_.file("after"));
    std::filesystem::create_directory(dir_.file("after"));
    if (c.typed[0] == '2') put_pieces("12345", 2);
    if (c.source_there) put("data.bin", "12345");
    RunResult result = run_on_disk(c.typed, true);
    if (c.status == 0) {
      EXPECT_EQ(result.status, std::optional<int>(0)) << result.describe();
    } else {
      expect_error(result, "Permission denied");
    }
    expect_only(before(), after(), {});
  }
}

// A split that cannot be done whole is refused before its first piece: no file is made or
// changed, older manifests included.
TEST_F(Faults, ARefusedSplitWritesNothing) {
  struct Case {
    const char* typed_name;
    int size;
    const char* message;
  } cases[] = {
      {"missing.bin", 10, "File not found"},
      {"empty.bin", 10, "Input past end of file"},
      {"page.html", 10, "Bad file name"},  // page.htm, but its pieces page.h001, ... are cut
      {"many.bin", 2, "Bad file name"},    // piece 1000 would be many.100
      {"big.bin", 2, "Overflow"},          // more pieces than a manifest can count
      {"data.002", 2, "Bad file name"},    // the source is its own second piece
      {"data.ini", 2, "Bad file name"},    // the source is its own manifest
      {"ab", 2, "Illegal function call"},
      {"\"da,ta.bin\"", 2, "Bad file name"},
      {"da\"ta.bin", 2, "Bad file name"},
      // a folder the 8 + 3 cut would make longfold.ern, which is there too
      {"longfoldername1/data.bin", 2, "Bad file name"},
      {"verylongname", 2, "Bad file name"},         // there as typed: VERYLONG.NAM is not meant
      {"NoSuchFolder/x.zip", 2, "Path not found"},  // cut to NOSUCHFO.LDE, which is not there
      {"/x/NoSuchFolder/x.zip", 2, "Path not found"},
      {"\\dev\\zero", 2, "Path/File access error"},  // it would never end
      {"/dev/urandom", 2, "Path/File access error"},
      {"/dev/null", 2, "Input past end of file"},  // empty, as every reader finds it
  };
  put("empty.bin", "");
  put("page.htm", "x");
  put("many.bin", pattern_bytes(2000, 14));
  put("big.bin", pattern_bytes(70'000, 15));
  put("data.002", "xyz");
  put("data.ini", manifest_text("data.bin", 2));
  put("ab", "ab");
  for (const char* folder : {"longfoldername1", "longfold.ern"}) {
    std::filesystem::create_directory(home_ + "/" + folder);
    put(std::string(folder) + "/data.bin", "hello");
  }
  put("verylongname", "hello");
  put("VERYLONG.NAM", "other");
  for (const char* name : {"missing.ini", "empty.ini", "page.ini", "many.ini", "big.ini"}) {
    put(name, manifest_text("old.bin", 3));
  }
  Snapshot before = files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed_name);
    RunResult split = run(split_keys(c.typed_name, c.size));
    expect_error(split, c.message);
    expect_only(before, files(), {});
  }
}

// Where the design answers and nothing needs mending, a script gets the answer the
// terminal gets, at the same address: the keyboard cannot be split (it opens for Input
// only), and a join of it reads the manifest's fields from the rest of standard input,
// whose end is the field reader's "Input past end of file".
TEST_F(Faults, AScriptGetsTheDesignsAnswers) {
  struct Case {
    const char* what;
    std::string typed;
    const char* report;  // the report's line, or the last line of a normal end
    int status;
  } cases[] = {
      {"a split of the keyboard", split_keys("KYBD:", 2),
       "Bad file mode in module BRONDEX  at address 0004:000B", 255},
      {"a join of the keyboard that ends at once", join_keys("kybd:"),
       "Input past end of file in module BRONDEX  at address 0003:0009", 255},
      {"a join of the keyboard that ends after the name", join_keys("KYBD:") + "\"data.bin\"\r",
       "Input past end of file in module BRONDEX  at address 0003:000A", 255},
      {"a join of the keyboard given the whole manifest", join_keys("KYBD:") + "\"data.bin\"\r3\r",
       "Joined, now enjoy!", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    put_pieces("12345", 2);
    Snapshot before = files();
    RunResult result = run(c.typed);
    EXPECT_EQ(result.status, std::optional<int>(c.status)) << result.describe();
    EXPECT_TRUE(result.out.ends_with("\r\n" + std::string(c.report) + "\r\n")) << result.describe();
    expect_only(before, files(),
                c.status == 0 ? std::map<std::string, std::string>{{"data.bin", "12345"}}
                              : std::map<std::string, std::string>{});
  }
}

// A join whose pieces are not all there and readable is refused before the joined file is
// opened: nothing is made, and an older file of the joined name stays as it was.
TEST_F(Faults, ARefusedJoinWritesNothing) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;  // given the path of piece 2 or 3
    int piece;
    const char* message;
  } cases[] = {
      {"piece 2 missing", [](const std::string& p) { std::filesystem::remove(p); }, 2,
       "File not found"},
      {"the last piece missing", [](const std::string& p) { std::filesystem::remove(p); }, 3,
       "File not found"},
      {"piece 2 empty", [](const std::string& p) { write_file(p, ""); }, 2,
       "Input past end of file"},
      {"piece 2 a directory",
       [](const std::string& p) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       },
       2, "Path/File access error"},
  };
  for (bool older : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (older ? ", an older joined file there" : ""));
      std::filesystem::remove_all(dir_.path());
      std::filesystem::create_directory(dir_.path());
      put_pieces("12345", 2);
      c.damage(dir_.file(piece(c.piece)));
      if (older) put("data.bin", "an older file");
      Snapshot before = files();
      expect_error(run(join_keys("data.ini")), c.message);
      expect_only(before, files(), {});
    }
  }
}

// Names that are links left in the way (a tool that links equal files, a user's link):
// writing one piece through another's name, or through the old manifest's, would change
// a file already written. The split must not report success with pieces that are not
// the source's slices: it refuses and changes nothing, or it gives each name its own file.
TEST_F(Faults, PieceNamesThatShareOneFileDoNotMixThePieces) {
  const std::string source = pattern_bytes(100, 16);
  struct Case {
    const char* what;
    const char* name;
    const char* target;
    bool symbolic;
  } cases[] = {
      {"piece 3 a hard link to piece 1", "data.003", "data.001", false},
      {"piece 3 a symbolic link to piece 1", "data.003", "data.001", true},
      {"piece 2 a hard link to the old manifest", "data.002", "data.ini", false},
      {"piece 2 a symbolic link to the old manifest", "data.002", "data.ini", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    put("data.bin", source);
    put("data.001", "an old piece");
    put("data.ini", manifest_text("data.bin", 9));
    if (c.symbolic) {
      std::filesystem::create_symlink(c.target, dir_.file(c.name));
    } else {
      std::filesystem::create_hard_link(dir_.file(c.target), dir_.file(c.name));
    }
    Snapshot before = files();
    RunResult split = run(split_keys("data.bin", 30));
    ASSERT_TRUE(split.status.has_value()) << split.describe();
    if (*split.status == 0) {
      EXPECT_EQ(piece_slices(dir_.path(), source, 30), (std::vector<std::size_t>{30, 30, 30, 10}));
      EXPECT_EQ(read_file(dir_.file("data.ini")), manifest_text("data.bin", 4));
    } else {
      EXPECT_EQ(split.status, std::optional<int>(255)) << split.describe();
      EXPECT_TRUE(reported_error(split.out).has_value()) << split.describe();
      expect_only(before, files(), {});
    }
  }
}

std::string with_option(const char* name, const std::string& option) {
  const char* options = std::getenv(name);
  return std::string(name) + "=" + (options ? options + std::string(":") : "") + option;
}

// The sanitizers' own checks need descriptors: the type check a pipe, the leak check at
// the end a look into /proc. With none left they would fail the run themselves, so a run
// with too few descriptors goes without them.
std::vector<std::string> sanitizers_without_descriptors(const TempDir& dir) {
  write_file(dir.file("suppressions"), "vptr:*\n");
  return {with_option("UBSAN_OPTIONS", "suppressions=" + dir.file("suppressions")),
          with_option("ASAN_OPTIONS", "detect_leaks=0")};
}

TEST_F(Faults, TooManyOpenFilesStopsTheJobAndLosesNothing) {
  const std::string source = pattern_bytes(3000, 6);
  const std::string older = pattern_bytes(4000, 7);
  struct Case {
    const char* what;
    std::string typed;
    bool source_there;        // the split's source, or an older file of the joined name
    rlim_t open_files;        // 0, 1 and 2 are open at the start
    bool joined_may_be_made;  // an empty joined file: the join stopped before its first byte
  } cases[] = {
      {"a split whose source and piece cannot both be open", split_keys("data.bin", 1000), true, 4,
       false},
      {"a join whose pieces cannot be opened beside the joined file", join_keys("data.ini"), false,
       4, true},
      {"a join over an older file", join_keys("data.ini"), true, 4, false},
  };
  TempDir elsewhere;
  std::vector<std::string> env = sanitizers_without_descriptors(elsewhere);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    if (c.typed[0] == '1') {
      put("data.bin", source);
      put("data.ini", manifest_text("data.bin", 9));  // an older manifest
    } else {
      put_pieces(source, 1000);
      if (c.source_there) put("data.bin", older);
    }
    Snapshot before = files();
    RunResult result = run(c.typed, {{RLIMIT_NOFILE, c.open_files}}, StdoutKind::Captured, env);
    expect_error(result, "Too many files");
    Snapshot after = files();
    if (c.joined_may_be_made && after.contains("data.bin")) {
      expect_only(before, after, {{"data.bin", ""}});
    } else {
      expect_only(before, after, {});
    }
  }
}

TEST_F(Faults, AFolderThatIsMissingOrIsAFileIsReportedAndNothingIsMade) {
  struct Case {
    std::string typed;
    std::string manifest;  // the manifest file's text, for a join of m.ini
  } cases[] = {
      {split_keys("nodir\\data.bin", 1000), ""},
      {split_keys("nodir/data.bin", 1000), ""},
      {split_keys("x\\data.bin", 1000), ""},  // x is a file
      {split_keys("x\\y\\data.bin", 1000), ""},
      {join_keys("nodir\\data.ini"), ""},
      {join_keys("x\\data.ini"), ""},
      {join_keys("m.ini"), manifest_text("nodir\\data.bin", 2)},
      {join_keys("m.ini"), manifest_text("x\\data.bin", 2)},
      {join_keys("m.ini"), manifest_text("C:\\brxnone\\data.bin", 2)},
  };
  put("x", "a file, not a folder");
  put_pieces(pattern_bytes(2000, 8), 1000);
  put("data.bin", pattern_bytes(2000, 8));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed + " " + c.manifest);
    if (!c.manifest.empty()) put("m.ini", c.manifest);
    Snapshot before = files();
    expect_error(run(c.typed), "Path not found");
    expect_only(before, files(), {});
  }
}

// Every output name is checked before the first byte is written: a job with one that cannot
// be written is refused with nothing changed, older pieces and manifest included.
// A file that cannot be written in place of an output is the Outputs test's (a file this
// user may not write, or an immutable one as root), a refused open the host failures
// table's.
TEST_F(Faults, AFolderInPlaceOfANameRefusesTheJobBeforeItWritesAnything) {
  const std::string source = pattern_bytes(100, 9);
  struct Case {
    const char* what;
    const char* in_the_way;  // this name is a directory
    std::string typed;
  } cases[] = {
      {"piece 2 is a directory", "data.002", split_keys("data.bin", 30)},
      {"the manifest is a directory", "data.ini", split_keys("data.bin", 30)},
      {"the source is a directory", "dir.bin", split_keys("dir.bin", 30)},
      {"the joined file is a directory", "data.bin", join_keys("data.ini")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    bool join = c.typed[0] == '2';
    if (join) {
      put_pieces(source, 30);
      std::filesystem::remove(dir_.file("data.bin"));
    } else {
      put("data.bin", source);
    }
    std::string blocked = dir_.file(c.in_the_way);
    std::filesystem::remove(blocked);
    std::filesystem::create_directory(blocked);
    Snapshot before = files();
    RunResult result = run(c.typed);
    expect_error(result, "Path/File access error");
    expect_only(before, files(), {});
  }
}

// With descriptor 1 closed, the next file opened gets its number: the transcript must not
// go into a file of the job.
TEST_F(Faults, WithoutStandardOutputTheJobIsStillDone) {
  const std::string source = pattern_bytes(100, 11);
  struct Case {
    const char* what;
    StdoutKind stdout_kind;
    bool join;
  } cases[] = {
      {"a split with standard output closed", StdoutKind::Closed, false},
      {"a split into a broken pipe", StdoutKind::BrokenPipe, false},
      {"a join with standard output closed", StdoutKind::Closed, true},
      {"a join into a broken pipe", StdoutKind::BrokenPipe, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    if (c.join) {
      put_pieces(source, 30);
      std::filesystem::remove(dir_.file("data.bin"));
    } else {
      put("data.bin", source);
    }
    RunResult result =
        run(c.join ? join_keys("data.ini") : split_keys("data.bin", 30), {}, c.stdout_kind);
    EXPECT_EQ(result.status, std::optional<int>(0)) << result.describe();
    EXPECT_EQ(read_file(dir_.file("data.bin")), source);
    for (int k = 1; k <= 4; ++k) {
      EXPECT_EQ(read_file(dir_.file(piece(k))), source.substr((k - 1) * 30, 30)) << piece(k);
    }
    EXPECT_FALSE(path_exists(dir_.file(piece(5))));
    EXPECT_EQ(read_file(dir_.file("data.ini")), manifest_text("data.bin", 4));
  }
}

// A standard output that another program left non-blocking, and full: each write first
// finds no room (EAGAIN), and the program waits for it instead of dropping the text.
TEST_F(Faults, AStandardOutputThatTakesNothingForNowGetsTheWholeTranscriptAndReport) {
  Snapshot before = files();
  RunResult join = run(join_keys("none.ini"), {}, StdoutKind::NonBlockingFull);
  RunResult same = run(join_keys("none.ini"));
  EXPECT_EQ(join.status, std::optional<int>(255)) << join.describe();
  EXPECT_EQ(reported_error(join.out), std::optional<std::string>("File not found"))
      << join.describe();
  EXPECT_EQ(join.out, same.out) << "the transcript of a standard output with room";
  expect_only(before, files(), {});
}

TEST_F(Faults, AnErrorReportWithoutStandardOutputGoesIntoNoFile) {
  const std::string source = pattern_bytes(100, 13);
  put("data.bin", source);
  RunResult split = run(split_keys("data.bin", 30), {{RLIMIT_FSIZE, 20}}, StdoutKind::Closed);
  EXPECT_EQ(split.status, std::optional<int>(255)) << split.describe();
  EXPECT_EQ(read_file(dir_.file("data.bin")), source);
  EXPECT_EQ(read_file(dir_.file("data.001")), source.substr(0, 20));
  EXPECT_FALSE(path_exists(dir_.file("data.002")));
  EXPECT_FALSE(path_exists(dir_.file("data.ini")));
}

// Holds a lease on a file: another program's opening of it (for writing; for any access
// with a write lease) waits until the lease is given up, so that program stands still at a
// known place.
class LeaseHold {
 public:
  explicit LeaseHold(const std::string& path, int type = F_RDLCK) : type_(type) {
    signal(SIGIO, SIG_IGN);  // the kernel's note that someone waits for the file
    int access = type == F_WRLCK ? O_RDWR : O_RDONLY;
    fd_ = open(path.c_str(), access | O_CREAT | O_CLOEXEC, 0644);
    held_ = fd_ >= 0 && fcntl(fd_, F_SETLEASE, type) == 0;
  }
  ~LeaseHold() { release(); }
  bool held() const { return held_; }
  // Whether a program waits for the file now.
  bool waited_for() const { return fcntl(fd_, F_GETLEASE) != type_; }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int type_;
  int fd_ = -1;
  bool held_ = false;
};

bool poll_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class SignalFaults : public Faults {
 protected:
  static constexpr std::size_t kPiece = 1 << 20;
  // A split typed at a terminal, of a source of three pieces and a few bytes, which stands
  // still while it reads the older manifest (held by a lease), to see that it is one,
  // until the hold is given up.
  // Started as argv (brondex, or a shell line that runs it); with paste, both answers are
  // pasted at the name's prompt in one bracketed paste.
  std::unique_ptr<PtyScreen> split_held_at_older_manifest(
      std::unique_ptr<LeaseHold>& hold, const std::vector<std::string>& argv = {BRONDEX_BINARY},
      bool paste = false) {
    put("data.bin", source_);
    put("data.ini", manifest_text("data.bin", 4));  // an older split's
    hold = std::make_unique<LeaseHold>(dir_.file("data.ini"), F_WRLCK);
    if (!hold->held()) return nullptr;
    PtyOptions options;
    options.cwd = dir_.path();
    auto pty = std::make_unique<PtyScreen>(argv, options);
    EXPECT_TRUE(pty->wait_for_row(10, "         Split(1) or Join(2)?")) << pty->screen();
    pty->send("1");
    EXPECT_TRUE(pty->wait_for_row(12, "         ?")) << pty->screen();
    if (paste) {
      pty->send("\x1b[200~data.bin\r" + std::to_string(kPiece) + "\r\x1b[201~");
      EXPECT_TRUE(pty->wait_for_row(14, "         ? " + std::to_string(kPiece))) << pty->screen();
    } else {
      pty->send("data.bin\r");
      EXPECT_TRUE(pty->wait_for_row(14, "         ?")) << pty->screen();
      pty->send(std::to_string(kPiece) + "\r");
    }
    EXPECT_TRUE(poll_until([&] { return hold->waited_for(); }, 10000))
        << "the split never came to the older manifest";
    return pty;
  }
  const std::string source_ = pattern_bytes(3 * kPiece + 5, 12);
};

TEST_F(SignalFaults, TheOpeningMessageIsOnTheScreenWhileTheCopyRuns) {
  std::unique_ptr<LeaseHold> hold;
  auto pty = split_held_at_older_manifest(hold);
  if (!pty) GTEST_SKIP() << "no file lease can be taken here (fcntl F_SETLEASE)";
  // The message says why nothing moves: it is no use once the copy is over.
  EXPECT_TRUE(pty->wait_for_row(16, kOpening, 2000)) << pty->screen();
  EXPECT_EQ(pty->row(14), "         ? " + std::to_string(kPiece)) << pty->screen();
  hold->release();
  EXPECT_EQ(pty->wait_exit(), std::optional<int>(0)) << pty->screen();
}

TEST_F(SignalFaults, ASignalDuringASplitEndsItAndGivesTheTerminalBack) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    std::unique_ptr<LeaseHold> hold;
    auto pty = split_held_at_older_manifest(hold);
    if (!pty) GTEST_SKIP() << "no file lease can be taken here (fcntl F_SETLEASE)";
    EXPECT_FALSE(same_settings(pty->settings(), pty->initial_settings())) << "taken for the run";
    kill(pty->pid(), signal_number);
    EXPECT_EQ(pty->wait_exit(), std::optional<int>(128 + signal_number)) << pty->screen();
    hold->release();
    EXPECT_TRUE(same_settings(pty->settings(), pty->initial_settings()));
    EXPECT_TRUE(pty->cursor_visible());
    EXPECT_EQ(pty->row(10), "         Split(1) or Join(2)?") << "the screen is kept\n"
                                                             << pty->screen();
    // Stopped before its first piece: the source and the older manifest as they were, and
    // the lock of the pieces gone with the program.
    EXPECT_EQ(piece_slices(dir_.path(), source_, kPiece), std::vector<std::size_t>{});
    EXPECT_EQ(read_file(dir_.file("data.bin")), source_);
    EXPECT_EQ(read_file(dir_.file("data.ini")), manifest_text("data.bin", 4));
    Snapshot left = files();
    EXPECT_EQ(left.size(), 2u) << "a file was left behind";

    // The split done again over what the interrupted one left gives the right pieces.
    RunResult again = run(split_keys("data.bin", kPiece));
    EXPECT_EQ(again.status, std::optional<int>(0)) << again.describe();
    EXPECT_EQ(piece_slices(dir_.path(), source_, kPiece),
              (std::vector<std::size_t>{kPiece, kPiece, kPiece, 5}));
    EXPECT_EQ(read_file(dir_.file("data.ini")), manifest_text("data.bin", 4));
  }
}

// Keys that interrupt elsewhere are only typed ahead during the copy, and the signals of a
// resized window or a continue interrupt no transfer for good.
TEST_F(SignalFaults, KeysAndSignalsThatDoNotStopTheCopy) {
  struct Case {
    const char* what;
    const char* key;  // typed, or
    int signal_number;
  } cases[] = {
      {"Ctrl-C typed", "\x03", 0},      {"Ctrl-\\ typed", "\x1c", 0},
      {"Ctrl-Z typed", "\x1a", 0},      {"the window resized", nullptr, SIGWINCH},
      {"a continue", nullptr, SIGCONT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    std::unique_ptr<LeaseHold> hold;
    auto pty = split_held_at_older_manifest(hold);
    if (!pty) GTEST_SKIP() << "no file lease can be taken here (fcntl F_SETLEASE)";
    if (c.key != nullptr) {
      pty->send(c.key);
      // The key stays typed and unread: it is no interrupt.
      EXPECT_TRUE(poll_until([&] { return pty->typed_not_read() == 1; }, 2000));
    } else {
      kill(pty->pid(), c.signal_number);
    }
    hold->release();
    EXPECT_EQ(pty->wait_exit(), std::optional<int>(0)) << pty->screen();
    EXPECT_EQ(pty->row(17), "Finished!!") << pty->screen();
    EXPECT_EQ(piece_slices(dir_.path(), source_, kPiece),
              (std::vector<std::size_t>{kPiece, kPiece, kPiece, 5}));
    EXPECT_EQ(read_file(dir_.file("data.ini")), manifest_text("data.bin", 4));
    EXPECT_TRUE(same_settings(pty->settings(), pty->initial_settings()));
  }
}

// What is typed during a copy reaches the next program as typed, once the split has
// ended: its keys, and a paste whole with its markers (a shell that reads them inserts
// it without running it); never a report the terminal sent meanwhile.
TEST_F(SignalFaults, OnlyKeysTypedDuringACopyReachTheShell) {
  struct Case {
    const char* what;
    std::string typed;  // during the copy
    std::string given;  // what the shell reads afterwards
  } cases[] = {
      {"an SGR mouse report between keys", "a\x1b[<0;10;5Mb", "ab"},
      {"a lone paste end", "a\x1b[201~b", "ab"},
      {"focus reports", "\x1b[Oa\x1b[I", "a"},
      {"an arrow key stays as typed", "\x1b[Ax", "\x1b[Ax"},
      // it would interrupt whatever runs when it goes back
      {"Ctrl-C is not given back",
       "a\x03"
       "b",
       "ab"},
      {"a paste, whole with its markers", "\x1b[200~ls\r\x1b[201~", "\x1b[200~ls\n\x1b[201~"},
  };
  const std::vector<std::string> shell = {
      "/bin/sh", "-c", "\"$0\"; stty -icanon -echo min 0 time 10; cat >after.txt", BRONDEX_BINARY};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    std::unique_ptr<LeaseHold> hold;
    auto pty = split_held_at_older_manifest(hold, shell);
    if (!pty) GTEST_SKIP() << "no file lease can be taken here (fcntl F_SETLEASE)";
    pty->send(c.typed);
    EXPECT_TRUE(poll_until(
        [&] { return pty->typed_not_read() == static_cast<int>(c.typed.size()); }, 2000));
    hold->release();
    EXPECT_TRUE(pty->wait_exit(10000).has_value()) << pty->screen();
    EXPECT_EQ(pty->row(17), "Finished!!") << pty->screen();
    EXPECT_EQ(read_file(dir_.file("after.txt")), c.given);
  }
}

// Both answers pasted at the name's prompt answer it as typed ones do, and the paste's end
// marker, still unread when the copy began, does not reach the shell.
TEST_F(SignalFaults, APastedAnswerLeavesNoMarkerForTheShell) {
  std::unique_ptr<LeaseHold> hold;
  auto pty = split_held_at_older_manifest(
      hold,
      {"/bin/sh", "-c", "\"$0\"; stty -icanon -echo min 0 time 10; cat >after.txt", BRONDEX_BINARY},
      true);
  if (!pty) GTEST_SKIP() << "no file lease can be taken here (fcntl F_SETLEASE)";
  EXPECT_EQ(pty->row(12), "         ? data.bin") << pty->screen();
  hold->release();
  EXPECT_TRUE(pty->wait_exit(10000).has_value()) << pty->screen();
  EXPECT_EQ(pty->row(14), "         ? " + std::to_string(kPiece)) << pty->screen();
  EXPECT_EQ(pty->row(17), "Finished!!") << pty->screen();
  EXPECT_EQ(piece_slices(dir_.path(), source_, kPiece),
            (std::vector<std::size_t>{kPiece, kPiece, kPiece, 5}));
  EXPECT_EQ(read_file(dir_.file("after.txt")), "");
}

}  // namespace
}  // namespace brondex::test
