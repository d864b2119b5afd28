// The program's flow on a scripted host: the banner and menu screen, the keys the menu
// ignores, the first "1" or "2" choosing the dialogue, and the ends of a run.
#include "app/program_flow.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/program_values.h"
#include "services/console/console.h"
#include "services/errors.h"
#include "services/program_ends.h"
#include "tests/support/scripted_host.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

// The credit text is copied from row 1 of the live screen, so call this only after the menu has
// been drawn. It therefore proves that rows 1 to 8 agree, not what they say. Index 9 is screen row
// 10, where 9 spaces, the 20 characters of the prompt and 51 spaces make up the 80 columns.
std::vector<std::string> menu_screen() {
  const std::string credit = screen_row(1);
  std::vector<std::string> rows(25, std::string(80, ' '));
  for (int r = 0; r < 8; ++r) rows[static_cast<std::size_t>(r)] = credit;
  rows[9] = std::string(9, ' ') + "Split(1) or Join(2)?" + std::string(51, ' ');
  return rows;
}

// Screen rows count from 1, so row r lands at index r - 1. Rows keep their trailing spaces, as
// those of menu_screen() do.
std::vector<std::string> screen() {
  std::vector<std::string> rows;
  for (int r = 1; r <= 25; ++r) rows.push_back(screen_row(r));
  return rows;
}

class ProgramFlowTest : public ::testing::Test {
 protected:
  // Clears the values an earlier run left, key_text among them, so that each case of a loop judges
  // only its own keys.
  void start(ScriptedHost& h) {
    program_values() = {};
    start_scripted_console(h);
  }
};

TEST_F(ProgramFlowTest, TheCreditLineFillsRowsOneToEightFromColumnTwelveToFifty) {
  ScriptedHost host;
  // The menu waits until it gets a key it accepts; with this set, the host throws ScriptIdle once
  // the script has run out, which is the only way out of run_program() here.
  host.stop_when_idle = true;
  start(host);
  EXPECT_THROW(run_program(), ScriptIdle);
  const std::string credit = screen_row(1);
  // Index 11 is column 12 and index 49 is column 50, so 11 spaces, 39 columns of text and 30
  // spaces make the row of 80.
  EXPECT_EQ(credit.substr(0, 11), std::string(11, ' '));
  EXPECT_NE(credit[11], ' ') << "the credit text starts in column 12";
  EXPECT_NE(credit[49], ' ') << "and ends in column 50";
  EXPECT_EQ(credit.substr(50), std::string(30, ' '));
  for (int r = 2; r <= 8; ++r) EXPECT_EQ(screen_row(r), credit) << "row " << r;
}

TEST_F(ProgramFlowTest, TheMenuIgnoresEveryKeyButOneAndTwo) {
  // Each key is a character and a scan code. Keys without a character of their own, such as Alt-1
  // or the keypad's End, must not pass for "1" although they share its key.
  struct Case {
    const char* name;
    std::vector<PcKey> keys;
  } cases[] = {
      {"no key", {}},
      {"x, Enter, Esc, Space", {{'x', 0x2D}, {0x0D, 0x1C}, {0x1B, 0x01}, {' ', 0x39}}},
      {"F1, Up of both blocks, Ctrl-Break, Ctrl-C",
       {{0x00, 0x3B}, {0x00, 0x48}, {0xE0, 0x48}, {0x00, 0x00}, {0x03, 0x2E}}},
      {"keypad End with Num Lock off, F2, Alt-1", {{0x00, 0x4F}, {0x00, 0x3C}, {0x00, 0x78}}},
      {"0, 3, 9 and the character 0xE0", {{'0', 0x0B}, {'3', 0x04}, {'9', 0x0A}, {0xE0, 0x00}}},
  };
  for (const Case& c : cases) {
    ScriptedHost host;
    host.stop_when_idle = true;
    for (const PcKey& key : c.keys) host.press(key.character, key.scan);
    start(host);
    EXPECT_THROW(run_program(), ScriptIdle) << c.name;
    // An ignored key leaves no echo, so the screen is the same as with no key at all.
    EXPECT_EQ(screen(), menu_screen()) << c.name;
    EXPECT_EQ(cursor_position().row, 11) << c.name;
    EXPECT_EQ(cursor_position().column, 1) << c.name;
    // Without this check a run that stopped early, with keys still waiting, would look like one
    // that ignored them.
    EXPECT_EQ(host.keys_left(), 0u) << c.name << ": every key was taken";
    // Only the two choices are ruled out, since key_text may hold the last ignored key.
    EXPECT_TRUE(program_values().key_text != "1" && program_values().key_text != "2") << c.name;
    EXPECT_EQ(host.last_frame.cursor_row, 11) << c.name << ": the menu was drawn";
    EXPECT_FALSE(host.last_frame.cursor_visible) << c.name;
    EXPECT_EQ(host.bells, 0) << c.name;
  }
}

