// Outputs that lose nothing, with the real program: a join only makes, keeps or extends its
// file; a split puts an older manifest out of force; every name a job writes (each piece,
// the manifest, the joined name) is missing or a regular file of its folder that can be
// written, or the job is refused before its first byte; a FIFO to read ends in "Input past
// end of file" instead of a hang; devices named in a manifest get the device table's
// errors. Each case is a folder `work` (where the program runs) beside a folder `outside`
// that links may lead to, a job typed, and its outcome: the error, or the files it makes
// or changes. Every other entry of both folders keeps its type, link target, bytes and time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_brondex.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

constexpr int64_t kOldTime = 1'000'000'000;  // 2001: a file that was touched stands out

const std::string kSource = pattern_bytes(100, 31);  // in pieces of 30: data.001 to data.004
const std::string kVictim = "a file outside the folder";

std::string split_keys(std::string_view name) {
  return "1" + std::string(name) + "\r30\r";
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
  // A file that cannot be written, even by root; false when none can be made here.
  bool read_only(std::string_view path, std::string_view bytes) {
    put(path, bytes);
    if (!set_immutable(at(path), true)) return false;
    immutable_.push_back(at(path));
    return true;
  }

 private:
  const TempDir& top_;
  std::vector<std::string> immutable_;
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
};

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

// Whether a folder's time may move: a file was made in it.
bool made_in(const std::string& folder, const Snapshot& before,
             const std::map<std::string, std::string>& changed) {
  for (const auto& [name, bytes] : changed) {
    if (name.starts_with(folder + "/") && !before.contains(name)) return true;
  }
  return false;
}

// Everything that was there is unchanged (type, target, bytes and time; a folder's time
// only where a file was made in it, or where the job took the lock of its pieces, a file
// made and removed again), and nothing else is there but `changed`, with exactly these
// bytes.
void expect_only(const Snapshot& before, const Snapshot& after,
                 const std::map<std::string, std::string>& changed) {
  for (const auto& [name, state] : before) {
    if (changed.contains(name)) continue;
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

void run_case(const Case& c) {
  SCOPED_TRACE(c.what);
  TempDir top;
  Folder folder(top);
  if (!c.set_up(folder)) {
    std::cout << "[ SKIPPED  ] " << c.what << ": no file here can be made immutable\n";
    return;
  }
  Snapshot before = snapshot(top.path());
  RunOptions options;
  options.cwd = top.file("work");
  options.typed = c.typed;
  options.deadline_ms = 10000;
  RunResult result = run_program(options);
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
  expect_only(before, snapshot(top.path()), c.changed);
}

TEST(Outputs, ANameInTheWayRefusesTheJobBeforeAnythingIsWritten) {
  for (const Case& c : names_in_the_way()) run_case(c);
}

TEST(Outputs, TheJoinOnlyMakesKeepsOrExtendsAndReadsNoFifoForEver) {
  for (const Case& c : other_cases()) run_case(c);
}

}  // namespace
}  // namespace brondex::test
