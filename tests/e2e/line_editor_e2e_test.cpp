// The line editor on a real terminal: a small program asks for one line at row 12 after
// "? " in column 10, and a terminal emulator shows what a person would see.
#include <gtest/gtest.h>
#include <vterm.h>

#include <optional>
#include <string>

#include "tests/support/pty_screen.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

constexpr std::string_view kLeft = "\x1b[D";
constexpr std::string_view kHome = "\x1b[H";
constexpr std::string_view kInsert = "\x1b[2~";

// Nine blanks put the "?" in column 10. The space that follows it is not in the row's text, so the
// tests add " " before typed text, which begins in column 12.
const std::string kPrompt = std::string(9, ' ') + "?";  // as the emulator gives row 12

// The alphabet repeats every 26 letters, so a character's index tells which letter it is: index 69
// gives 69 % 26 = 17, an "r".
std::string letters(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

std::vector<std::string> editor_program() {
  return {test_program("line_editor_program")};
}

bool cursor_at(const PtyScreen& pty, int row, int column) {
  return pty.cursor_row() == row && pty.cursor_column() == column;
}

// The final key wait throws away what is typed during its short pause, so the key is
// typed again until it is taken.
std::optional<int> press_keys_until_exit(PtyScreen& pty) {
  // If no try ends the program, the empty result differs from status 0 and the caller's check
  // fails.
  for (int attempt = 0; attempt < 50; ++attempt) {
    pty.send("x");
    if (const std::optional<int> status = pty.wait_exit(100)) return status;
  }
  return std::nullopt;
}

// Waits for the prompt, so that what is sent next arrives while the editor runs.
void wait_for_prompt(PtyScreen& pty) {
  // The row's text cannot show the space after "?", so the cursor in column 12 is awaited as well.
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(pty.wait_for_row(12, kPrompt)) << pty.screen();
  ASSERT_TRUE(pty.wait_until([&] { return cursor_at(pty, 12, 12) && pty.cursor_visible(); }))
      << pty.screen();
}

TEST(LineEditorOnTheTerminal, ALongLineWrapsAtColumn80AndLeftGoesBackAcrossTheRowEnd) {
  PtyScreen pty(editor_program());
  wait_for_prompt(pty);
  const std::string line = letters(70);
  pty.send(line);
  // Columns 12 to 80 hold 69 characters, so the 70th, an "r", goes to row 13 and the cursor stands
  // after it in column 2.
  ASSERT_TRUE(pty.wait_until([&] { return pty.row(13) == "r" && cursor_at(pty, 13, 2); }))
      << pty.screen();
  EXPECT_EQ(pty.row(12), kPrompt + " " + line.substr(0, 69));
  pty.send(kLeft);
  EXPECT_TRUE(pty.wait_until([&] { return cursor_at(pty, 13, 1); })) << pty.screen();
  pty.send(kLeft);
  EXPECT_TRUE(pty.wait_until([&] { return cursor_at(pty, 12, 80); })) << pty.screen();
  // Enter is pressed with the cursor on the 69th character, yet the whole line of 70 must come
  // back.
  pty.send("\r");
  EXPECT_TRUE(pty.wait_for_row(2, "length 70")) << pty.screen();
  EXPECT_EQ(pty.row(3), line);
  EXPECT_EQ(pty.wait_exit(), std::optional<int>(0));
}

TEST(LineEditorOnTheTerminal, InsertModeShowsABlockCursorAndOverwriteAnUnderline) {
  PtyScreen pty(editor_program());
  wait_for_prompt(pty);
  pty.send("abc");
  ASSERT_TRUE(pty.wait_until([&] { return cursor_at(pty, 12, 15); })) << pty.screen();
  EXPECT_EQ(pty.cursor_shape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
  // Left comes first so that the cursor is on "c": inserting there gives "abXc", where overwriting
  // would give "abX".
  pty.send(std::string(kLeft) + std::string(kInsert));
  ASSERT_TRUE(pty.wait_until([&] { return pty.cursor_shape() == VTERM_PROP_CURSORSHAPE_BLOCK; }))
      << pty.screen();
  EXPECT_TRUE(pty.cursor_visible());
  pty.send("X");
  ASSERT_TRUE(pty.wait_for_row(12, kPrompt + " abXc")) << pty.screen();
  pty.send(kHome);
  // Home must also end insert mode, which the return of the underline shows.
  ASSERT_TRUE(pty.wait_until([&] {
    return cursor_at(pty, 12, 12) && pty.cursor_shape() == VTERM_PROP_CURSORSHAPE_UNDERLINE;
  })) << pty.screen();
  pty.send("\r");
  EXPECT_TRUE(pty.wait_for_row(3, "abXc")) << pty.screen();
  EXPECT_EQ(pty.wait_exit(), std::optional<int>(0));
}

TEST(LineEditorOnTheTerminal, EscErasesAWrappedLineFromTheScreen) {
  PtyScreen pty(editor_program());
  wait_for_prompt(pty);
  pty.send(letters(100));
  // 69 letters fill row 12 and the other 31 go to row 13, which leaves the cursor in column 32.
  ASSERT_TRUE(pty.wait_until([&] { return cursor_at(pty, 13, 32); })) << pty.screen();
  pty.send("\x1b");
  ASSERT_TRUE(pty.wait_until([&] {
    return pty.row(12) == kPrompt && pty.row(13).empty() && cursor_at(pty, 12, 12);
  })) << pty.screen();
  // A length of 2 shows that Esc emptied the line itself and not just the screen.
  pty.send("ok\r");
  EXPECT_TRUE(pty.wait_for_row(2, "length 2")) << pty.screen();
  EXPECT_EQ(pty.row(3), "ok");
}

TEST(LineEditorOnTheTerminal, CtrlCShowsTheRestOfTheLineThenBreak) {
  PtyScreen pty(editor_program());
  wait_for_prompt(pty);
  pty.send("abcdef");
  ASSERT_TRUE(pty.wait_until([&] { return cursor_at(pty, 12, 18); })) << pty.screen();
  // Three Lefts put the cursor on "d", so "*Break*" would overwrite "def" if it were written at
  // the cursor.
  pty.send(std::string(kLeft) + std::string(kLeft) + std::string(kLeft));
  ASSERT_TRUE(pty.wait_until([&] { return cursor_at(pty, 12, 15); })) << pty.screen();
  pty.send("\x03");
  ASSERT_TRUE(pty.wait_for_row(13, "Hit any key to return to system")) << pty.screen();
  EXPECT_EQ(pty.row(12), kPrompt + " abcdef*Break*");
  EXPECT_EQ(pty.row(2), "");
  EXPECT_EQ(press_keys_until_exit(pty), std::optional<int>(0));
}

// Pasted text arrives as keys that are already waiting: the editor takes them in groups
// of 16, and a group that would pass 255 characters is refused whole, with a bell.
TEST(LineEditorOnTheTerminal, APastedTextLongerThanTheLineStopsAtTheLimit) {
  PtyScreen pty(editor_program());
  wait_for_prompt(pty);
  const std::string text = letters(300);
  pty.send(text);
  // Rows 12 to 14 take 69 + 80 + 80 = 229 characters, so row 15 fills only from the 230th on.
  ASSERT_TRUE(pty.wait_until([&] { return !pty.row(15).empty(); })) << pty.screen();
  pty.send("\r");
  ASSERT_TRUE(pty.wait_for_row(2, "length ")) << pty.screen();
  ASSERT_EQ(pty.wait_exit(), std::optional<int>(0));
  const int length = std::stoi(pty.row(2).substr(7));
  // A group of at most 16 is refused only when 240 or more characters are already in, since 239 +
  // 16 = 255 still fits. A shorter group later on may fit again: 240 + 12 = 252. So the length may
  // vary from 240 to 255, and only the first 240 characters, three full rows, are sure to match
  // the text sent.
  EXPECT_LE(length, 255) << pty.screen();
  EXPECT_GE(length, 240) << pty.screen();
  EXPECT_EQ(pty.row(3) + pty.row(4) + pty.row(5), text.substr(0, 240)) << pty.screen();
  EXPECT_NE(pty.output().find('\a'), std::string::npos) << "no bell sounded";
}

TEST(LineEditorOnTheTerminal, RedirectedOutputReceivesTheTypedLine) {
  TempDir dir;
  PtyOptions options;
  options.stdout_file = dir.file("out");
  PtyScreen pty(editor_program(), options);
  // The "? " goes to the file and not to the screen, so the editor starts in column 10 instead of
  // 12.
  ASSERT_TRUE(pty.wait_until([&] { return cursor_at(pty, 12, 10) && pty.cursor_visible(); }))
      << pty.screen();
  // Two Lefts move from after "d" onto "c", and Backspace then removes the "b". The file must get
  // only the finished line, with no trace of the editing.
  pty.send("abcd" + std::string(kLeft) + std::string(kLeft) + "\x08" + "\r");
  ASSERT_EQ(pty.wait_exit(), std::optional<int>(0)) << pty.screen();
  EXPECT_EQ(read_file(dir.file("out")), "? acd\r\nlength 3\r\nacd\r\n");
  EXPECT_EQ(pty.row(12), std::string(9, ' ') + "acd") << pty.screen();
}

TEST(LineEditorOnTheTerminal, RedirectedInputGivesTheLineAndThenInputPastEndOfFile) {
  struct Case {
    const char* input;
    int status;
    std::string row12;
    std::string row2;
  };
  // Without the "\r" the input ends inside the line: what was read is still shown, but no length
  // is reported and the status is 255.
  const Case cases[] = {
      {"abc\r", 0, kPrompt + " abc", "length 3"},
      {"abc", 255, kPrompt + " abc", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir.file("in"), c.input);
    PtyOptions options;
    options.stdin_file = dir.file("in");
    PtyScreen pty(editor_program(), options);
    ASSERT_EQ(pty.wait_exit(), std::optional<int>(c.status)) << c.input << pty.screen();
    EXPECT_EQ(pty.row(12), c.row12) << c.input << pty.screen();
    EXPECT_EQ(pty.row(2), c.row2) << c.input << pty.screen();
    if (c.status == 255) {
      // Only the first 37 characters, the length of the expected text, are compared, so whatever
      // follows on the row does not matter.
      EXPECT_EQ(pty.row(13).substr(0, 37), "Input past end of file in module BRON") << pty.screen();
    }
  }
}

}  // namespace
}  // namespace brondex::test
