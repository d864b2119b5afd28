#include "engine/split_engine.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/join_engine.h"
#include "engine/piece_names.h"
#include "tests/support/folder_test.h"

namespace brondex::test {
namespace {

struct SplitCase {
  int64_t length;
  int32_t size;
  std::vector<int64_t> pieces;
};

class SplitEngine : public FolderTest {
 protected:
  void split_and_join(const SplitCase& c, const std::string& name = "data.bin");
};

// Splits the named file, checks every piece, the manifest and the screen, then removes
// the source and joins it back.
void SplitEngine::split_and_join(const SplitCase& c, const std::string& name) {
  SCOPED_TRACE("length " + std::to_string(c.length) + " size " + std::to_string(c.size));
  std::string source = pattern_bytes(static_cast<std::size_t>(c.length), c.size);
  put(name, source);
  start_console(host_);
  run_split(name, c.size);

  EXPECT_EQ(get(name), source);
  int64_t start = 0;
  for (std::size_t k = 0; k < c.pieces.size(); ++k) {
    std::string piece = piece_name(name, static_cast<int64_t>(k + 1));
    ASSERT_TRUE(exists(piece)) << piece;
    EXPECT_EQ(get(piece),
              source.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(c.pieces[k])))
        << piece;
    start += c.pieces[k];
  }
  EXPECT_FALSE(exists(piece_name(name, static_cast<int64_t>(c.pieces.size() + 1))));
  EXPECT_EQ(get(manifest_name(name)),
            "\"" + name + "\"\r\n" + std::to_string(c.pieces.size()) + "\r\n");
  EXPECT_EQ(row(1), "No status bar, it goes twice as fast without it");
  EXPECT_EQ(row(2), "Finished!!");
  EXPECT_FALSE(channel_is_open(1) || channel_is_open(2) || channel_is_open(3));

