/*
 * Types whole answers into the scripted host, runs split_dialogue() or join_dialogue() on them,
 * and then compares the screen rows, the cursor, the program values and the files left in the
 * test's folder. The answers are queued before the dialogue starts, so an entry that is refused
 * must be followed by another, or the script runs out. Tests that loop over cases start the
 * console anew each time, because the rows they check are fixed places on the screen.
 */
#include "app/dialogues.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/program_values.h"
#include "engine/piece_names.h"
#include "services/channels/channels.h"
#include "tests/support/folder_test.h"

namespace brondex::test {
namespace {

// These texts are compared character for character with the screen, so their spelling and the
// missing space after "to" are part of what is expected.
const char* const kSplitQuestion = "File to split with extention. ie: file.zip not file";
const char* const kSizeQuestion =
    "Size of files to split to in bytes up to2,000,000,000(thats 2 gigs!)";
const char* const kOpening = "No status bar, it goes twice as fast without it";

class Dialogues : public FolderTest {
 protected:
  // The program values are reached through a global accessor, so they are reset here to keep one
  // test's answers out of the next.
  void SetUp() override {
    FolderTest::SetUp();
    program_values() = ProgramValues{};
  }
  // Columns count from 1: column 10 puts nine spaces before the text. A column of 0 would turn
  // into a huge space count in the cast.
  std::string at_column(int column, std::string_view text) {
    return std::string(static_cast<std::size_t>(column - 1), ' ') + std::string(text);
  }
  // Here first is the screen row of rows[0], and an empty string expects a blank row. Rows are
  // compared without trailing spaces.
  void expect_rows(int first, const std::vector<std::string>& rows) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      int number = first + static_cast<int>(k);
      EXPECT_EQ(row(number), rows[k]) << "row " << number;
    }
  }
};

TEST_F(Dialogues, SplitAsksAtItsPlacesAndLeavesTheScreenAsAfterEverySplit) {
  put("data.bin", "12345");
  host_.type("data.bin\r2\r");
  split_dialogue();
  expect_rows(
      11, {at_column(10, kSplitQuestion), at_column(10, "? data.bin"), at_column(10, kSizeQuestion),
           at_column(10, "? 2"), "", kOpening, "Finished!!", ""});
  // Eight rows from row 11 end at row 18, the empty one below "Finished!!".
  EXPECT_EQ(cursor_position().row, 18);
  EXPECT_EQ(cursor_position().column, 1);
  EXPECT_EQ(program_values().source_name, "data.bin");
  EXPECT_EQ(program_values().piece_size, 2);
  // Five bytes in pieces of 2 give "12", "34" and "5", hence the count of 3 in the manifest.
  EXPECT_EQ(get("data.003"), "5");
  EXPECT_EQ(get("data.ini"), "\"data.bin\"\r\n3\r\n");
}

TEST_F(Dialogues, SizesOutsideTheRangeAreAskedForAgainWithoutAMessage) {
  // 1 and 2000000001 lie one step outside the accepted range, and an entry of Enter alone counts
  // as 0.
  struct Case {
    const char* typed;
    int32_t size;
  } cases[] = {{"1", 1}, {"", 0}, {"-7", -7}, {"2000000001", 2000000001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("refused ") + c.typed);
    put("data.bin", "12345");
    start_console(host_);
    host_.type("data.bin\r");
    host_.type(c.typed);
    host_.type("\r");
    // The refused entry is blanked and the question asked again at the same place; the
    // script then runs out, which ends the test's wait for the next entry.
    EXPECT_ANY_THROW(split_dialogue());
    expect_rows(14, {at_column(10, "?"), ""});
    EXPECT_EQ(cursor_position().row, 14);
    // The "?" stands in column 10 and a space follows it, so the new entry starts in column 12.
    EXPECT_EQ(cursor_position().column, 12);
    // The number is stored before its range is judged, so a refused size is still found here.
    EXPECT_EQ(program_values().piece_size, c.size);
    EXPECT_FALSE(exists("data.001"));
  }
}

