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
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/join_engine.h"
#include "engine/piece_names.h"
#include "engine/split_engine.h"
#include "platform/file_host.h"
#include "platform/leftovers.h"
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
  void hard_link(std::string_view path, std::string_view target) const {
    std::filesystem::create_hard_link(at(target), at(path));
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
  // Outputs the split replaces as names: an older file under a piece's or the manifest's
  // name that other names share keeps its bytes under them.
  std::vector<Case> replaced = {
      {"a split over an older piece that is a hard link to a file outside",
       [](Folder& f) {
         f.put_source_over_older_split();
         f.remove(piece(1));
         return f.hard_link(piece(1), "outside/victim"), true;
       },
       split_keys("data.bin"), nullptr, split_of_source()},
      {"a split over an older manifest that is a hard link to a file outside",
       [](Folder& f) {
         f.put("work/data.bin", kSource);
         f.put("outside/old.ini", manifest_text("data.bin", 9));
         return f.hard_link("work/data.ini", "outside/old.ini"), true;
       },
       split_keys("data.bin"), nullptr, split_of_source()},
      {"a split over the manifest of another file",
       [](Folder& f) {
         f.put("work/data.bin", kSource);
         return f.put("work/data.ini", manifest_text("other.zip", 2)), true;
       },
       split_keys("data.bin"), nullptr, split_of_source()},
  };
  cases.insert(cases.end(), replaced.begin(), replaced.end());
  // The manifest's name holds a manifest or nothing: any other file there is kept.
  const std::pair<const char*, std::string> not_manifests[] = {
      {"a program's settings", "[window]\r\nwidth=80\r\n"},
      {"a quoted name and no count", "\"data.bin\"\r\n"},
      {"a count of 0", manifest_text("data.bin", 0)},
      {"a count past 32767", manifest_text("data.bin", 40000)},
      {"a manifest's start in a longer file", manifest_text("data.bin", 4) + std::string(300, 'x')},
  };
  for (const auto& not_manifest : not_manifests) {
    std::string bytes = not_manifest.second;
    cases.push_back(
        {std::string("a split beside ") + not_manifest.first + " under the manifest's name",
         [bytes](Folder& f) {
           f.put("work/data.bin", kSource);
           return f.put("work/data.ini", bytes), true;
         },
         split_keys("data.bin"), "File already exists"});
  }
  cases.push_back({"a split of settings.dat beside settings.ini",
                   [](Folder& f) {
                     f.put("work/settings.dat", kSource);
                     return f.put("work/settings.ini", "[window]\r\nwidth=80\r\n"), true;
                   },
                   split_keys("settings.dat"), "File already exists"});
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
                 const std::map<std::string, std::string>& changed, bool locked,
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
               ((locked && name == "work") || made_in(name, before, changed))) {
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
  // A job takes the lock of its pieces (a file made and removed again) before it looks at
  // them, but for a join that finds nothing to write: its folder keeps even its time.
  bool wrote_nothing = c.error == nullptr && c.changed.empty();
  expect_only(before, snapshot(top.path()), c.changed, !wrote_nothing, c.touched);
  if (c.then) c.then(folder);
}

// Every case of the table; the ones that cannot be made here skip the test with their
// reasons once the others have run (a failure of another still fails it).
void skip_the_not_made(const std::vector<std::string>& not_made, std::size_t cases) {
  if (not_made.empty()) return;
  std::string reasons;
  for (const std::string& r : not_made) reasons += "\n  " + r;
  GTEST_SKIP() << not_made.size() << " of " << cases << " cases cannot be made here:" << reasons;
}

void run_cases(const std::vector<Case>& cases) {
  std::vector<std::string> not_made;
  for (const Case& c : cases) run_case(c, not_made);
  skip_the_not_made(not_made, cases.size());
}

// Jobs with something happening while they run: another process's link, a source cut
// short, a signal, a second job. The program runs as a child of the test, which waits for
// a state of the folder (a piece that appears, a job that waits for a file) and stops the
// program (SIGSTOP) where it must not go on before the change is made.