TEST_F(ProgramFlowTest, AtTheEndOfRedirectedInputTheMenuEndsTheProgramNormally) {
  // The last literal is split because a hex escape takes every hex digit that follows: "\x1b3"
  // would be read as one escape, not as Esc and "3".
  for (const char* input : {"", "x",
                            "x\x1b"
                            "3 \r"}) {
    ScriptedHost host;
    host.set_stdin(input);
    start(host);
    // The end of input at the menu is a normal end with status 0, whereas inside a dialogue's
    // question it is an error with status 255.
    EXPECT_EQ(run_to_end([] { run_program(); }), 0) << "input \"" << input << "\"";
    EXPECT_EQ(screen(), menu_screen()) << "input \"" << input << "\"";
    EXPECT_EQ(end_state().error_state, 0);
    EXPECT_TRUE(host.finished);
    EXPECT_EQ(host.stdout_bytes, "");
  }
}

TEST_F(ProgramFlowTest, TheFirstOneOrTwoChoosesTheDialogue) {
  const std::string split_question = "File to split with extention. ie: file.zip not file";
  const std::string join_question = "Load ini ie: file.ini";
  // Characters after the choice belong to the dialogue: in "a21" the "a" is ignored, "2" chooses
  // the join, and "1" is left as the start of an unfinished file name.
  struct Case {
    const char* input;
    std::string question;
    const char* key_text;
  } cases[] = {
      {"1", split_question, "1"},
      {"2", join_question, "2"},
      {"x2", join_question, "2"},
      {"\x1b"
       "12",
       split_question, "1"},
      {"a21", join_question, "2"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    ScriptedHost host;
    host.set_stdin(c.input);
    start(host);
    int status = 0;
    // The run happens inside the temporary folder, so that file names without a path are looked up
    // there.
    in_directory(dir.path(), [&] { status = run_to_end([] { run_program(); }); });
    // The dialogue's line input finds the input ended: that error ends the run.
    EXPECT_EQ(status, 255) << c.input;
    EXPECT_EQ(program_values().key_text, c.key_text) << c.input;
    // The question starts in column 10, and the rest of the row must be blank up to column 80.
    EXPECT_EQ(screen_row(11),
              std::string(9, ' ') + c.question + std::string(80 - 9 - c.question.size(), ' '))
        << c.input;
    EXPECT_EQ(screen_row(10).substr(9, 20), "Split(1) or Join(2)?") << c.input;
    // The rows are joined at their full width with nothing between them, so a report that runs
    // over the edge of a row is still found.
    std::string shown;
    for (int r = 12; r <= 24; ++r) shown += screen_row(r);
    EXPECT_NE(shown.find("Input past end of file in module BRONDEX  at address 0002:"),
              std::string::npos)
        << c.input << ": the error names the dialogue's module";
    // With redirected input the run ends without asking for a final key.
    EXPECT_EQ(shown.find("Hit any key"), std::string::npos) << c.input;
  }
}

// The questions share one way of asking, but each names its own place when the input
// ends there: the split's source name, its piece size and the join's manifest name.
TEST_F(ProgramFlowTest, EachQuestionThatFailsGivesItsOwnAddress) {
  // No data.bin exists in the folder, yet the second input still gets as far as the size question,
  // because the source is not needed before then.
  const char* inputs[] = {"1", "1data.bin\r", "2"};
  const std::string report = "Input past end of file in module BRONDEX  at address ";
  std::set<std::string> addresses;
  TempDir dir;
  for (const char* input : inputs) {
    ScriptedHost host;
    host.set_stdin(input);
    start(host);
    in_directory(dir.path(), [] { run_to_end([] { run_program(); }); });
    std::string shown;
    for (int r = 12; r <= 24; ++r) shown += screen_row(r);
    std::size_t at = shown.find(report);
    ASSERT_NE(at, std::string::npos) << input << ": " << shown;
    // Nine characters hold the whole address: "0002:" and the four that follow it.
    addresses.insert(shown.substr(at + report.size(), 9));
  }
  // The set drops duplicates, so its size equals the number of inputs only if no two questions
  // share an address.
  EXPECT_EQ(addresses.size(), std::size(inputs));
}

TEST_F(ProgramFlowTest, TypedKeysReachTheJoinDialogueAndItsErrorEndsTheRun) {
  ScriptedHost host;
  host.stop_when_idle = true;
  host.press('x', 0x2D);
  host.press(0x00, 0x3B);
  // The "2" chooses the join, the name up to Enter answers its question, and "k" is left for the
  // final key wait. The two keys before them are ones the menu ignores.
  host.type("2nothere.ini\rk");
  start(host);
  TempDir dir;
  int status = 0;
  in_directory(dir.path(), [&] { status = run_to_end([] { run_program(); }); });
  EXPECT_EQ(status, 255);
  EXPECT_EQ(screen_row(12).substr(9, 13), "? nothere.ini");
  std::string shown;
  for (int r = 13; r <= 24; ++r) shown += screen_row(r);
  EXPECT_NE(shown.find("File not found in module BRONDEX  at address "), std::string::npos)
      << shown;
  // Unlike the runs with redirected input, a run fed by key presses does ask for a final key.
  EXPECT_NE(shown.find("Hit any key to return to system"), std::string::npos);
  EXPECT_EQ(host.keys_left(), 0u) << "the final key wait took the last key";
  EXPECT_EQ(screen_row(10).substr(9, 20), "Split(1) or Join(2)?") << "the menu is not shown again";
}

}  // namespace
}  // namespace brondex::test
