/*
 * Joins numbered pieces in a folder and checks the bytes of the joined file, the console rows and
 * the error number. A test lays out the pieces, hands run_join a manifest, either built in place
 * or taken from read_manifest, and then looks at what is on disk. Where a refusal is expected, the
 * folder's state is taken first, error_of gives the number, close_all_channels ends the failed
 * run, and the folder must equal what it was. Tests that loop over a table use one folder for all
 * turns, so a turn has to overwrite or remove what the last one left.
 */
#include "engine/join_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/piece_names.h"
#include "engine/split_engine.h"
#include "tests/support/copies_setting.h"
#include "tests/support/folder_test.h"

namespace brondex::test {
namespace {

class JoinEngine : public FolderTest {
 protected:
  // Numbers the pieces from 1 in the order given: for "out.bin" the first goes to out.001, the
  // second to out.002. An empty string is written as an empty piece, not skipped.
  void put_pieces(std::string_view name, std::initializer_list<std::string_view> pieces) {
    int64_t number = 0;
    for (std::string_view piece : pieces) put(piece_name(name, ++number), piece);
  }
};

// The pieces are 2, 5, 1 and 2 bytes long, so no piece's place can be had by multiplying one size.
// Count 3 takes ab, cdefg and h, 8 bytes, and leaves out.004 out. The last four cases repeat
// counts 2 to 4 with several copies at once, 8 being more than there are pieces.
TEST_F(JoinEngine, AppendsThePiecesUpToTheCountEachTakenWhole) {
  struct Case {
    int16_t count;
    std::string expected;
    int copies = 1;  // the pieces copied at once (BRONDEX_COPIES)
  } cases[] = {{1, "ab"},         {2, "abcdefg"},     {3, "abcdefgh"},      {4, "abcdefghij"},
               {2, "abcdefg", 2}, {3, "abcdefgh", 3}, {4, "abcdefghij", 3}, {4, "abcdefghij", 8}};
  for (const Case& c : cases) {
    put_pieces("out.bin", {"ab", "cdefg", "h", "ij"});
    start_console(host_);
    CopiesSetting setting(c.copies);
    run_join({"out.bin", c.count});
    EXPECT_EQ(get("out.bin"), c.expected) << "count " << c.count << ", " << c.copies << " at once";
    EXPECT_EQ(row(1), "No status bar, it goes twice as fast without it");
    EXPECT_EQ(row(2), "Joined, now enjoy!");
    EXPECT_FALSE(channel_is_open(1) || channel_is_open(2));
    // The next turn must find no joined file: after "abcdefghij" a join of count 2 would meet a
    // file longer than its seven bytes, which is refused.
    std::filesystem::remove(path("out.bin"));
  }
}

// The manifest's own name says nothing about the target. An x.bin outside sub would mean the
// folder was dropped, a renamed.bin that the name was derived from the manifest's.
TEST_F(JoinEngine, TakesTheNameAndFolderStoredInTheManifest) {
  std::filesystem::create_directory(path("sub"));
  put_pieces("sub/x.bin", {"123", "45"});
  put("renamed.txt", "\"sub/x.bin\"\r\n2\r\n");
  run_join(read_manifest("renamed.txt"));
  EXPECT_EQ(get("sub/x.bin"), "12345");
  EXPECT_FALSE(exists("x.bin"));
  EXPECT_FALSE(exists("renamed.bin"));
}

TEST_F(JoinEngine, JoinsThePiecesOfGnuSplitWithAManifestWrittenByHand) {
  std::string source = pattern_bytes(300007, 5);
  put("data.bin", source);
  // 300007 bytes in pieces of 65536 make four full pieces and one of 37863, hence the count 5
  // below. Three-digit suffixes from 1 give data.001 to data.005, the names piece_name makes. The
  // source is removed so that the join has to build it, not find it already whole.
  ASSERT_EQ(std::system(("cd '" + dir_.path() +
                         "' && split -b 65536 -d -a 3 --numeric-suffixes=1 data.bin data. && "
                         "rm data.bin")
                            .c_str()),
            0);
  put("data.ini", "\"data.bin\"\r\n5\r\n");
  run_join(read_manifest("data.ini"));
  EXPECT_EQ(get("data.bin"), source);
}

// A file under the joined name is kept when it is the joined data, extended when it holds
// the start of it (what an interrupted join leaves), and refused in every other case
// (File already exists), unchanged: it is never cut or overwritten.
TEST_F(JoinEngine, AnOlderJoinedFileIsKeptOrExtendedAndOtherwiseRefused) {
  std::string joined = pattern_bytes(3 * 1024 * 1024 + 11, 7);
  std::string first = joined.substr(0, 2 * 1024 * 1024);
  std::string second = joined.substr(first.size());
  std::string differs_in_second = joined;
  // This byte lies 1 MiB + 3 into the second piece, eight bytes from the end of the data, so only
  // a comparison that runs on through the later pieces finds it. XOR with a value other than 0 is
  // certain to change the byte.
  differs_in_second[2 * 1024 * 1024 + 1024 * 1024 + 3] ^= 0x55;
  std::string differs_at_start = joined;
  differs_at_start[0] ^= 1;
  struct Case {
    const char* what;
    std::string old;
    int error;  // 0: the join ends with the joined data in the file
  } cases[] = {
      {"the joined data itself", joined, 0},
      {"the start of it", joined.substr(0, 1000), 0},
      {"the first piece of it", first, 0},
      {"all of it but its last byte", joined.substr(0, joined.size() - 1), 0},
      {"empty", "", 0},
      {"longer, with the joined bytes in front", joined + "old tail", 58},
      {"longer, different", std::string(joined.size() + 100, 'x'), 58},
      {"same length, differing in the second piece", differs_in_second, 58},
      {"same length, differing at the first byte", differs_at_start, 58},
      {"shorter, different", "zz", 58},
      {"shorter, differing in its last byte", joined.substr(0, 999) + "?", 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_pieces("big.bin", {first, second});
    put("big.bin", c.old);
    auto before = files();
    EXPECT_EQ(error_of([] { run_join({"big.bin", 2}); }), c.error);
    close_all_channels();
    if (c.error == 0) {
      // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both values, here some
      // three megabytes each.
      EXPECT_TRUE(get("big.bin") == joined);
    } else {
      EXPECT_TRUE(files() == before) << "changed";
    }
  }
}

TEST_F(JoinEngine, LeavesAnIntactSourceAsItIsWithoutRewritingIt) {
  std::string source = pattern_bytes(100000, 9);
  put("data.bin", source);
  run_split("data.bin", 30000);
  // Set back a day, so that a rewrite with the same bytes shows as a newer time even if it comes
  // right after the split.
  auto old_time = std::filesystem::last_write_time(path("data.bin")) - std::chrono::hours(24);
  std::filesystem::last_write_time(path("data.bin"), old_time);
  start_console(host_);
  run_join(read_manifest("data.ini"));
  EXPECT_TRUE(get("data.bin") == source);
  EXPECT_EQ(std::filesystem::last_write_time(path("data.bin")), old_time);
  EXPECT_EQ(row(2), "Joined, now enjoy!");
}

// A split of the same pieces that runs to its end between the join's reading of the
// manifest and its taking of the pieces' lock: the join refuses (another job on the same
// pieces) before it makes anything, instead of joining the new pieces under the old count.
TEST_F(JoinEngine, AManifestReplacedBeforeTheLockIsTakenRefusesTheJoin) {
  put("data.bin", pattern_bytes(10, 3));
  run_split("data.bin", 3);
  // Without this the old source would still stand under the joined name, and the refusal could be
  // put down to that file.
  std::filesystem::remove(path("data.bin"));
  Manifest manifest = read_manifest("data.ini");
  // kept by another name, so that no file of the second split reuses its inode
  std::filesystem::create_hard_link(path("data.ini"), path("kept.ini"));
  // Both names give data.001 onwards and data.ini, so this split replaces the first one's files.
  // The manifest in memory still says data.bin and 4 pieces (10 bytes by 3), while 10 pieces (30
  // bytes by 3) now lie on disk.
  put("data.zip", pattern_bytes(30, 4));
  run_split("data.zip", 3);
  auto before = files();
  start_console(host_);
  EXPECT_EQ(error_of([&] { run_join(manifest); }), 70);
  close_all_channels();
  EXPECT_EQ(files(), before);
}

TEST_F(JoinEngine, AJoinedFileThatIsALinkToAPieceIsRefused) {
  put_pieces("out.bin", {"ab", "cd"});
  // The two names differ but are one file, so comparing names cannot tell, and writing to out.bin
  // would change piece 2. Its content "cd" is not the start of "abcd" either, which alone would
  // give 58; the expected 64 shows that the link is noticed first.
  std::filesystem::create_hard_link(path("out.002"), path("out.bin"));
  auto before = files();
  EXPECT_EQ(error_of([] { run_join({"out.bin", 2}); }), 64);
  close_all_channels();
  EXPECT_EQ(files(), before);
}

TEST_F(JoinEngine, RefusalsWriteCreateAndChangeNothing) {
  struct Case {
    const char* what;
    Manifest manifest;
    std::vector<std::string> pieces;  // "-" stands for a piece that is not there
    bool joined_exists;
    int error;
    // Tells how far the join got: false where it is refused before the first console line, as for
    // an empty name, true where it is refused after it.
    bool message_shown;
    bool joined_is_folder = false;
    int copies = 1;  // the pieces copied at once (BRONDEX_COPIES)
  } cases[] = {
      {"missing second piece", {"out.bin", 3}, {"ab", "-", "ef"}, false, 53, true},
      {"count beyond the pieces", {"out.bin", 3}, {"ab", "cd"}, false, 53, true},
      {"missing first piece", {"out.bin", 1}, {}, true, 53, true},
      {"empty piece", {"out.bin", 3}, {"ab", "", "ef"}, false, 62, true},
      {"count 0", {"out.bin", 0}, {"ab"}, false, 52, true},
      {"negative count", {"out.bin", -3}, {"ab"}, true, 52, true},
      {"name that is its first piece", {"x.001", 1}, {"ab"}, false, 64, true},
      {"name that is its second piece", {"x.002", 2}, {"ab", "cd"}, false, 64, true},
      {"two-character name", {"ab", 1}, {}, false, 5, true},
      {"empty name", {"", 1}, {}, false, 52, false},
      {"1000 pieces of a dotted name", {"file.zip", 1000}, {}, false, 64, true},
      {"four-letter extension", {"page.html", 1}, {"ab"}, false, 64, true},
      {"name the rules refuse", {"a.b.c", 1}, {}, false, 64, false},
      {"joined name that is a folder", {"dir.zip", 1}, {"ab"}, false, 75, false, true},
      {"joined name longer than the pieces", {"out.bin", 2}, {"ab", "c"}, true, 58, true},
      // Several at once: a piece refused is refused at its number, before any is copied.
      {"missing second piece, 3 at once",
       {"out.bin", 3},
       {"ab", "-", "ef"},
       false,
       53,
       true,
       false,
       3},
      {"empty last piece, 3 at once", {"out.bin", 3}, {"ab", "cd", ""}, false, 62, true, false, 3},
      {"name that is its second piece, 2 at once",
       {"x.002", 2},
       {"ab", "cd"},
       false,
       64,
       true,
       false,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All 1000 pieces are there, so the expected 64 cannot be confused with the 53 of a missing
    // piece.
    if (c.manifest.name == "file.zip") {
      for (int k = 1; k <= 1000; ++k) put(piece_name("file.zip", k), "p");
    }
    for (std::size_t k = 0; k < c.pieces.size(); ++k) {
      // The index starts at 0 and the pieces at 1. Cases whose name is too short for piece_name
      // list no pieces, so it is not called for them here.
      if (c.pieces[k] != "-")
        put(piece_name(c.manifest.name, static_cast<int64_t>(k + 1)), c.pieces[k]);
    }
    if (c.joined_exists) put(c.manifest.name, "old content");
    if (c.joined_is_folder) std::filesystem::create_directory(path(c.manifest.name));
    auto before = files();
    start_console(host_);
    CopiesSetting setting(c.copies);
    EXPECT_EQ(error_of([&] { run_join(c.manifest); }), c.error);
    close_all_channels();
    EXPECT_EQ(files(), before);
    EXPECT_EQ(row(1), c.message_shown ? "No status bar, it goes twice as fast without it" : "");
    // Leftovers would spoil later cases: out.003 of the first would supply the very piece the
    // second expects to be missing. A plain remove is enough for dir.zip, since the folder is
    // still empty.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove(entry.path());
    }
  }
}

}  // namespace
}  // namespace brondex::test