bool poll_until(const std::function<bool()>& done, int timeout_ms = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The program started in cwd with typed as its whole standard input and its transcript
// going to a pipe, read when it has ended.
class Running {
 public:
  Running(const std::string& cwd, const std::string& typed) {
    int in[2], transcript[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(transcript, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      dup2(in[0], 0);
      dup2(transcript[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execl(BRONDEX_BINARY, BRONDEX_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(transcript[1]);
    out_ = transcript[0];
    ssize_t ignored = write(in[1], typed.data(), typed.size());
    (void)ignored;
    close(in[1]);
  }
  ~Running() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, 128 + the signal that ended it, or none after 2 minutes: only a hang
  // takes that long, while a split over 3,000 older pieces on a disk that discards each
  // freed block as it goes may take tens of seconds when other work loads the disk.
  std::optional<int> wait() {
    bool ended = poll_until(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        120000);
    if (ended) {
      char buffer[4096];
      for (ssize_t n; (n = read(out_, buffer, sizeof buffer)) > 0;)
        out += std::string(buffer, static_cast<std::size_t>(n));
    }
    return status_;
  }
  std::string out;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::optional<int> status_;
};

// A write lease on a file: any other opening of it waits until the lease is given up.
class Lease {
 public:
  explicit Lease(const std::string& path) {
    signal(SIGIO, SIG_IGN);  // the kernel's note that someone waits for the file
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    held_ = fd_ >= 0 && fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
  }
  ~Lease() { release(); }
  bool held() const { return held_; }
  bool waited_for() const { return fcntl(fd_, F_GETLEASE) != F_WRLCK; }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// A source of 3,000 pieces of 1 KiB (bigdat: big001 to big3000, the manifest bigini),
// many enough that a piece early in it comes long before the last.
constexpr int kPieces = 3000;
constexpr std::size_t kPiece = 1024;
constexpr int kCut = kPieces / 4;  // the pieces a source cut short still holds
const std::string kLongSource = pattern_bytes(kPieces * kPiece, 57);

std::string long_piece(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "work/big%03d", number);
  return name;
}

std::string long_split_keys() {
  return "1bigdat\r" + std::to_string(kPiece) + "\r";
}

// Hidden files of the work folder: a job's temporary files or its lock.
std::vector<std::string> hidden_files(const Folder& f) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(f.at("work"))) {
    std::string name = entry.path().filename();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

// Stops the program once piece `number` stands whole under its name.
void stop_at_piece(const Folder& f, const Running& run, int number) {
  ASSERT_TRUE(poll_until([&] {
    std::error_code error;
    return std::filesystem::file_size(f.at(long_piece(number)), error) == kPiece;
  })) << "the split never came to piece "
      << number;
  kill(run.pid(), SIGSTOP);
}

// Whether one of the job's temporary files is there: ".big001.x7Gq2z" (the lock, .biglock,
// has no second dot).
bool temporary_file_there(const Folder& f) {
  for (const std::string& name : hidden_files(f))
    if (name.find('.', 1) != std::string::npos) return true;
  return false;
}

// Set when the program ended before the test could stop it with a temporary file there
// (a loaded machine may not wake the test in time): the case is then run again.
bool g_split_outran_the_test = false;

// Whether the program has ended, its status left for Running::wait.
bool ended(const Running& run) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(run.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == run.pid();
}

// Stops the program while one of its temporary files is there (a new piece is written).
void stop_with_a_temporary_file(const Folder& f, const Running& run) {
  for (;;) {
    ASSERT_TRUE(poll_until([&] { return temporary_file_there(f) || ended(run); }))
        << "no temporary file was ever seen";
    if (ended(run)) {
      g_split_outran_the_test = true;
      return;
    }
    kill(run.pid(), SIGSTOP);
    if (temporary_file_there(f)) return;
    kill(run.pid(), SIGCONT);  // it took its name before the stop: the next one
  }
}

// The names of a folder with each one's size and time, seen without opening a file (an
// opening of the file held by a lease would wait for it).
std::map<std::string, std::pair<uintmax_t, int64_t>> looked_at(const std::string& folder) {
  std::map<std::string, std::pair<uintmax_t, int64_t>> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    entries[entry.path().filename()] = {static_cast<uintmax_t>(st.st_size),
                                        st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
  }
  return entries;
}

constexpr int kAnyFailure = -1;  // any exit status but 0

struct RaceCase {
  std::string what;
  std::function<void(Folder&)> set_up;
  std::string typed;
  std::function<void(Folder&, Running&, Lease*)> during;
  std::optional<int> status;  // 0, 255, 128 + a signal, or kAnyFailure
  const char* error;          // the message reported, with 255
  std::function<void(Folder&)> check;
  bool hold_manifest = false;  // the older manifest held by a lease from the start
};

void expect_pieces_of(const Folder& f, const std::string& source, int first, int last) {
  for (int k = first; k <= last; ++k) {
    EXPECT_TRUE(read_file(f.at(long_piece(k))) == source.substr((k - 1) * kPiece, kPiece))
        << long_piece(k) << " is not its slice of the source";
  }
}

void put_older_pieces(Folder& f) {
  for (int k = 1; k <= kPieces; ++k) f.put(long_piece(k), "older " + std::to_string(k));
  f.put("work/bigini", manifest_text("bigdat", kPieces));
}

std::vector<RaceCase> race_cases() {
  std::vector<RaceCase> cases = {
      {"a hard link to the source made under a free piece name while piece 10 is written",
       [](Folder& f) { f.put("work/bigdat", kLongSource); }, long_split_keys(),
       [](Folder& f, Running& run, Lease*) {
         stop_at_piece(f, run, 10);
         ASSERT_EQ(link(f.at("work/bigdat").c_str(), f.at(long_piece(kPieces)).c_str()), 0)
             << "the split made the last piece before it was stopped";
         kill(run.pid(), SIGCONT);
       },
       255, "File already exists",
       [](Folder& f) {
         EXPECT_TRUE(read_file(f.at("work/bigdat")) == kLongSource) << "the source changed";
         EXPECT_FALSE(path_exists(f.at("work/bigini")));
         expect_pieces_of(f, kLongSource, 1, kPieces - 1);
       }},
      {"a hard link to the source put over an older piece while piece 10 is written",
       [](Folder& f) {
         f.put("work/bigdat", kLongSource);
         put_older_pieces(f);
       },
       long_split_keys(),
       [](Folder& f, Running& run, Lease*) {
         stop_at_piece(f, run, 10);
         std::string last = f.at(long_piece(kPieces));
         ASSERT_EQ(read_file(last), "older " + std::to_string(kPieces)) << "too late";
         std::filesystem::remove(last);
         ASSERT_EQ(link(f.at("work/bigdat").c_str(), last.c_str()), 0);
         kill(run.pid(), SIGCONT);
       },
       0, nullptr,
       [](Folder& f) {
         EXPECT_TRUE(read_file(f.at("work/bigdat")) == kLongSource) << "the source changed";
         expect_pieces_of(f, kLongSource, 1, kPieces);
         EXPECT_EQ(read_file(f.at("work/bigini")), manifest_text("bigdat", kPieces));
       }},
      {"the source cut short while piece 10 is written",
       [](Folder& f) { f.put("work/bigdat", kLongSource); }, long_split_keys(),
       [](Folder& f, Running& run, Lease*) {
         stop_at_piece(f, run, 10);
         std::filesystem::resize_file(f.at("work/bigdat"), kCut * kPiece);
         kill(run.pid(), SIGCONT);
       },
       255, "Input past end of file",
       [](Folder& f) {
         EXPECT_FALSE(path_exists(f.at("work/bigini")));
         expect_pieces_of(f, kLongSource, 1, 9);
       }},
      {"the source cut short in a split over an older one",
       [](Folder& f) {
         f.put("work/bigdat", kLongSource);
         put_older_pieces(f);
       },
       long_split_keys(),
       [](Folder& f, Running& run, Lease*) {
         stop_at_piece(f, run, 10);
         std::filesystem::resize_file(f.at("work/bigdat"), kCut * kPiece);
         kill(run.pid(), SIGCONT);
       },
       255, "Input past end of file",
       [](Folder& f) {
         EXPECT_EQ(read_file(f.at("work/bigini")), "") << "an older manifest in force";
         // No piece of zero bytes took an older one's place.
         for (int k = kCut + 1; k <= kPieces; ++k)
           EXPECT_EQ(read_file(f.at(long_piece(k))), "older " + std::to_string(k));
       }},
  };
  // SIGSEGV stands for the crashes: a sanitizer's own report may end the program with
  // another failure status than the signal's.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGSEGV}) {
    cases.push_back({std::string("a split over an older one ended by ") + strsignal(signal_number),
                     [](Folder& f) {
                       f.put("work/bigdat", kLongSource);
                       put_older_pieces(f);
                     },
                     long_split_keys(),
                     [signal_number](Folder& f, Running& run, Lease*) {
                       stop_with_a_temporary_file(f, run);
                       kill(run.pid(), signal_number);
                       kill(run.pid(), SIGCONT);
                     },
                     signal_number == SIGSEGV ? kAnyFailure : 128 + signal_number, nullptr,
                     [](Folder& f) {
                       EXPECT_EQ(read_file(f.at("work/bigini")), "");
                       EXPECT_TRUE(read_file(f.at("work/bigdat")) == kLongSource)
                           << "the source changed";
                     }});
  }
  // A second job while a split of data.bin stands still, reading the older manifest (held
  // by a lease) to see that it is one: the split holds the lock of the data. pieces.
  struct Second {
    const char* what;
    std::string source;  // put beside data.bin, or nothing
    std::string typed;
    const char* error;  // its error, or nullptr for a job done side by side
  } seconds[] = {
      {"a split of data.zip, the same pieces", "work/data.zip", "1data.zip\r30\r",
       "Permission denied"},
      {"a join that writes the same pieces' file", "", "2copy.ini\r", "Permission denied"},
      {"a split of other.bin, pieces of their own", "work/other.bin", "1other.bin\r30\r", nullptr},
  };
  for (const Second& second : seconds) {
    cases.push_back(
        {std::string("a split of data.bin while another job starts: ") + second.what,
         [second](Folder& f) {
           f.put("work/data.bin", kSource);
           for (int k = 1; k <= 4; ++k) f.put(piece(k), "older");
           f.put("work/data.ini", manifest_text("data.bin", 4));
           f.put("work/copy.ini", manifest_text("data.xyz", 4));
           if (!second.source.empty()) f.put(second.source, pattern_bytes(70, 3));
         },
         split_keys("data.bin"),
         [second](Folder& f, Running&, Lease* lease) {
           ASSERT_TRUE(poll_until([&] { return lease->waited_for(); }));
           auto before = looked_at(f.at("work"));
           RunOptions options;
           options.cwd = f.at("work");
           options.typed = second.typed;
           RunResult other = run_program(options);
           if (second.error != nullptr) {
             EXPECT_EQ(other.status, std::optional<int>(255)) << other.describe();
             EXPECT_EQ(reported_error(other.out), std::optional<std::string>(second.error));
             EXPECT_TRUE(looked_at(f.at("work")) == before) << "the refused job changed a file";
           } else {
             EXPECT_EQ(other.status, std::optional<int>(0)) << other.describe();
           }
           lease->release();
         },
         0, nullptr,
         [](Folder& f) {
           // The split that went on joins exactly its source.
           std::filesystem::rename(f.at("work/data.bin"), f.at("outside/data.bin"));
           RunOptions options;
           options.cwd = f.at("work");
           options.typed = join_keys("data.ini");
           RunResult join = run_program(options);
           EXPECT_EQ(join.status, std::optional<int>(0)) << join.describe();
           EXPECT_TRUE(read_file(f.at("work/data.bin")) == kSource) << "not the split's source";
         },
         true});
  }
  return cases;
}

// One run of the case; false when the program outran the test, and nothing was checked.
bool run_race_once(const RaceCase& c, std::vector<std::string>& not_made) {
  SCOPED_TRACE(c.what);
  g_split_outran_the_test = false;
  TempDir top;
  Folder folder(top);
  c.set_up(folder);
  std::unique_ptr<Lease> lease;
  if (c.hold_manifest) {
    lease = std::make_unique<Lease>(folder.at("work/data.ini"));
    if (!lease->held()) {
      not_made.push_back(c.what + ": no file lease can be taken here");
      return true;
    }
  }
  Running run(folder.at("work"), c.typed);
  EXPECT_GT(run.pid(), 0);
  if (run.pid() <= 0) return true;
  c.during(folder, run, lease.get());
  std::optional<int> status = run.wait();
  if (g_split_outran_the_test) return false;
  EXPECT_TRUE(status.has_value()) << "no end in 2 minutes (a hang)";
  if (!status) return true;
  if (c.status == kAnyFailure) {
    EXPECT_NE(status, std::optional<int>(0)) << run.out;
  } else {
    EXPECT_EQ(status, c.status) << run.out;
  }
  if (c.error != nullptr) {
    EXPECT_EQ(reported_error(run.out), std::optional<std::string>(c.error)) << run.out;
  }
  EXPECT_EQ(hidden_files(folder), std::vector<std::string>{}) << "a temporary or lock file left";
  c.check(folder);
  return true;
}

void run_race(const RaceCase& c, std::vector<std::string>& not_made) {
  for (int run = 1; run <= 20; ++run) {
    if (run_race_once(c, not_made)) return;
  }
  ADD_FAILURE() << c.what << ": the program outran the test in 20 runs";
}

// The lock a split of data.bin holds, left behind by that split killed (SIGKILL) while it
// reads the older manifest, held by a lease so that it stands still there.
void leave_a_killed_jobs_lock(Folder& f) {
  f.put("work/data.bin", kSource);
  f.put("work/data.ini", manifest_text("data.bin", 4));
  Lease lease(f.at("work/data.ini"));
  ASSERT_TRUE(lease.held()) << "no file lease can be taken here";
  Running run(f.at("work"), split_keys("data.bin"));
  ASSERT_GT(run.pid(), 0);
  ASSERT_TRUE(poll_until([&] { return lease.waited_for(); })) << "the split never came so far";
  kill(run.pid(), SIGKILL);
  EXPECT_EQ(run.wait(), std::optional<int>(128 + SIGKILL));
  lease.release();
  ASSERT_EQ(hidden_files(f), std::vector<std::string>{".data.lock"});
  set_mtime(f.at("work/.data.lock"), kOldTime);
}

// The lock's name holds the program's own lock or nothing: a file of the user's there is
// kept as it is, and the job is refused before it writes anything; a lock whose job was
// killed is taken over and removed at the end.
std::vector<Case> lock_cases() {
  const std::string notes = "MY NOTES\n";
  std::vector<Case> cases = {
      {"a split beside a user's .data.lock",
       [notes](Folder& f) {
         f.put_source_over_older_split();
         return f.put("work/.data.lock", notes), true;
       },
       split_keys("data.bin"), "File already exists"},
      {"a split of a three-character name beside a user's .lock (the stem is empty)",
       [notes](Folder& f) {
         f.put("work/abc", "hello");
         return f.put("work/.lock", notes), true;
       },
       "1abc\r2\r", "File already exists"},
      {"a join that writes beside a user's .data.lock",
       [notes](Folder& f) {
         f.put_split(false);
         return f.put("work/.data.lock", notes), true;
       },
       join_keys("data.ini"), "File already exists"},
      {"a split beside an empty .data.lock",
       [](Folder& f) {
         return f.put("work/data.bin", kSource), f.put("work/.data.lock", ""), true;
       },
       split_keys("data.bin"), "File already exists"},
      {"a split beside a folder .data.lock",
       [](Folder& f) {
         f.put("work/data.bin", kSource);
         return f.directory("work/.data.lock"), true;
       },
       split_keys("data.bin"), "File already exists"},
      {"a split beside a .data.lock that links to a file outside",
       [](Folder& f) {
         f.put("work/data.bin", kSource);
         return f.link("work/.data.lock", "../outside/victim"), true;
       },
       split_keys("data.bin"), "File already exists"},
  };
  Case stale{"a split after a split killed while it held the lock: the lock is taken over",
             [](Folder& f) { return leave_a_killed_jobs_lock(f), !testing::Test::HasFailure(); },
             split_keys("data.bin"),
             nullptr,
             split_of_source(),
             "the killed split's lock could not be made"};
  stale.touched = {"work/.data.lock"};
  stale.then = [](Folder& f) {
    EXPECT_EQ(hidden_files(f), std::vector<std::string>{}) << "the lock was left";
  };
  cases.push_back(stale);
  Case stale_join = stale;
  stale_join.what = "a join after a split killed while it held the lock: the lock is taken over";
  stale_join.set_up = [](Folder& f) {
    leave_a_killed_jobs_lock(f);
    f.put_split(false);
    f.remove("work/data.bin");
    return !testing::Test::HasFailure();
  };
  stale_join.typed = join_keys("data.ini");
  stale_join.changed = {{"work/data.bin", kSource}};
  cases.push_back(stale_join);
  return cases;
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
  int proc_link_failure = 0;                   // a link through /proc/self/fd
  int lease_failure = 0;                       // a host that grants no lease
  std::function<void()> appending_write_hook;  // before each write where the file ends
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
  HostCall lease(int handle, int signal_number) override {
    if (lease_failure != 0) return {0, lease_failure};
    return linux().lease(handle, signal_number);
  }
  HostCall write(int handle, int64_t offset, const uint8_t* source, int64_t length) override {
    if (offset == kWhereItStands && appending_write_hook) appending_write_hook();
    return linux().write(handle, offset, source, length);
  }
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
      // What a signal's handler does at that moment: the hidden name is in the table of
      // files every end removes, and is gone (the join then finds it so when it is named).
      {"no unnamed files, and a signal while piece 3 is opened: the hidden name goes", false, false,
       false,
       [](AnsweringHost& h) {
         h.open_unnamed_failure = EOPNOTSUPP;
         h.open_hook = [](const std::string& name, HostCall&) {
           if (name == "data.003") remove_leftovers();
           return false;
         };
       },
       0x4C},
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

// A hidden name that another file has taken by the time the job makes its own: what a
// signal's handler removes at that moment (every file the job noted) never includes it.
TEST_F(HostAnswers, AHiddenNameFoundTakenIsNeverAFileEveryEndRemoves) {
  const std::string source = pattern_bytes(90, 17);
  for (const auto& [name, bytes] : pieces_of(source, 30)) put(name, bytes);
  AnsweringHost host;
  host.open_unnamed_failure = EOPNOTSUPP;  // the joined file is made under a hidden name
  std::string taken;
  host.open_hook = [&](const std::string& name, HostCall& answer) {
    if (!taken.empty() || !name.starts_with(".data.bin.")) return false;
    taken = name;
    put(name, "another's file");
    remove_leftovers();
    answer = {0, EEXIST};
    return true;
  };
  install_file_host(host);
  EXPECT_EQ(error_of([] { run_join(read_manifest("data.ini")); }), 0);
  error_of([] { close_all_channels(); });
  reset_file_host();
  ASSERT_FALSE(taken.empty()) << "no hidden name was made";
  ASSERT_TRUE(exists(taken)) << "another's file was removed";
  EXPECT_EQ(get(taken), "another's file");
  EXPECT_EQ(get("data.bin"), source);
}

// Where the host grants no lease, a file completed in place is appended to and each
// write's landing place checked: another process's cut or replacement of it while the join
// writes ends the join with "Permission denied", what landed in the wrong place cut back.
TEST_F(HostAnswers, AFileCompletedInPlaceWithoutALeaseIsAppendedToAndWatched) {
  const std::string source = pattern_bytes(90, 17);
  struct Change {
    const char* what;
    std::function<void(const TempDir&)> at_second_write;
    std::string joined;  // what data.bin holds afterwards, or empty: the whole source
    int error;
  };
  const Change changes[] = {
      {"no change: the file is completed", [](const TempDir&) {}, "", 0},
      {"cut to 10 bytes",
       [](const TempDir& d) { ASSERT_EQ(truncate(d.file("data.bin").c_str(), 10), 0); },
       source.substr(0, 10), 0x46},
      {"grown by another's bytes",
       [](const TempDir& d) {
         int fd = open(d.file("data.bin").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         ASSERT_EQ(write(fd, "theirs", 6), 6);
         close(fd);
       },
       source.substr(0, 60) + "theirs", 0x46},
      {"replaced by a rename",
       [](const TempDir& d) {
         write_file(d.file("new"), "someone else's");
         std::filesystem::rename(d.file("new"), d.file("data.bin"));
       },
       "someone else's", 0x46},
  };
  for (int refusal : {EINVAL, EACCES}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.what) + ", the lease refused with " +
                   strerrorname_np(refusal));
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        std::filesystem::remove(entry.path());
      for (const auto& [name, bytes] : pieces_of(source, 30)) put(name, bytes);
      put("data.bin", source.substr(0, 45));
      AnsweringHost host;
      host.lease_failure = refusal;
      int writes = 0;
      host.appending_write_hook = [&] {
        if (++writes == 2) change.at_second_write(dir_);
      };
      install_file_host(host);
      int error = error_of([] { run_join(read_manifest("data.ini")); });
      error_of([] { close_all_channels(); });
      reset_file_host();
      EXPECT_GE(writes, 2) << "the file was not appended to";
      EXPECT_EQ(error, change.error);
      EXPECT_EQ(get("data.bin"), change.joined.empty() ? source : change.joined);
    }
  }
}

TEST(Outputs, OnlyTheProgramsOwnLockIsTakenOverAndRemoved) {
  run_cases(lock_cases());
}

// A disk that fills up under a split: with four copies at once, every slot runs out of room
// together, and the split still leaves what one copy at a time leaves: piece 1 whole, piece
// 2 short under its name, nothing else and no hidden file.
// Whether /proc/locks shows the lease on the file of inode `inode` being broken: another
// process's opening or truncation waits for its holder.
bool lease_breaking(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string file = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos &&
        line.find(file) != std::string::npos)
      return true;
  }
  return false;
}

// A join completing data.bin in place (45 bytes there, pieces of 30), with another process
// at work on data.bin while the join stands still at piece 3 (held by a lease): the join
// holds a lease on data.bin, or sees at its end that the name leads elsewhere or has
// company, and ends with "Permission denied"; nothing of its making is under the name
// beyond what was correct.
TEST(Outputs, AFileCompletedInPlaceThatAnotherProcessChangesIsNeverCalledJoined) {
  struct Change {
    const char* what;
    std::function<void(Folder&)> during;
    std::string joined;  // what data.bin holds afterwards
    std::function<void(Folder&)> check = nullptr;
  };
  std::thread cutting;
  const Change changes[] = {
      {"data.bin cut to 10 bytes (the cut waits for the join's lease)",
       [&](Folder& f) {
         const std::string path = f.at("work/data.bin");
         struct stat st {};
         ASSERT_EQ(stat(path.c_str(), &st), 0);
         cutting = std::thread([path] { EXPECT_EQ(truncate(path.c_str(), 10), 0); });
         EXPECT_TRUE(poll_until([&] { return lease_breaking(st.st_ino); }))
             << "the cut never waited for the join's lease";
       },
       kSource.substr(0, 10)},
      {"data.bin replaced by a rename",
       [](Folder& f) {
         f.put("work/new", "someone else's");
         std::filesystem::rename(f.at("work/new"), f.at("work/data.bin"));
       },
       "someone else's"},
      {"data.bin given a second name outside",
       [](Folder& f) { f.hard_link("outside/backup", "work/data.bin"); }, kSource,
       [](Folder& f) { EXPECT_TRUE(read_file(f.at("outside/backup")) == kSource); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    TempDir top;
    Folder folder(top);
    folder.put_split(false);
    folder.put("work/data.bin", kSource.substr(0, 45));
    Lease held(folder.at(piece(3)));
    ASSERT_TRUE(held.held()) << "no file lease can be taken here";
    Running run(folder.at("work"), join_keys("data.ini"));
    ASSERT_GT(run.pid(), 0);
    ASSERT_TRUE(poll_until([&] { return held.waited_for(); })) << "the join never came to piece 3";
    change.during(folder);
    held.release();
    std::optional<int> status = run.wait();
    if (cutting.joinable()) cutting.join();
    EXPECT_EQ(status, std::optional<int>(255)) << run.out;
    EXPECT_EQ(reported_error(run.out), std::optional<std::string>("Permission denied")) << run.out;
    EXPECT_TRUE(read_file(folder.at("work/data.bin")) == change.joined)
        << "data.bin holds " << read_file(folder.at("work/data.bin")).size() << " bytes";
    EXPECT_EQ(hidden_files(folder), std::vector<std::string>{});
    if (change.check) change.check(folder);
  }
}

// A join that would complete a file another process holds open is refused before it writes:
// no lease can be had while another descriptor is open, and that process could change the
// file unseen.
TEST(Outputs, AFileToCompleteThatIsOpenElsewhereIsRefusedBeforeTheJoinWrites) {
  TempDir top;
  Folder folder(top);
  folder.put_split(false);
  folder.put("work/data.bin", kSource.substr(0, 45));
  Snapshot before = snapshot(top.path());
  int open_elsewhere = open(folder.at("work/data.bin").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(open_elsewhere, 0);
  RunOptions options;
  options.cwd = folder.at("work");
  options.typed = join_keys("data.ini");
  RunResult join = run_program(options);
  close(open_elsewhere);
  EXPECT_EQ(join.status, std::optional<int>(255)) << join.describe();
  EXPECT_EQ(reported_error(join.out), std::optional<std::string>("Permission denied"))
      << join.describe();
  expect_only(before, snapshot(top.path()), {}, true);
}

TEST(Outputs, AFullDiskUnderCopiesAtOnceLeavesWhatOneCopyLeaves) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs of 3 MiB needs root";
  const std::string source = pattern_bytes(2'200'000, 61);
  TempDir top;
  write_file(top.file("data.bin"), source);
  std::map<std::string, Snapshot> left;
  for (const char* copies : {"1", "4"}) {
    SCOPED_TRACE(std::string(copies) + " at once");
    const std::string disk = top.file(std::string("disk") + copies);
    const std::string after = top.file(std::string("after") + copies);
    std::filesystem::create_directory(disk);
    std::filesystem::create_directory(after);
    RunOptions options;
    options.argv = {"unshare",
                    "-m",
                    "--propagation",
                    "private",
                    "sh",
                    "-c",
                    "mount -t tmpfs -o size=3m tmpfs \"$1\" || exit 90\n"
                    "cp \"$2\" \"$1/data.bin\" || exit 91\n"
                    "cd \"$1\" || exit 92\n"
                    "\"$4\"\n"
                    "status=$?\n"
                    "cp -a \"$1/.\" \"$3/\" || exit 93\n"
                    "exit $status\n",
                    "sh",
                    disk,
                    top.file("data.bin"),
                    after,
                    BRONDEX_BINARY};
    options.env = {std::string("BRONDEX_COPIES=") + copies};
    options.typed = split_keys("data.bin", 600'000);
    RunResult split = run_program(options);
    EXPECT_EQ(split.status, std::optional<int>(255)) << split.describe();
    EXPECT_EQ(reported_error(split.out), std::optional<std::string>("Disk full"))
        << split.describe();
    left[copies] = without_times(snapshot(after));
  }
  const Snapshot& one = left["1"];
  EXPECT_EQ(names_of(one), names_of(left["4"]));
  for (const auto& [name, state] : one) {
    auto four = left["4"].find(name);
    if (four == left["4"].end()) continue;
    EXPECT_EQ(four->second.bytes.size(), state.bytes.size()) << name;
    EXPECT_TRUE(four->second.bytes == state.bytes) << name << " differs";
  }
  // What one copy leaves: the pieces the disk had room for, the last one short.
  ASSERT_TRUE(one.contains("data.001") && one.contains("data.002")) << names_of(one);
  EXPECT_TRUE(one.at("data.001").bytes == source.substr(0, 600'000));
  const std::string& short_piece = one.at("data.002").bytes;
  EXPECT_GT(short_piece.size(), 0u);
  EXPECT_LT(short_piece.size(), 600'000u);
  EXPECT_TRUE(short_piece == source.substr(600'000, short_piece.size()));
  EXPECT_EQ(one.size(), 3u) << names_of(one);
}

TEST(Outputs, WhatHappensWhileAJobRunsNeverReachesAFileThatIsNotItsOwn) {
  std::vector<std::string> not_made;
  const std::vector<RaceCase> cases = race_cases();
  for (const RaceCase& c : cases) run_race(c, not_made);
  skip_the_not_made(not_made, cases.size());
}

}  // namespace
}  // namespace brondex::test