  std::filesystem::remove(path(name));
  run_join(read_manifest(manifest_name(name)));
  EXPECT_EQ(get(name), source);
  for (std::size_t k = 1; k <= c.pieces.size(); ++k) {
    std::filesystem::remove(path(piece_name(name, static_cast<int64_t>(k))));
  }
}

TEST_F(SplitEngine, EveryPieceIsFullButTheLastAndJoinsBackToTheSource) {
  constexpr int64_t MiB = 1024 * 1024;
  const SplitCase cases[] = {
      {5, 2, {2, 2, 1}},
      {4, 2, {2, 2}},
      {3, 10, {3}},
      {10, 10, {10}},
      {11, 10, {10, 1}},
      {1, 2, {1}},
      {6, 1, {1, 1, 1, 1, 1, 1}},
      {2, 2'000'000'000, {2}},
      {1998, 2, std::vector<int64_t>(999, 2)},
      // Pieces larger than one block of the copy, and a last piece that is not.
      {40 * MiB + 3, 17 * static_cast<int32_t>(MiB), {17 * MiB, 17 * MiB, 6 * MiB + 3}},
  };
  for (const SplitCase& c : cases) split_and_join(c);
}

TEST_F(SplitEngine, PiecesAreThoseOfGnuSplit) {
  const std::pair<std::size_t, int32_t> cases[] = {
      {5, 2}, {4, 2}, {20, 7}, {1000, 100}, {1998, 2}, {250001, 4096}, {250001, 100000}};
  for (auto [length, size] : cases) {
    SCOPED_TRACE("length " + std::to_string(length) + " size " + std::to_string(size));
    std::string source = pattern_bytes(length, 3);
    put("data.bin", source);
    std::filesystem::create_directory(path("gnu"));
    put("gnu/data.bin", source);
    std::string command = "cd '" + path("gnu") + "' && split -b " + std::to_string(size) +
                          " -d -a 3 --numeric-suffixes=1 data.bin data.";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    run_split("data.bin", size);
    std::filesystem::remove(path("gnu/data.bin"));
    std::filesystem::remove(path("data.bin"));
    std::filesystem::remove(path("data.ini"));
    auto gnu = snapshot(path("gnu"));
    std::filesystem::remove_all(path("gnu"));
    EXPECT_EQ(without_times(files()), without_times(gnu));
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove(entry.path());
    }
  }
}

TEST_F(SplitEngine, PiecesAndManifestEndAtTheirLastByteOverLongerOldFiles) {
  put("data.bin", "abcde");
  put("data.001", std::string(100, 'x'));
  put("data.003", std::string(3, 'y'));
  put("data.004", "from an older split");
  put("data.ini", "\"data.bin\"\r\n4\r\n" + std::string(50, ' '));
  run_split("data.bin", 2);
  EXPECT_EQ(get("data.001"), "ab");
  EXPECT_EQ(get("data.002"), "cd");
  EXPECT_EQ(get("data.003"), "e");
  EXPECT_EQ(get("data.004"), "from an older split");  // no file is ever removed
  EXPECT_EQ(get("data.ini"), "\"data.bin\"\r\n3\r\n");
}

TEST_F(SplitEngine, KeepsAFolderPartInThePieceNamesAndTheManifest) {
  std::filesystem::create_directory(path("sub"));
  put("sub/x.bin", "12345");
  run_split("sub/x.bin", 3);
  EXPECT_EQ(get("sub/x.001"), "123");
  EXPECT_EQ(get("sub/x.002"), "45");
  EXPECT_EQ(get("sub/x.ini"), "\"sub/x.bin\"\r\n2\r\n");
}

TEST_F(SplitEngine, ASourceEndingInADigitTextSplitsWhenNoPieceIsTheSource) {
  put("x.002", "abc");
  run_split("x.002", 3);
  EXPECT_EQ(get("x.001"), "abc");
  EXPECT_EQ(get("x.002"), "abc");
  EXPECT_EQ(get("x.ini"), "\"x.002\"\r\n1\r\n");
}

TEST_F(SplitEngine, RefusalsWriteCreateAndChangeNothing) {
  const std::string kDirectory = "<dir>";
  struct Case {
    const char* what;
    const char* name;     // as typed
    const char* file;     // as it stands in the folder, nullptr for none
    std::string content;  // kDirectory for a folder
    int32_t size;
    int error;
    bool message_shown;
  } cases[] = {
      {"missing source", "nosuch.zip", nullptr, "", 2, 53, false},
      {"missing folder", "nodir/x.zip", nullptr, "", 2, 76, false},
      {"missing two-character name", "ab", nullptr, "", 2, 53, false},
      {"folder as the source", "dir.zip", "dir.zip", kDirectory, 2, 75, false},
      {"name the rules refuse", "a.b.c", "a.b.c", "12345", 2, 64, false},
      {"double quote in the name", "a\"b.zip", "a\"b.zip", "abc", 2, 64, false},
      {"empty source", "empty.zip", "empty.zip", "", 2, 62, true},
      {"two-character name", "ab", "ab", "12345", 2, 5, true},
      {"piece size 0", "data.bin", "data.bin", "12345", 0, 5, true},
      {"negative piece size", "data.bin", "data.bin", "12345", -2, 5, true},
      {"four-letter extension", "page.html", "page.htm", "12345", 2, 64, true},
      {"nine letters, no dot", "abcdefzip", "abcdefzi.p", "12345", 2, 64, true},
      {"1000 pieces of a dotted name", "file.zip", "file.zip", std::string(2000, 'z'), 2, 64, true},
      {"more pieces than a manifest carries", "abc", "abc", std::string(65535, 'z'), 2, 6, true},
      {"source is its first piece", "x.001", "x.001", "abc", 2, 64, true},
      {"source is its second piece", "x.002", "x.002", "abc", 2, 64, true},
      {"source is its manifest", "x.ini", "x.ini", "abc", 2, 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.file && c.content == kDirectory) std::filesystem::create_directory(path(c.file));
    if (c.file && c.content != kDirectory) put(c.file, c.content);
    auto before = files();
    start_console(host_);
    EXPECT_EQ(error_of([&] { run_split(c.name, c.size); }), c.error);
    close_all_channels();
    EXPECT_EQ(files(), before);
    EXPECT_EQ(row(1), c.message_shown ? "No status bar, it goes twice as fast without it" : "");
    if (c.file) std::filesystem::remove(path(c.file));
  }
}

// A folder's name is cut to 8 + 3 as the last component is (longfoldername1 to
// longfold.ern), but where a folder of the long spelling typed is there the name is
// refused before anything is opened, so the folder the cut names is never written into.
// A folder there only in its cut spelling is the one meant.
TEST_F(SplitEngine, AFolderNameTheCutChangesIsRefusedOnlyWhereItsLongSpellingIsThere) {
  for (const char* folder : {"longfoldername1", "longfold.ern"}) {
    std::filesystem::create_directory(path(folder));
    put(std::string(folder) + "/data.bin", "hello");
  }
  struct Case {
    const char* name;
    int error;
  } cases[] = {
      {"longfoldername1/data.bin", 64},
      {"longfoldername1\\data.bin", 64},
      {"longfoldername1/../data.bin", 53},  // the folder is never looked up: no data.bin here
      {"nosuchfoldername/data.bin", 76},
      {"longfold.ern1/data.bin", 0},  // longfold.ern, there in its cut spelling only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = files();
    start_console(host_);
    EXPECT_EQ(error_of([&] { run_split(c.name, 2); }), c.error);
    close_all_channels();
    if (c.error != 0) {
      EXPECT_EQ(files(), before);
    }
  }
  EXPECT_EQ(read_file(path("longfold.ern/data.003")), "o");
  EXPECT_EQ(read_file(path("longfoldername1/data.bin")), "hello");
  EXPECT_FALSE(std::filesystem::exists(path("longfoldername1/data.001")));
  EXPECT_EQ(error_of([&] { read_manifest("longfoldername1/data.ini"); }), 64);
}

// A host character device or a socket would give bytes for ever (no key is read while a
// job runs): refused before it is read, and nothing is made.
TEST_F(SplitEngine, ACharacterDeviceOrASocketAsTheSourceIsRefusedBeforeItIsRead) {
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path("sock.bin").size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path("sock.bin").c_str(), path("sock.bin").size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_symlink("/dev/zero", path("zero.bin"));
  for (const char* name : {"\\dev\\zero", "/dev/urandom", "sock.bin", "zero.bin"}) {
    SCOPED_TRACE(name);
    auto before = files();
    start_console(host_);
    EXPECT_EQ(error_of([&] { run_split(name, 1000); }), 75);
    EXPECT_FALSE(channel_is_open(1));
    close_all_channels();
    EXPECT_EQ(files(), before);
    EXPECT_EQ(row(1), "");
  }
  close(sock);
}

// /dev/null holds nothing, for every reader: it is an empty source, refused as one
// before any piece is made.
TEST_F(SplitEngine, TheNullDeviceIsAnEmptySource) {
  std::filesystem::create_symlink("/dev/null", path("null.bin"));
  for (const char* name : {"/dev/null", "\\DEV\\NULL", "null.bin"}) {
    SCOPED_TRACE(name);
    auto before = files();
    start_console(host_);
    EXPECT_EQ(error_of([&] { run_split(name, 1000); }), 62);
    close_all_channels();
    EXPECT_EQ(files(), before);
  }
}

// A block device (a disk image) has no size of its own (st_size 0): it is split to its
// end as a seek there finds it. It is set up on a loop device, which needs root.
TEST_F(SplitEngine, ABlockDeviceIsSplitToItsEnd) {
  if (geteuid() != 0) GTEST_SKIP() << "a loop device needs root";
  const std::string image = pattern_bytes(3 * 512, 1000);
  put("image", image);
  std::string device;
  if (FILE* out = popen(("losetup -f --show " + path("image") + " 2>/dev/null").c_str(), "r")) {
    char line[256] = {};
    if (fgets(line, sizeof line, out) != nullptr) device = line;
    pclose(out);
  }
  while (!device.empty() && device.back() == '\n') device.pop_back();
  if (device.empty()) GTEST_SKIP() << "no loop device can be set up here";
  struct Detach {
    std::string device;
    ~Detach() {
      if (std::system(("losetup -d " + device).c_str()) != 0)
        ADD_FAILURE() << "losetup -d " << device;
    }
  } detach{device};
  std::filesystem::create_symlink(device, path("disk.img"));
  start_console(host_);
  run_split("disk.img", 1000);
  EXPECT_EQ(get("disk.001"), image.substr(0, 1000));
  EXPECT_EQ(get("disk.002"), image.substr(1000));
  EXPECT_EQ(get("disk.ini"), "\"disk.img\"\r\n2\r\n");
  EXPECT_EQ(row(2), "Finished!!");
}

// Files that are already one file under two names (links left by a backup tool, say)
// would overwrite each other: such a split is refused before its first piece. So is a
// symbolic link to a file not there yet, which writing through it would make, perhaps as
// a later piece or the manifest.
TEST_F(SplitEngine, FilesOfTheSplitThatAreLinksOfOneAnotherAreRefusedBeforeAnyPiece) {
  struct Case {
    const char* what;
    const char* existing;  // a file already there, with content "old"
    const char* link;      // a second name of that file (or of data.bin, or of missing)
    bool symbolic;
    const char* missing = nullptr;  // a file not there that a symbolic link names
  } cases[] = {
      {"a piece linked to the source", nullptr, "data.002", false},
      {"two pieces of one file", "data.001", "data.003", false},
      {"a piece linked to the manifest", "data.ini", "data.002", false},
      {"a symbolic link between pieces", "data.001", "data.002", true},
      {"a piece linked to a later piece not made yet", nullptr, "data.002", true, "data.003"},
      {"the manifest linked to the last piece not made yet", nullptr, "data.ini", true, "data.003"},
      {"a piece linked to a file elsewhere not there yet", nullptr, "data.001", true, "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    put("data.bin", "abcde");
    std::string target = path(c.existing ? c.existing : c.missing ? c.missing : "data.bin");
    if (c.existing) put(c.existing, "old");
    if (c.symbolic) {
      std::filesystem::create_symlink(target, path(c.link));
    } else {
      std::filesystem::create_hard_link(target, path(c.link));
    }
    auto before = files();
    start_console(host_);
    EXPECT_EQ(error_of([] { run_split("data.bin", 2); }), 64);
    close_all_channels();
    EXPECT_EQ(files(), before);
  }
}

// Every output name is checked before the first byte: one that cannot be written refuses
// the split with everything as it was, the older manifest and pieces included.
TEST_F(SplitEngine, AnOutputThatCannotBeWrittenRefusesTheSplitBeforeItsFirstPiece) {
  struct Case {
    const char* what;
    const char* name;
    int error;
  } cases[] = {
      {"piece 2 a folder", "data.002", 75},      {"the last piece a folder", "data.003", 75},
      {"the manifest a folder", "data.ini", 75}, {"piece 3 a FIFO", "data.003", 75},
      {"the manifest a FIFO", "data.ini", 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(entry.path());
    }
    put("data.bin", "abcde");
    put("data.001", "old");
    put("data.ini", "\"data.bin\"\r\n7\r\n");
    std::filesystem::remove(path(c.name));
    if (std::string(c.what).ends_with("folder")) {
      std::filesystem::create_directory(path(c.name));
    } else {
      ASSERT_EQ(mkfifo(path(c.name).c_str(), 0644), 0);
    }
    auto before = files();
    start_console(host_);
    EXPECT_EQ(error_of([] { run_split("data.bin", 2); }), c.error);
    close_all_channels();
    EXPECT_EQ(files(), before);
    EXPECT_EQ(row(2), "");
  }
}

// An older manifest is emptied before the first piece is written: a split that then fails
// (here: a file size limit that piece 1 reaches) leaves no manifest that joins the
// half-replaced pieces. The limit leaves room for the lock's mark.
TEST_F(SplitEngine, AnOlderManifestIsPutOutOfForceBeforeTheFirstPiece) {
  put("data.bin", "abcdefghijklmnopqrstuvwxyz0123");
  put("data.ini", "\"data.bin\"\r\n3\r\n");
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 21;
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int error = error_of([] { run_split("data.bin", 25); });
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  close_all_channels();
  EXPECT_EQ(error, 61);
  EXPECT_EQ(get("data.001"), "abcdefghijklmnopqrstu");
  EXPECT_EQ(get("data.ini"), "");
  EXPECT_EQ(error_of([] { read_manifest("data.ini"); }), 62);
}

// A sparse source larger than 4 GiB, with marks around the 2 GiB and 4 GiB boundaries.
TEST_F(SplitEngine, ASourceBeyondFourGibibytesSplitsAndJoinsAtTheRightPlaces) {
  constexpr int64_t kLength = (int64_t{1} << 32) + 7;
  auto space = std::filesystem::space(dir_.path());
  if (space.available < static_cast<uintmax_t>(3 * kLength)) {
    GTEST_SKIP() << "needs " << 3 * kLength << " bytes free in " << dir_.path();
  }
  const std::pair<int64_t, char> marks[] = {
      {0, 'a'},
      {1'999'999'999, 'b'},
      {2'000'000'000, 'c'},
      {(int64_t{1} << 31) - 1, 'd'},
      {int64_t{1} << 31, 'e'},
      {3'999'999'999, 'f'},
      {4'000'000'000, 'g'},
      {(int64_t{1} << 32) - 1, 'h'},
      {int64_t{1} << 32, 'i'},
      {kLength - 1, 'j'},
  };
  {
    std::ofstream out(path("big.bin"), std::ios::binary);
    for (auto [at, mark] : marks) {
      out.seekp(at);
      out.put(mark);
    }
  }
  ASSERT_EQ(static_cast<int64_t>(std::filesystem::file_size(path("big.bin"))), kLength);
  run_split("big.bin", 2'000'000'000);
  EXPECT_EQ(get("big.ini"), "\"big.bin\"\r\n3\r\n");
  const int64_t piece_lengths[] = {2'000'000'000, 2'000'000'000, kLength - 4'000'000'000};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(path(piece_name("big.bin", k + 1)))),
              piece_lengths[k]);
  }
  std::filesystem::remove(path("big.bin"));
  run_join(read_manifest("big.ini"));
  for (int k = 1; k <= 3; ++k) std::filesystem::remove(path(piece_name("big.bin", k)));
  ASSERT_EQ(static_cast<int64_t>(std::filesystem::file_size(path("big.bin"))), kLength);
  std::ifstream in(path("big.bin"), std::ios::binary);
  for (auto [at, mark] : marks) {
    in.seekg(at);
    EXPECT_EQ(in.get(), mark) << "at " << at;
  }
  in.seekg(3'000'000'000);
  EXPECT_EQ(in.get(), 0);
}

}  // namespace
}  // namespace brondex::test