TEST_F(Dialogues, TheRangeEndsAreAcceptedAfterRefusals) {
  // Size 2 cuts the five bytes into three pieces; the largest size leaves them all in one.
  struct Case {
    const char* typed;
    int32_t size;
    const char* last_piece;
  } cases[] = {{"2", 2, "data.003"}, {"2000000000", 2000000000, "data.001"}};
  for (const Case& c : cases) {
    put("data.bin", "12345");
    start_console(host_);
    host_.type("data.bin\r1\r0\r");
    host_.type(c.typed);
    host_.type("\r");
    split_dialogue();
    expect_rows(14, {at_column(10, std::string("? ") + c.typed), "", kOpening, "Finished!!"});
    EXPECT_EQ(program_values().piece_size, c.size);
    EXPECT_TRUE(exists(c.last_piece)) << c.typed;
  }
}

TEST_F(Dialogues, ALongRefusedEntryKeepsItsCharactersBeyondTheBlankedColumns) {
  put("data.bin", "12345");
  // The value is 1, so the entry is refused for its size, not for its length.
  std::string entry = std::string(32, '0') + "001";  // 35 characters, from column 12 to 46
  host_.type("data.bin\r" + entry + "\r2\r");
  split_dialogue();
  // Blanking stops at column 43: the 32 zeros in columns 12 to 43 go, while "001" in columns 44 to
  // 46 stays beside the accepted "2".
  EXPECT_EQ(row(14), at_column(10, "? 2") + std::string(43 - 12, ' ') + "001");
  expect_rows(15, {"", kOpening, "Finished!!"});
}

TEST_F(Dialogues, TheEngineRefusesABadNameOnlyAfterTheSize) {
  host_.type("ab\r2\r");
  put("ab", "12345");
  // The source exists, so error 5 comes from the name, which has no extension. The opening line is
  // already on the screen by then.
  EXPECT_EQ(error_of([] { split_dialogue(); }), 5);
  expect_rows(14, {at_column(10, "? 2"), "", kOpening});
  EXPECT_EQ(files().size(), 1u);
}

TEST_F(Dialogues, JoinReadsTheManifestAndLeavesTheScreenAsAfterEveryJoin) {
  put("data.001", "ab");
  put("data.002", "c");
  // The manifest's own file name plays no part: the pieces data.001 and data.002 follow from the
  // name written inside it.
  put("renamed.txt", "\"data.bin\"\r\n2\r\n");
  host_.type("renamed.txt\r");
  join_dialogue();
  expect_rows(11, {at_column(10, "Load ini ie: file.ini"), at_column(10, "? renamed.txt"), kOpening,
                   "Joined, now enjoy!", ""});
  EXPECT_EQ(cursor_position().row, 15);
  EXPECT_EQ(cursor_position().column, 1);
  EXPECT_EQ(get("data.bin"), "abc");
  EXPECT_EQ(program_values().manifest.name, "data.bin");
  EXPECT_EQ(program_values().manifest.count, 2);
}

TEST_F(Dialogues, JoinRefusesAManifestItCannotUseBeforeTheEngineStarts) {
  // A count of 32768 is one above the largest signed 16-bit value and gives the overflow error 6.
  struct Case {
    const char* what;
    const char* typed;
    const char* manifest;  // nullptr: no manifest file
    int error;
  } cases[] = {
      {"missing manifest", "nosuch.ini", nullptr, 53},
      {"empty name", "", nullptr, 52},
      {"count too large", "x.ini", "\"x.bin\"\r\n32768\r\n", 6},
      {"count missing", "x.ini", "\"x.bin\"\r\n", 62},
      {"manifest that names itself", "x.ini", "\"x.ini\"\r\n1\r\n", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("x.001", "piece");
    if (c.manifest) put("x.ini", c.manifest);
    auto before = files();
    start_console(host_);
    host_.type(std::string(c.typed) + "\r");
    EXPECT_EQ(error_of([] { join_dialogue(); }), c.error);
    // The error leaves the dialogue part way, so its channels are closed before the folder is
    // compared and emptied for the next case.
    close_all_channels();
    EXPECT_EQ(files(), before);
    // Row 13 would hold the opening line; its absence shows that the refusal came first.
    EXPECT_EQ(row(13), "");
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove(entry.path());
    }
  }
}

}  // namespace
}  // namespace brondex::test
