// Outputs that lose nothing, with the real program: a join only makes, keeps or extends its
// file; a split puts an older manifest out of force; every name a job writes (each piece,
// the manifest, the joined name) is missing or a regular file of its folder that can be
// written, or the job is refused before its first byte; a FIFO to read ends in "Input past
// end of file" instead of a hang; devices named in a manifest get the device table's
// errors; another process at work in the folder while a join runs never gets the join's
// bytes, nor a wrong file reported as joined; what would refuse a job later (append-only
// and immutable outputs and folders) refuses it before its first byte. Each case is a
// folder `work` (where the program runs) beside a folder `outside` that links may lead
// to, a job typed, and its outcome: the error, or the files it makes or changes. Every
// other entry of both folders keeps its type, link target, bytes and time. Last, host
// answers the kernel will not give root (a piece that cannot be read, a sticky folder of
// another user, no unnamed files) through a file host installed in the test's process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/join_engine.h"
#include "engine/piece_names.h"
#include "engine/split_engine.h"
#include "platform/file_host.h"
#include "tests/support/folder_test.h"
#include "tests/support/passing_host.h"
#include "tests/support/run_brondex.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

constexpr int64_t kOldTime = 1'000'000'000;  // 2001: a file that was touched stands out

const std::string kSource = pattern_bytes(100, 31);  // in pieces of 30: data.001 to data.004
const std::string kVictim = "a file outside the folder";

std::string split_keys(std::string_view name, int size = 30) {
  return "1" + std::string(name) + "\r" + std::to_string(size) + "\r";
}

std::string join_keys(std::string_view manifest) {
  return "2" + std::string(manifest) + "\r";
}

std::string manifest_text(std::string_view name, int count) {
  return "\"" + std::string(name) + "\"\r\n" + std::to_string(count) + "\r\n";
}

std::string piece(int number) {
  return "work/data.00" + std::to_string(number);
}

// Sets or clears a file's or a folder's append-only flag; false where there is none.
bool set_append_only(const std::string& path, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// The files of a case, put under the top folder by their paths from it ("work/data.bin").
class Folder {
 public:
  explicit Folder(const TempDir& top) : top_(top) {
    for (const char* folder : {"work", "outside"}) std::filesystem::create_directory(at(folder));
    put("outside/victim", kVictim);
  }
  ~Folder() {
    for (const std::string& path : immutable_) set_immutable(path, false);
    for (const std::string& path : append_only_) set_append_only(path, false);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  std::string at(std::string_view path) const { return top_.file(path); }
  void put(std::string_view path, std::string_view bytes) const {
    write_file(at(path), bytes);
    set_mtime(at(path), kOldTime);
  }
  void remove(std::string_view path) const { std::filesystem::remove(at(path)); }
  // What the split of kSource into pieces of 30 leaves, with or without the source.
  void put_split(bool source_there) const {
    for (int k = 1; k <= 4; ++k) put(piece(k), kSource.substr((k - 1) * 30, 30));
    put("work/data.ini", manifest_text("data.bin", 4));
    if (source_there) put("work/data.bin", kSource);
  }
  // The source with an older split's piece 1 and manifest beside it.
  void put_source_over_older_split() const {
    put("work/data.bin", kSource);
    put(piece(1), "an older piece");
    put("work/data.ini", manifest_text("data.bin", 9));
  }
  // What stands in the way of an output, in place of whatever is there.
  void fifo(std::string_view path) const {
    remove(path);
    ASSERT_EQ(mkfifo(at(path).c_str(), 0644), 0);
  }
  void link(std::string_view path, const std::string& target) const {
    remove(path);
    std::filesystem::create_symlink(target, at(path));
  }
  void directory(std::string_view path) const {
    remove(path);
    std::filesystem::create_directory(at(path));
  }
  // A file that this user cannot write: no write permission, or, for root, whom
  // permission bits do not stop, an immutable file; false when none can be made here.
  bool read_only(std::string_view path, std::string_view bytes) {
    put(path, bytes);
    if (geteuid() != 0) return chmod(at(path).c_str(), 0444) == 0;
    if (!set_immutable(at(path), true)) return false;
    immutable_.push_back(at(path));
    return true;
  }
  // A folder whose names cannot change; false when none can be made here.
  bool fixed_folder(std::string_view path) {
    if (!set_immutable(at(path), true)) return false;
    immutable_.push_back(at(path));
    return true;
  }
  // A file or folder that only takes new bytes or names; false when none can be made here.
  bool append_only(std::string_view path) {
    if (!set_append_only(at(path), true)) return false;
    append_only_.push_back(at(path));
    return true;
  }

 private:
  const TempDir& top_;
  std::vector<std::string> immutable_;
  std::vector<std::string> append_only_;
};

// What a split of kSource into pieces of 30 makes: four pieces and the manifest.
std::map<std::string, std::string> split_of_source() {
  return {{piece(1), kSource.substr(0, 30)},
          {piece(2), kSource.substr(30, 30)},
          {piece(3), kSource.substr(60, 30)},
          {piece(4), kSource.substr(90)},
          {"work/data.ini", manifest_text("data.bin", 4)}};
}

struct Case {
  std::string what;
  std::function<bool(Folder&)> set_up;  // false: the case cannot be made here
  std::string typed;
  const char* error;  // the message reported, or nullptr for a job done
  std::map<std::string, std::string> changed = {};  // made or changed: path -> bytes after
  const char* unmakeable = "no file here can be made immutable";  // why set_up said false
  // Another process at work while the job runs: the file `held` is held (a lease) so that
  // the job's opening of it waits; `during` then changes the folder and lets the job go
  // on. What it changes (`touched`, and the times of its folders) is not compared.
  const char* held = nullptr;
  std::function<void(Folder&)> during = nullptr;
  std::vector<std::string> touched = {};
  std::function<void(Folder&)> then = nullptr;  // what else the job must have left
};

// The case c, with a change made by another process when the job opens `held`.
Case mid_job(Case c, const char* held, std::vector<std::string> touched,
             std::function<void(Folder&)> during) {
  c.held = held;
  c.touched = std::move(touched);
  c.during = std::move(during);
  return c;
}

// Outputs of a split, and the joined name of a join, each in the ways it can stand in the
// way, with the error the job is refused with.
std::vector<Case> names_in_the_way() {
  struct Output {
    const char* what;
    const char* path;
    bool join;
  } outputs[] = {
      {"piece 2", "work/data.002", false},
      {"the manifest", "work/data.ini", false},
      {"the joined name", "work/data.bin", true},
  };
  std::vector<Case> cases;
  for (const Output& o : outputs) {
    std::string path = o.path;
    auto base = [join = o.join](Folder& f) {
      if (join) {
        f.put_split(false);
      } else {
        f.put_source_over_older_split();
      }
    };
    std::string typed = o.join ? join_keys("data.ini") : split_keys("data.bin");
    auto with = [&](const char* what, const std::function<bool(Folder&)>& block,
                    const char* error) {
      cases.push_back({std::string(o.what) + " " + what,
                       [base, block](Folder& f) { return base(f), block(f); }, typed, error});
    };
    with(
        "a FIFO", [path](Folder& f) { return f.fifo(path), true; }, "Path/File access error");
    with(
        "a link to /dev/null", [path](Folder& f) { return f.link(path, "/dev/null"), true; },
        "Bad file name");
    with(
        "a link to a file outside",
        [path](Folder& f) { return f.link(path, "../outside/victim"), true; }, "Bad file name");
    with(
        "a link to nothing", [path](Folder& f) { return f.link(path, "../outside/none"), true; },
        "Bad file name");
    with(
        "a folder", [path](Folder& f) { return f.directory(path), true; },
        "Path/File access error");
    with(
        "a file that cannot be written",
        [path](Folder& f) { return f.read_only(path, "old bytes of another length"); },
        "Path/File access error");
  }
  return cases;
}

std::vector<Case> other_cases() {
  std::string changed_byte = kSource;
  changed_byte[77] ^= 1;
  std::vector<Case> cases = {
      // The join writes only where nothing is lost.
      {"a join over the longer original (a manifest of one piece)",
       [](Folder& f) {
         f.put_split(true);
         f.put("work/one.ini", manifest_text("data.bin", 1));
         return true;
       },
       join_keys("one.ini"), "File already exists"},
      {"a join over a file of the joined length with one byte different",
       [changed_byte](Folder& f) {
         return f.put_split(false), f.put("work/data.bin", changed_byte), true;
       },
       join_keys("data.ini"), "File already exists"},
      {"a join over a shorter file that differs",
       [](Folder& f) { return f.put_split(false), f.put("work/data.bin", "other bytes"), true; },
       join_keys("data.ini"), "File already exists"},
      {"a join after the source was moved away",
       [](Folder& f) { return f.put_split(false), true; },
       join_keys("data.ini"),
       nullptr,
       {{"work/data.bin", kSource}}},
      {"a join over the intact source: unchanged, its time kept",
       [](Folder& f) { return f.put_split(true), true; }, join_keys("data.ini"), nullptr},
      {"a join over what an interrupted join left",
       [](Folder& f) {
         return f.put_split(false), f.put("work/data.bin", kSource.substr(0, 45)), true;
       },
       join_keys("data.ini"),
       nullptr,
       {{"work/data.bin", kSource}}},
      {"a join of pieces that are links to files outside",
       [](Folder& f) {
         f.put_split(false);
         f.put("outside/p2", kSource.substr(30, 30));
         f.link(piece(2), "../outside/p2");
         return true;
       },
       join_keys("data.ini"),
       nullptr,
       {{"work/data.bin", kSource}}},
      // The split over older files.
      {"a split over an older, longer set of pieces",
       [](Folder& f) {
         f.put("work/data.bin", kSource);
         for (int k = 1; k <= 6; ++k) f.put(piece(k), std::string(45, 'o'));
         f.put("work/data.ini", manifest_text("data.bin", 6));
         return true;
       },
       split_keys("data.bin"), nullptr, split_of_source()},
      {"a split of a source that is a link to a file outside",
       [](Folder& f) {
         f.put("outside/source", kSource);
         f.link("work/data.bin", "../outside/source");
         return true;
       },
       split_keys("data.bin"), nullptr, split_of_source()},
      // A FIFO that is read never makes the job wait for its other end.
      {"a join of a manifest that is a FIFO",
       [](Folder& f) { return f.put_split(false), f.fifo("work/data.ini"), true; },
       join_keys("data.ini"), "Input past end of file"},
      {"a split of a source that is a FIFO",
       [](Folder& f) { return f.fifo("work/data.bin"), true; }, split_keys("data.bin"),
       "Input past end of file"},
  };
  // Devices named in a manifest: the device table's answers to a Binary opening.
  const std::pair<const char*, const char*> devices[] = {
      {"SCRN:abc", "Bad file mode"}, {"CONS:abc", "Bad file mode"}, {"KYBD:abc", "Bad file mode"},
      {"LPT1:abc", "Bad file mode"}, {"LPT3:abc", "Bad file mode"}, {"PIPE:abc", "Feature removed"},
  };
  for (auto [name, error] : devices) {
    std::string manifest = manifest_text(name, 1);
    cases.push_back({std::string("a manifest naming ") + name,
                     [manifest](Folder& f) { return f.put("work/dev.ini", manifest), true; },
                     join_keys("dev.ini"), error});
  }
  return cases;
}

constexpr int64_t kMiB = 1 << 20;

// A sparse source of 4 MiB: 4 KiB of data at its start and at 3 MiB, holes elsewhere.
std::string sparse_source() {
  std::string bytes(4 * kMiB, '\0');
  std::string data = pattern_bytes(4096, 41);
  bytes.replace(0, data.size(), data);
  bytes.replace(3 * kMiB, data.size(), data);
  return bytes;
}

// The sparse source, with 8 MiB of blocks preallocated past its end (`fallocate -n`), so
// that its allocated size passes its size. False where blocks cannot be preallocated so.
bool put_preallocated_sparse_source(Folder& f) {
  std::string data = sparse_source().substr(0, 4096);
  std::string path = f.at("work/data.bin");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, 4 * kMiB) == 0 && pwrite(fd, data.data(), data.size(), 0) == 4096 &&
            pwrite(fd, data.data(), data.size(), 3 * kMiB) == 4096 &&
            fallocate(fd, FALLOC_FL_KEEP_SIZE, 4 * kMiB, 8 * kMiB) == 0;
  struct stat st {};
  ok = ok && fstat(fd, &st) == 0 && st.st_blocks * 512 >= 4 * kMiB;
  close(fd);
  set_mtime(path, kOldTime);
  return ok;
}

// What the split of the sparse source into pieces of 1,000,000 makes.
std::map<std::string, std::string> split_of_sparse_source() {
  std::string bytes = sparse_source();
  std::map<std::string, std::string> made;
  for (int k = 1; k <= 5; ++k) {
    made[piece(k)] = bytes.substr(static_cast<std::size_t>(k - 1) * 1'000'000, 1'000'000);
  }
  made["work/data.ini"] = manifest_text("data.bin", 5);
  return made;
}

// Outputs that another process reaches for while the job runs, and the refusals that
// come before the first byte where the folder or an older output would refuse later.
std::vector<Case> other_processes_and_refusals() {
  auto split_there = [](Folder& f) { return f.put_split(false), true; };
  auto partial_join = [](Folder& f) {
    return f.put_split(false), f.put("work/data.bin", kSource.substr(0, 45)), true;
  };
  std::vector<Case> cases = {
      mid_job({"piece 3 made a link to the joined name while the join runs", split_there,
               join_keys("data.ini"), "File not found"},
              "work/data.002", {"work/data.003"}, [](Folder& f) { f.link(piece(3), "data.bin"); }),
      mid_job({"piece 3 made a link to the manifest while the join runs", split_there,
               join_keys("data.ini"), "Bad file name"},
              "work/data.002", {"work/data.003"}, [](Folder& f) { f.link(piece(3), "data.ini"); }),
      mid_job({"piece 3 made a folder, which cannot be read, while the join runs", split_there,
               join_keys("data.ini"), "Path/File access error"},
              "work/data.002", {"work/data.003"}, [](Folder& f) { f.directory(piece(3)); }),
      mid_job({"piece 3 made a link to the partial joined file while the join completes it",
               partial_join,
               join_keys("data.ini"),
               "Bad file name",
               {{"work/data.bin", kSource.substr(0, 60)}}},
              "work/data.002", {"work/data.003"}, [](Folder& f) { f.link(piece(3), "data.bin"); }),
      {"two piece names that are one file (hard links) are joined as they are",
       [](Folder& f) {
         f.put_split(false);
         f.remove(piece(3));
         std::filesystem::create_hard_link(f.at(piece(2)), f.at(piece(3)));
         return true;
       },
       join_keys("data.ini"),
       nullptr,
       {{"work/data.bin", kSource.substr(0, 60) + kSource.substr(30, 30) + kSource.substr(90)}}},
      {"a partial joined file that is a hard link to a file outside",
       [](Folder& f) {
         f.put_split(false);
         f.put("work/data.bin", kSource.substr(0, 45));
         std::filesystem::create_hard_link(f.at("work/data.bin"), f.at("outside/backup"));
         return true;
       },
       join_keys("data.ini"), "File already exists"},
      {"an older piece that is append-only",
       [](Folder& f) {
         f.put_source_over_older_split();
         for (int k = 2; k <= 4; ++k) f.put(piece(k), "an older piece");
         return f.append_only(piece(3));
       },
       split_keys("data.bin"),
       "Path/File access error",
       {},
       "no file here can be append-only"},
      {"a split in an append-only folder",
       [](Folder& f) { return f.put("work/data.bin", kSource), f.append_only("work"); },
       split_keys("data.bin"),
       "Path/File access error",
       {},
       "no folder here can be append-only"},
      {"a split over an older split in an immutable folder",
       [](Folder& f) {
         f.put_source_over_older_split();
         for (int k = 2; k <= 4; ++k) f.put(piece(k), "an older piece");
         return f.fixed_folder("work");
       },
       split_keys("data.bin"), "Path/File access error"},
      {"a join in an append-only folder makes its file",
       [](Folder& f) { return f.put_split(false), f.append_only("work"); },
       join_keys("data.ini"),
       nullptr,
       {{"work/data.bin", kSource}},
       "no folder here can be append-only"},
  };
  Case appeared = mid_job({"a file put under the joined name while the join runs is kept",
                           split_there, join_keys("data.ini"), "File already exists"},
                          "work/data.002", {"work/data.bin"},
                          [](Folder& f) { f.put("work/data.bin", "someone else's"); });
  appeared.then = [](Folder& f) { EXPECT_EQ(read_file(f.at("work/data.bin")), "someone else's"); };
  cases.push_back(appeared);
  // The preallocated sparse source: its pieces keep its holes.
  Case preallocated{"a sparse source with blocks preallocated past its end",
                    put_preallocated_sparse_source,
                    split_keys("data.bin", 1'000'000),
                    nullptr,
                    split_of_sparse_source(),
                    "no blocks can be preallocated past a file's end here"};
  preallocated.then = [](Folder& f) {
    for (int k = 1; k <= 5; ++k) {
      struct stat st {};
      ASSERT_EQ(stat(f.at(piece(k)).c_str(), &st), 0);
      EXPECT_LE(st.st_blocks * 512, 64 * 1024) << piece(k) << " lost its holes";
    }
  };
  cases.push_back(preallocated);
  return cases;
}

// Whether a folder's time may move: a file was made in it.
bool made_in(const std::string& folder, const Snapshot& before,
             const std::map<std::string, std::string>& changed) {
  for (const auto& [name, bytes] : changed) {
    if (name.starts_with(folder + "/") && !before.contains(name)) return true;
  }
  return false;
}

// Everything that was there is unchanged (type, target, bytes and time; a folder's time
// only where a file was made in it, where the job took the lock of its pieces (a file made
// and removed again), or where another process changed it), and nothing else is there but
// `changed`, with exactly these bytes, and what another process `touched`.
void expect_only(const Snapshot& before, const Snapshot& after,
                 const std::map<std::string, std::string>& changed,
                 const std::vector<std::string>& touched = {}) {
  std::set<std::string> theirs(touched.begin(), touched.end());
  for (const std::string& name : touched) {
    for (auto cut = name.rfind('/'); cut != std::string::npos; cut = name.rfind('/', cut - 1)) {
      theirs.insert(name.substr(0, cut));
      if (cut == 0) break;
    }
  }
  for (const auto& [name, state] : before) {
    if (changed.contains(name) || theirs.contains(name)) continue;
    auto now = after.find(name);
    if (now == after.end()) {
      ADD_FAILURE() << name << " is gone";
    } else if (state.type == EntryType::Directory &&
               (name == "work" || made_in(name, before, changed))) {
      EXPECT_EQ(now->second.type, EntryType::Directory) << name;
    } else {
      EXPECT_TRUE(now->second == state) << name << " was changed";
    }
  }
  for (const auto& [name, state] : after) {
    if (theirs.contains(name)) continue;
    auto wanted = changed.find(name);
    if (wanted != changed.end()) {
      EXPECT_EQ(state.type, EntryType::File) << name;
      EXPECT_EQ(state.bytes, wanted->second) << name;
    } else {
      EXPECT_TRUE(before.contains(name)) << name << " was made";
    }
  }
  for (const auto& [name, bytes] : changed) {
    EXPECT_TRUE(after.contains(name)) << name << " is missing";
  }
}

// A write lease on a file: another process's opening of it waits until the lease is given
// up, and this process is told (SIGIO) that one began.
class OpeningHeld {
 public:
  explicit OpeningHeld(const std::string& path) {
    sigemptyset(&io_);
    sigaddset(&io_, SIGIO);
    pthread_sigmask(SIG_BLOCK, &io_, &old_mask_);  // taken by sigtimedwait, never delivered
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    held_ = fd_ >= 0 && fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
  }
  ~OpeningHeld() {
    release();
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  OpeningHeld(const OpeningHeld&) = delete;
  OpeningHeld& operator=(const OpeningHeld&) = delete;

  bool held() const { return held_; }
  // Whether another process began to open the file within ms milliseconds.
  bool wait_for_opening(int ms) {
    timespec limit{ms / 1000, (ms % 1000) * 1'000'000L};
    siginfo_t info{};
    return sigtimedwait(&io_, &info, &limit) == SIGIO;
  }
  void release() {
    if (fd_ < 0) return;
    fcntl(fd_, F_SETLEASE, F_UNLCK);
    close(fd_);
    fd_ = -1;
  }

 private:
  sigset_t io_{};
  sigset_t old_mask_{};
  int fd_ = -1;
  bool held_ = false;
};

// The program, with another process's change made when it opens c.held.
RunResult run_with_change(const Case& c, Folder& folder, const RunOptions& options) {
  OpeningHeld lease(folder.at(c.held));
  if (!lease.held()) {
    ADD_FAILURE() << "no lease on " << c.held << ": " << std::strerror(errno);
    return {};
  }
  RunResult result;
  std::thread job([&] { result = run_program(options); });
  bool opened = lease.wait_for_opening(options.deadline_ms);
  EXPECT_TRUE(opened) << "the job never opened " << c.held;
  if (opened) c.during(folder);
  lease.release();
  job.join();
  return result;
}

// A case that cannot be made here (root writes any file but an immutable one, which not
// every file system can make) is noted in not_made with the reason, and not run.
void run_case(const Case& c, std::vector<std::string>& not_made) {
  SCOPED_TRACE(c.what);
  TempDir top;
  Folder folder(top);
  if (!c.set_up(folder)) {
    not_made.push_back(c.what + ": " + c.unmakeable);
    return;
  }
  Snapshot before = snapshot(top.path());
  RunOptions options;
  options.cwd = top.file("work");
  options.typed = c.typed;
  options.deadline_ms = 10000;
  RunResult result = c.held != nullptr ? run_with_change(c, folder, options) : run_program(options);
  ASSERT_TRUE(result.status.has_value()) << "no end in 10 s (a hang): " << result.describe();
  if (c.error != nullptr) {
    EXPECT_EQ(result.status, std::optional<int>(255)) << result.describe();
    EXPECT_EQ(reported_error(result.out), std::optional<std::string>(c.error)) << result.describe();
  } else {
    EXPECT_EQ(result.status, std::optional<int>(0)) << result.describe();
    EXPECT_TRUE(result.out.ends_with("Finished!!\r\n") ||
                result.out.ends_with("Joined, now enjoy!\r\n"))
        << result.describe();
  }
  expect_only(before, snapshot(top.path()), c.changed, c.touched);
  if (c.then) c.then(folder);
}

// Every case of the table; the ones that cannot be made here skip the test with their
// reasons once the others have run (a failure of another still fails it).
void run_cases(const std::vector<Case>& cases) {
  std::vector<std::string> not_made;
  for (const Case& c : cases) run_case(c, not_made);
  if (!not_made.empty()) {
    std::string reasons;
    for (const std::string& r : not_made) reasons += "\n  " + r;
    GTEST_SKIP() << not_made.size() << " of " << cases.size()
                 << " cases cannot be made here:" << reasons;
  }
}

TEST(Outputs, ANameInTheWayRefusesTheJobBeforeAnythingIsWritten) {
  run_cases(names_in_the_way());
}

TEST(Outputs, TheJoinOnlyMakesKeepsOrExtendsAndReadsNoFifoForEver) {
  run_cases(other_cases());
}

TEST(Outputs, AnotherProcessNeverGetsTheJobsBytesAndRefusalsComeBeforeTheFirstByte) {
  run_cases(other_processes_and_refusals());
}

// A file host that passes every call on to the Linux file system, but fails or answers
// the calls its hooks take (each returns false to pass the call on): a minimal stand-in
// for host failures that the kernel will not make for root.
struct AnsweringHost final : PassingHost {
  std::function<bool(const std::string& name, HostCall& answer)> open_hook;
  std::function<bool(const std::string& name, HostCall& answer)> may_read_hook;
  std::function<void(const std::string& name, HostFileInfo& info)> look_hook;
  std::function<void(HostFileInfo& info)> look_handle_hook;
  int open_unnamed_failure = 0;
  int rename_failure = 0;
  int proc_link_failure = 0;  // a link through /proc/self/fd
  uint32_t user_id = 0;
  bool user_answered = false;
  std::string longer_at_open;  // a file one byte longer at its opening than after it
  int longer_handle = -1;

  HostCall open(int folder, const std::string& name, const HostOpening& how) override {
    HostCall answer;
    if (open_hook && open_hook(name, answer)) return answer;
    answer = linux().open(folder, name, how);
    if (answer.ok() && name == longer_at_open) longer_handle = static_cast<int>(answer.value);
    return answer;
  }
  HostCall look(int folder, const std::string& name, bool follow, HostFileInfo& info) override {
    HostCall answer = linux().look(folder, name, follow, info);
    if (answer.ok() && look_hook) look_hook(name, info);
    return answer;
  }
  HostCall look_handle(int handle, HostFileInfo& info) override {
    HostCall answer = linux().look_handle(handle, info);
    if (answer.ok() && look_handle_hook) look_handle_hook(info);
    if (answer.ok() && handle == longer_handle) {
      ++info.size;  // at its opening only: it shrinks by a byte just after
      longer_handle = -1;
    }
    return answer;
  }
  HostCall may_read(int folder, const std::string& name) override {
    HostCall answer;
    if (may_read_hook && may_read_hook(name, answer)) return answer;
    return linux().may_read(folder, name);
  }
  HostCall open_unnamed(int folder) override {
    if (open_unnamed_failure != 0) return {0, open_unnamed_failure};
    return linux().open_unnamed(folder);
  }
  HostCall link(int from_folder, const std::string& from_name, int to_folder,
                const std::string& to_name, HostLinkFrom from) override {
    if (proc_link_failure != 0 && from == HostLinkFrom::FollowedName) return {0, proc_link_failure};
    return linux().link(from_folder, from_name, to_folder, to_name, from);
  }
  HostCall rename(int folder, const std::string& from, const std::string& to,
                  bool replace) override {
    if (rename_failure != 0 && !replace) return {0, rename_failure};
    return linux().rename(folder, from, to, replace);
  }
  uint32_t user() override { return user_answered ? user_id : linux().user(); }
};

class HostAnswers : public FolderTest {
 protected:
  void TearDown() override {
    reset_file_host();
    FolderTest::TearDown();
  }
};

constexpr uint32_t kOtherUser = 4242;

// What a split of `source` into pieces of `size` leaves, by name.
std::map<std::string, std::string> pieces_of(const std::string& source, std::size_t size) {
  std::map<std::string, std::string> files;
  std::size_t count = (source.size() + size - 1) / size;
  for (std::size_t k = 1; k <= count; ++k) {
    std::string number = std::to_string(k);
    files["data." + std::string(3 - std::min<std::size_t>(3, number.size()), '0') + number] =
        source.substr((k - 1) * size, size);
  }
  files["data.ini"] = manifest_text("data.bin", static_cast<int>(count));
  return files;
}

TEST_F(HostAnswers, RefusalsTheHostGivesComeBeforeTheFirstByteAndNamesComeOnlyWhenComplete) {
  const std::string source = pattern_bytes(90, 17);  // in pieces of 2: data.001 to data.045
  struct HostCase {
    const char* what;
    bool split;  // a split of data.bin into pieces of 2, or a join of data.ini
    bool source_there;
    bool older_split;  // the pieces of an older split of other bytes are there
    std::function<void(AnsweringHost&)> answers;
    int error;  // 0: the job is done
  };
  auto owned_by_another = [](AnsweringHost& h) {
    h.user_answered = true;
    h.user_id = 1000;
    h.look_handle_hook = [](HostFileInfo& info) {
      if (info.type == HostFileType::Directory) info.sticky = true, info.owner = kOtherUser;
    };
    h.look_hook = [](const std::string& name, HostFileInfo& info) {
      if (name == "data.002") info.owner = kOtherUser;
    };
  };
  auto open_refused = [](const char* piece) {
    return [piece](const std::string& name, HostCall& answer) {
      if (name != piece) return false;
      answer = {0, EACCES};
      return true;
    };
  };
  const HostCase cases[] = {
      {"piece 40 cannot be read", false, false, false,
       [open_refused](AnsweringHost& h) {
         // Another user's, so that whether it may be read is asked.
         h.look_hook = [](const std::string& name, HostFileInfo& info) {
           if (name == "data.040") info.owner = kOtherUser;
         };
         h.may_read_hook = open_refused("data.040");
         h.open_hook = open_refused("data.040");
       },
       0x4B},
      {"an older piece of another user in a sticky folder of another", true, true, true,
       owned_by_another, 0x4B},
      {"older pieces of ours in a sticky folder of another", true, true, true,
       [](AnsweringHost& h) {
         h.user_answered = true;
         h.user_id = 1000;
         h.look_handle_hook = [](HostFileInfo& info) {
           info.sticky = info.type == HostFileType::Directory;
           info.owner = info.sticky ? kOtherUser : 1000;
         };
         h.look_hook = [](const std::string&, HostFileInfo& info) { info.owner = 1000; };
       },
       0},
      {"no unnamed files: a hidden name renamed into place", false, false, false,
       [](AnsweringHost& h) { h.open_unnamed_failure = EOPNOTSUPP; }, 0},
      {"no unnamed files and no rename that replaces nothing: linked, then removed", false, false,
       false,
       [](AnsweringHost& h) {
         h.open_unnamed_failure = EISDIR;
         h.rename_failure = EINVAL;
       },
       0},
      {"no unnamed files, and a piece refused after the plan: the hidden name goes", false, false,
       false,
       [open_refused](AnsweringHost& h) {
         h.open_unnamed_failure = EOPNOTSUPP;
         h.open_hook = open_refused("data.003");
       },
       0x4B},
      {"no unnamed files in an append-only folder: no hidden name is made", false, false, false,
       [](AnsweringHost& h) {
         h.open_unnamed_failure = EOPNOTSUPP;
         h.look_handle_hook = [](HostFileInfo& info) {
           if (info.type != HostFileType::Directory) return;
           info.attributes_known = true;
           info.append_only = true;  // its names could not be removed again
         };
       },
       0x4B},
      {"no /proc: the unnamed file is linked by its descriptor", false, false, false,
       [](AnsweringHost& h) { h.proc_link_failure = ENOENT; }, 0},
      {"piece 2 ends before the length taken at its opening", false, false, false,
       [](AnsweringHost& h) { h.longer_at_open = "data.002"; }, 0x3E},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, bytes] : pieces_of(c.older_split ? std::string(60, 'o') : source, 2))
      put(name, bytes);
    if (c.source_there) put("data.bin", source);
    Snapshot before = files();
    AnsweringHost host;
    c.answers(host);
    install_file_host(host);
    int error = error_of([&] {
      if (c.split) {
        run_split("data.bin", 2);
      } else {
        run_join(read_manifest("data.ini"));
      }
    });
    error_of([] { close_all_channels(); });  // as every end does
    reset_file_host();
    EXPECT_EQ(error, c.error);
    Snapshot after = files();
    if (c.error != 0) {
      EXPECT_EQ(after, before) << names_of(after);
    } else {
      Snapshot wanted;
      for (const auto& [name, bytes] : pieces_of(source, 2))
        wanted[name] = {EntryType::File, bytes};
      wanted["data.bin"] = {EntryType::File, source};
      EXPECT_EQ(without_times(after), wanted) << names_of(after);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove(entry.path());
  }
}

}  // namespace
}  // namespace brondex::test
