// The console model on a scripted host: the screen read back row by row with the cursor,
// the bytes of redirected standard output, the keys as the keyboard delivers them, and
// what the host is asked to draw and to wait for.
#include "services/console/console.h"

#include <gtest/gtest.h>

#include <functional>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/errors.h"
#include "tests/support/checks.h"
#include "tests/support/scripted_host.h"

namespace brondex::test {
namespace {

// Builds expected text and also the input of the cases. Being a free function, it can be called
// from lambdas that capture nothing. A negative n would become a huge size in the cast, so callers
// pass 0 or more.
std::string repeat(char c, int n) {
  return std::string(static_cast<std::size_t>(n), c);
}

// A row as a person reads it: trailing blanks do not show.
// Every row of the screen that is not blank, with its text.
std::vector<std::pair<int, std::string>> nonblank_rows() {
  // Rows are counted from 1 up to the row count the console itself reports, and a blank row is
  // left out, so a case lists only the rows it expects text on and still fails if anything stray
  // appears elsewhere.
  std::vector<std::pair<int, std::string>> rows;
  for (int row = 1; row <= console().rows; ++row)
    if (!shown_row(row).empty()) rows.emplace_back(row, shown_row(row));
  return rows;
}

// Turns a screen into one string, so that a failed comparison prints both screens in full. Row 6
// holding x becomes "6: [x]" and a line end; the brackets make leading blanks visible. No rows
// give an empty string, which is how a blank screen compares.
std::string describe(const std::vector<std::pair<int, std::string>>& rows) {
  std::string text;
  for (const auto& [row, content] : rows) text += std::to_string(row) + ": [" + content + "]\n";
  return text;
}

// The console is reached through free functions that take no host, so it is state shared by the
// whole process. SetUp starts it on the member host; a test that needs redirection, typed keys or
// another size scripts a host of its own and calls start again to move the console onto it.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { start(host); }
  void start(ScriptedHost& h) { start_scripted_console(h); }
  ScriptedHost host;
};

// One run on a fresh screen: act is carried out, then the whole screen and the cursor are
// compared.
struct ScreenCase {
  const char* name;
  // A plain function pointer accepts only lambdas without captures. That is why the actions build
  // their text with repeat again instead of using a80 from the test body.
  void (*act)();
  std::vector<std::pair<int, std::string>> rows;  // every row that is not blank afterwards
  // Column 81 is a legal value here: it stands for the pending wrap, when column 80 has been
  // written but the line has not ended yet.
  CursorPosition cursor;
};

TEST_F(ConsoleTest, PrintingWrapsScrollsAndEndsLines) {
  const std::string a80 = repeat('a', 80);
  const ScreenCase cases[] = {
      {"80 characters fill the row and the line end moves once",
       [] { print_line(repeat('a', 80)); },
       {{1, a80}},
       {2, 1}},
      {"write_text of 80 characters leaves the pending wrap",
       [] { write_text(repeat('a', 80)); },
       {{1, a80}},
       {1, 81}},
      {"a character in the pending wrap ends the line first",
       [] {
         // The 80 characters leave the cursor at column 81 of row 1. The x then ends that line
         // first and lands in column 1 of row 2, leaving the cursor at column 2.
         write_text(repeat('a', 80));
         put_char('x');
       },
       {{1, a80}, {2, "x"}},
       {2, 2}},
      {"81 characters put the last in column 1 of the next row",
       [] { print_line(repeat('a', 80) + "b"); },
       {{1, a80}, {2, "b"}},
       {3, 1}},
      {"a long text from column 1 is not moved by the fit rule",
       [] { print_line(repeat('a', 100)); },
       {{1, a80}, {2, repeat('a', 20)}},
       {3, 1}},
      {"an empty text only ends the line",
       [] {
         // The 3 characters put the cursor at column 4. An empty text has nothing to fit, so only
         // the line end acts and the cursor goes to row 2.
         write_text("abc");
         print_line("");
       },
       {{1, "abc"}},
       {2, 1}},
      {"30 characters at column 60 start on the next row",
       [] {
         // From column 60 there are 21 columns left, 60 to 80. A text of 30 does not fit, so
         // print_line ends row 5 before writing; its own line end then leads from row 6 to row 7.
         set_cursor(5, 60);
         print_line(repeat('b', 30));
       },
       {{6, repeat('b', 30)}},
       {7, 1}},
      {"21 characters at column 60 end in column 80",
       [] {
         // The last character lands in column 60 + 21 - 1 = 80, so the text just fits. Filling the
         // row and ending the line together move down one row, not two.
         set_cursor(5, 60);
         print_line(repeat('c', 21));
       },
       {{5, repeat(' ', 59) + repeat('c', 21)}},
       {6, 1}},
      {"22 characters at column 60 start on the next row",
       [] {
         // One character more would end in column 81, so the whole text moves down rather than
         // being split.
         set_cursor(5, 60);
         print_line(repeat('c', 22));
       },
       {{6, repeat('c', 22)}},
       {7, 1}},
      {"a text after a pending wrap starts on the next row",
       [] {
         // At column 81 not even one character fits. The pending wrap and the fit rule must not
         // both end the line, or z would land on row 3.
         write_text(repeat('a', 80));
         print_line("z");
       },
       {{1, a80}, {2, "z"}},
       {3, 1}},
      {"a line end on row 24 scrolls the window and leaves row 25 alone",
       [] {
         // The scroll takes in rows 1 to 24 only: "top" leaves the screen, "second" moves from row
         // 2 to 1 and "last" from 24 to 23, while row 25 keeps its text.
         write_text("top");
         set_cursor(2, 1);
         write_text("second");
         set_cursor(25, 1);
         write_text("keep");
         set_cursor(24, 1);
         print_line("last");
       },
       {{1, "second"}, {23, "last"}, {25, "keep"}},
       {24, 1}},
      {"text on row 25 stays there and its line end scrolls to row 24",
       [] {
         // Row 25 lies outside the scrolling window. Ending a line there moves rows 1 to 24 up,
         // taking "x24" to row 23, and puts the cursor on the freed row 24 without moving "on25".
         set_cursor(24, 1);
         write_text("x24");
         set_cursor(25, 1);
         print_line("on25");
       },
       {{23, "x24"}, {25, "on25"}},
       {24, 1}},
      {"a wrap on row 24 scrolls the window",
       [] {
         // Columns 75 to 80 take "abcdef". The g forces the wrap, which scrolls that row to 23,
         // and "gh" fills columns 1 and 2 of row 24.
         set_cursor(24, 75);
         write_text("abcdefgh");
       },
       {{23, repeat(' ', 74) + "abcdef"}, {24, "gh"}},
       {24, 3}},
      {"a wrap on row 25 continues on row 24 and scrolls",
       [] {
         // "ab" fills columns 79 and 80 of row 25. The c cannot go below, so the window scrolls,
         // "old" moves to row 23 and c starts row 24.
         set_cursor(24, 1);
         write_text("old");
         set_cursor(25, 79);
         write_text("abc");
       },
       {{23, "old"}, {24, "c"}, {25, repeat(' ', 78) + "ab"}},
       {24, 2}},
      {"carriage return and line feed in a text end the line",
       [] { write_text("ab\rcd\nef"); },
       {{1, "ab"}, {2, "cd"}, {3, "ef"}},
       {3, 3}},
      {"other control characters in a text show their glyphs",
       [] {
         // The literal is split because a hex escape takes in as many hex digits as follow, and b
         // is one: unsplit, \x1b and b would be read as a single escape.
         write_text(
             "a\x01\x1b"
             "b");
       },
       {{1,
         "a\x01\x1b"
         "b"}},
       {1, 5}},
      {"cursor left in a text steps back over the last character",
       [] {
         // The a leaves the cursor at column 2, 0x1D steps it back to column 1, and b replaces a.
         // The literal is split to keep b out of the hex escape.
         write_text(
             "a\x1d"
             "b");
       },
       {{1, "b"}},
       {1, 2}},
      {"a tab from column 1 goes to column 9",
       [] { write_text("\tx"); },
       {{1, repeat(' ', 8) + "x"}},
       {1, 10}},
      {"a tab in column 8 writes one blank",
       [] {
         // A tab writes blanks over what is there instead of just moving the cursor: the eighth z
         // is erased and the ones in columns 9 and 10 stay.
         write_text(repeat('z', 10));
         set_cursor(1, 8);
         put_char(0x09);
       },
       {{1, "zzzzzzz zz"}},
       {1, 9}},
      {"a tab in column 9 goes to column 17",
       [] {
         // Standing on a tab stop still advances a full 8 columns: 9 to 16 are blanked and the z
         // characters in 17 to 20 remain.
         write_text(repeat('z', 20));
         set_cursor(1, 9);
         put_char(0x09);
       },
       {{1, repeat('z', 8) + repeat(' ', 8) + "zzzz"}},
       {1, 17}},
      {"a tab in column 80 leaves the pending wrap",
       [] {
         // The tab writes its one blank in column 80 and stops at column 81, the pending wrap,
         // without ending the line. Only the x that follows does that, landing on row 2.
         set_cursor(1, 80);
         put_char(0x09);
         put_char('x');
       },
       {{2, "x"}},
       {2, 2}},
      {"a tab in the pending wrap ends the line first",
       [] {
         // The wrap is carried out before the tab is measured, so the tab runs from column 1 of
         // row 2 to column 9.
         write_text(repeat('a', 80));
         put_char(0x09);
       },
       {{1, a80}},
       {2, 9}},
      {"0x0B homes the cursor and changes nothing",
       [] {
         set_cursor(5, 5);
         write_text("x");
         put_char(0x0B);
       },
       {{5, "    x"}},
       {1, 1}},
      {"0x0C blanks the window and row 25 and homes the cursor",
       [] {
         // Text is placed on row 25 as well, because scrolling spares that row and a clear limited
         // to the window would leave the y behind.
         write_text("x");
         set_cursor(25, 3);
         write_text("y");
         set_cursor(7, 7);
         put_char(0x0C);
       },
       {},
       {1, 1}},
      {"clear_screen blanks everything and homes the cursor",
       [] {
         // The x goes into the last cell of the window, which leaves a pending wrap but no scroll,
         // so both far corners of the clearing are covered.
         set_cursor(24, 80);
         write_text("x");
         set_cursor(25, 1);
         write_text("y");
         clear_screen();
       },
       {},
       {1, 1}},
      {"the bell writes nothing and keeps the cursor",
       [] {
         set_cursor(3, 4);
         put_char(0x07);
       },
       {},
       {3, 4}},
      {"put_screen_char follows the same table",
       [] {
         // 0x0D acts as a whole line end here too: b appears in column 1 of row 2, not over the a.
         put_screen_char('a');
         put_screen_char(0x0D);
         put_screen_char('b');
       },
       {{1, "a"}, {2, "b"}},
       {2, 2}},
  };
  for (const ScreenCase& c : cases) {
    // Starting again gives a blank screen with the cursor at row 1, column 1. Without it a case
    // would inherit the text and cursor of the one before.
    start(host);
    c.act();
    EXPECT_EQ(describe(nonblank_rows()), describe(c.rows)) << c.name;
    EXPECT_EQ(cursor_position().row, c.cursor.row) << c.name;
    EXPECT_EQ(cursor_position().column, c.cursor.column) << c.name;
  }
}

// Cells are produced in several ways: by characters, tab blanks, rows freed by scrolling,
// clearing, key labels and report text. Each way has to set the attribute itself, so the test uses
// them all before looking.
TEST_F(ConsoleTest, EveryCellIsInAttributeSevenAfterPrintingScrollingAndClearing) {
  clear_screen();
  toggle_key_line();
  // More lines than the window has rows, so that rows scrolled in at the bottom are checked too.
  // Afterwards the lines fill rows 1 to 23 and the cursor is at row 24, column 1, where the report
  // text goes.
  for (int i = 0; i < 30; ++i) print_line("line\twith a tab");
  write_report_text("report");
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column)
      ASSERT_EQ(int{screen_cell(row, column).attribute}, 7) << row << "," << column;
  // These three cells show that the rows really hold a printed line, the report and the key
  // labels; a screen left blank could pass the attribute check alone.
  EXPECT_EQ(screen_cell(23, 1).character, 'l');
  EXPECT_EQ(screen_cell(24, 1).character, 'r');
  EXPECT_EQ(screen_cell(25, 1).character, '1');
}

// Moving right or left crosses row ends inside the window: column 80 of row 5 leads to column 1 of
// row 6, and column 1 of row 5 back to column 80 of row 4. At the window's corners, at its top and
// bottom, and at the edges of row 25 the cursor stays put. A move never scrolls.
TEST_F(ConsoleTest, CursorMovesStopAtTheWindowEdges) {
  struct Case {
    CursorPosition from;
    uint8_t byte;
    CursorPosition to;
  } cases[] = {
      {{5, 10}, 0x1C, {5, 11}},   {{5, 80}, 0x1C, {6, 1}},  {{24, 80}, 0x1C, {24, 80}},
      {{25, 80}, 0x1C, {25, 80}}, {{5, 10}, 0x1D, {5, 9}},  {{5, 1}, 0x1D, {4, 80}},
      {{1, 1}, 0x1D, {1, 1}},     {{25, 1}, 0x1D, {25, 1}}, {{1, 81}, 0x1D, {1, 80}},
      {{5, 5}, 0x1E, {4, 5}},     {{1, 5}, 0x1E, {1, 5}},   {{25, 5}, 0x1E, {25, 5}},
      {{5, 5}, 0x1F, {6, 5}},     {{24, 5}, 0x1F, {24, 5}}, {{25, 5}, 0x1F, {25, 5}},
  };
  for (const Case& c : cases) {
    start(host);
    // The position is put back directly rather than with set_cursor, because one case starts in
    // the pending wrap and set_cursor refuses column 81.
    restore_cursor_position(c.from);
    put_char(c.byte);
    const CursorPosition at = cursor_position();
    // Row and column are checked together so that a failure gives one message with the whole move.
    // The byte is widened to int to print as a number, and std::dec is needed because std::hex
    // would stay in force for the positions.
    EXPECT_TRUE(at.row == c.to.row && at.column == c.to.column)
        << "byte 0x" << std::hex << int{c.byte} << std::dec << " from " << c.from.row << ","
        << c.from.column << " went to " << at.row << "," << at.column;
    EXPECT_TRUE(nonblank_rows().empty());
  }
}

TEST_F(ConsoleTest, BellSoundsOnTheHostAndNotInRedirectedOutput) {
  // The control character and the direct call both have to reach the host, hence two bells.
  put_char(0x07);
  sound_bell();
  EXPECT_EQ(host.bells, 2);

  ScriptedHost redirected;
  redirected.redirect_stdout();
  start(redirected);
  // With output redirected the bell is just another byte of the stream: it is passed on to
  // standard output and the host stays silent.
  put_char(0x07);
  EXPECT_EQ(redirected.bells, 0);
  EXPECT_EQ(redirected.stdout_bytes, "\x07");
}

TEST_F(ConsoleTest, SetCursorRefusesPositionsOutsideTheScreen) {
  // An empty row or column means that part of the cursor keeps its value. Row 25 is allowed only
  // while the key line is off, since it holds the labels otherwise. Column 81 is refused here,
  // although cursor_position can report it as a pending wrap.
  struct Case {
    std::optional<int> row;
    std::optional<int> column;
    bool key_line;
    bool accepted;
  } cases[] = {
      {1, 1, false, true},
      {24, 80, false, true},
      {25, 1, false, true},
      {25, 1, true, false},
      {24, 1, true, true},
      {0, 1, false, false},
      {26, 1, false, false},
      {255, 1, false, false},
      {256, 1, false, false},
      {-1, 1, false, false},
      {1, 0, false, false},
      {1, 81, false, false},
      {1, 256, false, false},
      {1, -1, false, false},
      {std::nullopt, 7, false, true},
      {9, std::nullopt, false, true},
      {std::nullopt, 81, false, false},
      {0, std::nullopt, true, false},
      {std::nullopt, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    start(host);
    if (c.key_line) toggle_key_line();
    // A known start other than row 1, column 1 shows both that a refused call moves nothing and
    // that an omitted value is kept: row 9 with no column must give 9, 4.
    set_cursor(3, 4);
    const std::string name = "row " + (c.row ? std::to_string(*c.row) : "-") + " column " +
                             (c.column ? std::to_string(*c.column) : "-") +
                             (c.key_line ? " key line on" : "");
    // Zero stands for no error. A refused position must raise number 5, the illegal function call.
    int number = 0;
    try {
      set_cursor(c.row, c.column);
    } catch (const RunTimeError& e) {
      number = e.number;
    }
    EXPECT_EQ(number, c.accepted ? 0 : 5) << name;
    // A refusal must leave both parts alone, even when just one of them was out of range.
    const CursorPosition expected =
        c.accepted ? CursorPosition{c.row.value_or(3), c.column.value_or(4)} : CursorPosition{3, 4};
    EXPECT_EQ(cursor_position().row, expected.row) << name;
    EXPECT_EQ(cursor_position().column, expected.column) << name;
  }
}

TEST_F(ConsoleTest, KeyLineShowsTheFunctionKeyNumbersOnTheLastRow) {
  // Ten fields of 8 columns fill the 80 columns exactly, so the string is compared with the full
  // row, trailing blanks included.
  const std::string labels =
      "1       2       3       4       5       6       7       8       9       10      ";
  set_cursor(5, 6);
  toggle_key_line();
  EXPECT_EQ(screen_row(25), labels);
  EXPECT_EQ(cursor_position().row, 5);
  EXPECT_EQ(cursor_position().column, 6);

  clear_screen();
  EXPECT_EQ(screen_row(25), labels) << "clear_screen redraws the labels";
  // The text makes sure 0x0C has something to clear. It blanks row 25 as well, so the labels
  // survive only because they are drawn again.
  write_text("x");
  put_char(0x0C);
  EXPECT_EQ(screen_row(25), labels) << "0x0C redraws the labels";
  print_line("text");
  EXPECT_EQ(screen_row(25), labels) << "printing leaves row 25 alone";

  // A second toggle blanks the labels instead of bringing back what row 25 held earlier.
  toggle_key_line();
  EXPECT_EQ(screen_row(25), repeat(' ', 80));

  // On 40 columns only 40 / 8 = 5 fields fit, so the labels stop after 5.
  ScriptedHost narrow(25, 40);
  start(narrow);
  toggle_key_line();
  EXPECT_EQ(screen_row(25), "1       2       3       4       5       ");
}

// Redirected output has no screen cursor to measure by, so the console keeps a separate output
// column. It advances with the characters, goes to the next tab stop on a tab and returns to 1 at
// a line end. Unlike the screen it does not wrap at 80, so it can grow past the width.
TEST_F(ConsoleTest, RedirectedOutputGetsTheBytesAndTheOutputColumnDecidesTheFit) {
  const std::string a59 = repeat('a', 59);  // the output column is then 60
  const std::string a80 = repeat('a', 80);
  const std::string a100 = repeat('a', 100);
  struct Case {
    const char* name;
    void (*act)();
    std::string bytes;
  } cases[] = {
      {"a line is its text and CR LF", [] { print_line("abc"); }, "abc\r\n"},
      {"line feed, carriage return and end_line each give CR LF",
       [] {
         // Both control bytes are widened to the full pair, so a line feed never goes out alone.
         put_char(0x0A);
         put_char(0x0D);
         end_line();
       },
       "\r\n\r\n\r\n"},
      {"a tab and the other control bytes go out as they are",
       [] { write_text("a\tb\x07\x1d\x0c"); }, "a\tb\x07\x1d\x0c"},
      {"30 characters at output column 60 start a new line",
       [] {
         // 60 + 30 - 1 = 89 is past 80, so a CR LF goes out before the text.
         write_text(repeat('a', 59));
         print_line(repeat('b', 30));
       },
       a59 + "\r\n" + repeat('b', 30) + "\r\n"},
      {"21 characters at output column 60 fit",
       [] {
         // 60 + 21 - 1 = 80, so the text stays on the same line.
         write_text(repeat('a', 59));
         print_line(repeat('c', 21));
       },
       a59 + repeat('c', 21) + "\r\n"},
      {"22 characters at output column 60 do not fit",
       [] {
         write_text(repeat('a', 59));
         print_line(repeat('c', 22));
       },
       a59 + "\r\n" + repeat('c', 22) + "\r\n"},
      {"a tab moves the output column to 9: 72 characters fit",
       [] {
         // From output column 9 the text ends in 9 + 72 - 1 = 80. Counting the tab as one column
         // would let 73 characters through as well, which the next case rules out.
         write_text("\t");
         print_line(repeat('x', 72));
       },
       "\t" + repeat('x', 72) + "\r\n"},
      {"after a tab 73 characters do not fit",
       [] {
         write_text("\t");
         print_line(repeat('x', 73));
       },
       "\t\r\n" + repeat('x', 73) + "\r\n"},
      {"0x0B sets the output column to 1",
       [] {
         // The output column would be 4 after "abc", and 80 characters would not fit. The reset to
         // 1 is what keeps the CR LF away.
         write_text("abc\x0b");
         print_line(repeat('x', 80));
       },
       "abc\x0b" + repeat('x', 80) + "\r\n"},
      {"after 80 characters the next text starts a new line",
       [] {
         // The output column is 81, one past the last, so even a single character needs a new
         // line.
         write_text(repeat('a', 80));
         print_line("x");
       },
       a80 + "\r\nx\r\n"},
      {"the output column runs past 80 and an empty text still fits",
       [] {
         // The output column is 101 here. An empty text takes no room, so no extra line end may go
         // out before the one print_line adds itself.
         write_text(repeat('a', 100));
         print_line("");
       },
       a100 + "\r\n"},
      {"past column 80 any text starts a new line",
       [] {
         write_text(repeat('a', 100));
         print_line("x");
       },
       a100 + "\r\nx\r\n"},
      {"a long text from column 1 is not broken", [] { print_line(repeat('a', 100)); },
       a100 + "\r\n"},
  };
  for (const Case& c : cases) {
    // A host of its own for the case, so that stdout_bytes starts out empty and holds only what
    // this action sent.
    ScriptedHost redirected;
    redirected.redirect_stdout();
    start(redirected);
    c.act();
    EXPECT_EQ(redirected.stdout_bytes, c.bytes) << c.name;
    // Redirected text must not reach the screen model or move its cursor, whatever the output
    // column has counted.
    EXPECT_TRUE(nonblank_rows().empty()) << c.name;
    EXPECT_EQ(cursor_position().row, 1) << c.name;
    EXPECT_EQ(cursor_position().column, 1) << c.name;
  }
}

TEST_F(ConsoleTest, WithOutputRedirectedTheScreenOperationsStillActOnTheScreen) {
  ScriptedHost redirected;
  redirected.redirect_stdout();
  start(redirected);
  // These operations name the screen itself, so redirection does not divert them: "ec" goes into
  // columns 7 and 8 of row 5, and o starts row 6.
  set_cursor(5, 7);
  put_screen_char('e');
  put_screen_char('c');
  end_screen_line();
  put_screen_char('o');
  EXPECT_EQ(describe(nonblank_rows()), describe({{5, "      ec"}, {6, "o"}}));
  EXPECT_EQ(cursor_position().row, 6);
  EXPECT_EQ(cursor_position().column, 2);
  clear_screen();
  EXPECT_TRUE(nonblank_rows().empty());
  EXPECT_EQ(cursor_position().row, 1);
  EXPECT_EQ(redirected.stdout_bytes, "");
}

TEST_F(ConsoleTest, StartTakesTheCursorAndMovesItOffTheLastRow) {
  struct Case {
    int row, column;
    CursorPosition expected;
  } cases[] = {{10, 3, {10, 3}}, {25, 7, {24, 7}}, {24, 80, {24, 80}}, {1, 1, {1, 1}}};
  for (const Case& c : cases) {
    ScriptedHost h;
    // The console takes over the cursor when it starts, so the host must have it before that.
    h.set_start_cursor(c.row, c.column);
    start(h);
    EXPECT_EQ(cursor_position().row, c.expected.row) << c.row << "," << c.column;
    EXPECT_EQ(cursor_position().column, c.expected.column) << c.row << "," << c.column;
  }
}

TEST_F(ConsoleTest, FramesAreDrawnOnlyWhenRefreshedAndOnlyAfterAChange) {
  // The changes so far are kept in the model only. They add up to a single frame at the next
  // refresh, however many there were.
  clear_screen();
  for (int i = 0; i < 30; ++i) print_line("line");
  EXPECT_EQ(host.draws, 0) << "nothing is drawn per character";
  refresh_screen();
  EXPECT_EQ(host.draws, 1);
  refresh_screen();
  EXPECT_EQ(host.draws, 1) << "an unchanged screen is not drawn again";
  put_char('x');
  refresh_screen();
  EXPECT_EQ(host.draws, 2);
  // Thirty lines leave the cursor at row 24, column 1. The frame's cells lie row after row counted
  // from 0, so that is index 23 * 80 = 1840.
  EXPECT_EQ(host.last_cells[static_cast<std::size_t>(23 * 80)].character, 'x');
}

TEST_F(ConsoleTest, TheVisibleCursorIsHiddenExceptWhileShownAndNeverPastColumn80) {
  // Leaves the cursor at column 81, a column the frame cannot show.
  write_text(repeat('a', 80));
  refresh_screen();
  EXPECT_FALSE(host.last_frame.cursor_visible);
  show_cursor(CursorShape::Insert);
  refresh_screen();
  EXPECT_TRUE(host.last_frame.cursor_visible);
  EXPECT_EQ(host.last_frame.cursor_shape, CursorShape::Insert);
  EXPECT_EQ(host.last_frame.cursor_row, 1);
  EXPECT_EQ(host.last_frame.cursor_column, 80) << "the pending wrap shows on column 80";
  // Only the drawn position is held at 80. The model keeps 81, or the next character would
  // overwrite the last one.
  EXPECT_EQ(cursor_position().column, 81);
  hide_cursor();
  refresh_screen();
  EXPECT_FALSE(host.last_frame.cursor_visible);
}

TEST_F(ConsoleTest, RestoreTurnsTheKeyLineOffAndShowsTheCursorInItsStartShape) {
  set_cursor(7, 3);
  write_text("abc");
  // Turned on so that the restore has labels to remove; the last frame is expected without them.
  toggle_key_line();
  restore_console();
  EXPECT_TRUE(host.finished);
  EXPECT_EQ(host.last_frame.cursor_row, 7);
  // "abc" fills columns 3 to 5 of row 7, so the cursor is handed back at column 6, right after the
  // text.
  EXPECT_EQ(host.last_frame.cursor_column, 6);
  EXPECT_TRUE(host.last_frame.cursor_visible);
  EXPECT_EQ(host.last_frame.cursor_shape, CursorShape::Start);
  // Indexes 24 * 80 = 1920 to 1999 are row 25. The labels must be gone from the frame that was
  // drawn, not just from the model.
  for (int column = 0; column < 80; ++column)
    EXPECT_EQ(host.last_cells[static_cast<std::size_t>(24 * 80 + column)].character, ' ');
  EXPECT_EQ(host.last_cells[static_cast<std::size_t>(6 * 80 + 2)].character, 'a');

  // A console that was started but never written to still has to finish the host, yet must not
  // draw over what its screen shows.
  ScriptedHost unused;
  start(unused);
  restore_console();
  EXPECT_EQ(unused.draws, 0) << "a screen never used is not drawn";
  EXPECT_TRUE(unused.finished);
}

TEST_F(ConsoleTest, PollKeyGivesOneByteForOrdinaryKeysAndTwoForExtendedOnes) {
  // An ordinary key gives its character. A character of 0, or of 0xE0 with a scan code, marks an
  // extended key and gives a zero byte and the scan code. 0xE0 with scan code 0 is the character
  // itself.
  struct Case {
    const char* name;
    PcKey key;
    // Texts with a zero byte are built with an explicit length, since the literal alone would end
    // at the zero.
    std::string text;
  } cases[] = {
      {"a", {'a', 0x1E}, "a"},
      {"Ctrl-C", {0x03, 0x2E}, "\x03"},
      {"Enter", {0x0D, 0x1C}, "\r"},
      {"Esc", {0x1B, 0x01}, "\x1b"},
      {"F1", {0x00, 0x3B}, std::string("\0\x3b", 2)},
      {"Ctrl-Break", {0x00, 0x00}, std::string("\0\0", 2)},
      {"Up of the keypad", {0x00, 0x48}, std::string("\0\x48", 2)},
      {"Up of the cursor block", {0xE0, 0x48}, std::string("\0\x48", 2)},
      {"Alt-X, a key the table does not name", {0x00, 0x2D}, std::string("\0\x2d", 2)},
      {"the character 0xE0 itself", {0xE0, 0x00}, "\xe0"},
      {"keypad 1 with Num Lock on", {'1', 0x4F}, "1"},
      {"keypad End with Num Lock off", {0x00, 0x4F}, std::string("\0\x4f", 2)},
  };
  for (const Case& c : cases) {
    ScriptedHost h;
    h.press(c.key.character, c.key.scan);
    start(h);
    EXPECT_EQ(poll_key(), c.text) << c.name;
    // An extended key must be used up by the one poll: its second byte may not be left over as
    // another key.
    EXPECT_FALSE(key_ready()) << c.name << ": the key is taken once";
    EXPECT_TRUE(nonblank_rows().empty()) << c.name << ": nothing is echoed";
    EXPECT_EQ(cursor_position().column, 1) << c.name;
  }
}

TEST_F(ConsoleTest, ReadKeyMapsExtendedKeysThroughTheKeyTable) {
  // An ordinary key has its character in code and 0 in key_code. An extended key has its scan code
  // in code and the table's value in key_code, or 0x80 when the table does not have it. 0xE0 and
  // 0xF0 mark an extended key only when a scan code comes with them.
  struct Case {
    const char* name;
    PcKey key;
    Key expected;
  } cases[] = {
      {"a", {'a', 0x1E}, {'a', 0}},
      {"Ctrl-C", {0x03, 0x2E}, {0x03, 0}},
      {"Ctrl-Break", {0x00, 0x00}, {0x00, 0x03}},
      {"F1", {0x00, 0x3B}, {0x3B, 0x20}},
      {"F10", {0x00, 0x44}, {0x44, 0x29}},
      {"F11", {0x00, 0x85}, {0x85, 0x2A}},
      {"F12", {0xE0, 0x86}, {0x86, 0x2B}},
      {"Ctrl+Left", {0xE0, 0x73}, {0x73, 0x02}},
      {"Ctrl+End", {0x00, 0x75}, {0x75, 0x05}},
      {"Ctrl+Right", {0xE0, 0x74}, {0x74, 0x06}},
      {"Home", {0xE0, 0x47}, {0x47, 0x0B}},
      {"Ctrl+Home", {0x00, 0x77}, {0x77, 0x0C}},
      {"End", {0x00, 0x4F}, {0x4F, 0x0E}},
      {"Ins", {0xE0, 0x52}, {0x52, 0x12}},
      {"Ctrl+PgDn", {0x00, 0x76}, {0x76, 0x1A}},
      {"Right", {0xE0, 0x4D}, {0x4D, 0x1C}},
      {"Left", {0x00, 0x4B}, {0x4B, 0x1D}},
      {"Up", {0xE0, 0x48}, {0x48, 0x1E}},
      {"Down", {0x00, 0x50}, {0x50, 0x1F}},
      {"Del", {0xE0, 0x53}, {0x53, 0x7F}},
      {"PgUp, not in the table", {0x00, 0x49}, {0x49, 0x80}},
      {"Alt-A, not in the table", {0x00, 0x1E}, {0x1E, 0x80}},
      {"the 0xF0 marker", {0xF0, 0x48}, {0x48, 0x1E}},
      {"the character 0xE0", {0xE0, 0x00}, {0xE0, 0}},
      {"the character 0xF0", {0xF0, 0x00}, {0xF0, 0}},
  };
  for (const Case& c : cases) {
    ScriptedHost h;
    h.press(c.key.character, c.key.scan);
    start(h);
    const Key key = read_key();
    EXPECT_EQ(int{key.code}, int{c.expected.code}) << c.name;
    EXPECT_EQ(int{key.key_code}, int{c.expected.key_code}) << c.name;
  }
}

TEST_F(ConsoleTest, PollKeyWithNoKeyDrawsThenSleepsInTheHostUntilAKeyComes) {
  ScriptedHost h;
  // Keys held back like this are not there when the keyboard is only asked; they arrive while the
  // host waits.
  h.keys_late = true;
  h.type("a");
  start(h);
  print_line("menu");
  // The poll returns empty even though the key came while it slept. A program looping on poll_key
  // therefore rests in the host instead of spinning.
  EXPECT_EQ(poll_key(), "");
  // Asserted rather than expected, because the lines below index both requests.
  ASSERT_EQ(h.key_requests.size(), 2u);
  EXPECT_EQ(h.key_requests[0].timeout_ms, 0) << "first the keyboard is only asked";
  EXPECT_EQ(h.key_requests[1].timeout_ms, -1) << "then the host sleeps with no periodic wake-up";
  EXPECT_EQ(h.key_requests[1].draws_before, 1) << "the screen is drawn before the wait";
  EXPECT_EQ(poll_key(), "a");
}

// A keyboard that is gone (the terminal hung up) is the end of the keys: the poll ends the
// program as the end of redirected input does, a read is Error::InputPastEndOfFile, the final key
// wait returns, and no wait hangs.
TEST_F(ConsoleTest, AKeyboardThatIsGoneEndsEveryWaitForAKey) {
  struct Case {
    const char* name;
    std::function<void()> wait;
    std::function<void()> expect;
  } cases[] = {
      {"poll_key", [] { EXPECT_THROW(poll_key(), ProgramEnd); }, nullptr},
      {"read_key",
       [] {
         // A normal return has to be reported as a failure here, as the catch block would simply
         // be skipped.
         try {
           read_key();
           ADD_FAILURE() << "no error";
         } catch (const RunTimeError& e) {
           // 62 is the number of "Input past end of file".
           EXPECT_EQ(e.number, 62);
         }
       },
       nullptr},
      {"the final key wait", [] { wait_for_any_key(); }, nullptr},
      {"wait_for_key", [] { EXPECT_FALSE(wait_for_key()); }, nullptr},
  };
  for (const Case& c : cases) {
    // The checks run inside the lambda, so without the trace a failure would not tell which wait
    // it belongs to.
    SCOPED_TRACE(c.name);
    ScriptedHost h;
    h.gone = true;
    start(h);
    c.wait();
  }
  // A key taken before the hang-up is still handed out first.
  ScriptedHost h;
  h.type("7");
  start(h);
  // Asking moves the 7 from the host into the console's look-ahead. Once the keyboard is gone,
  // that is the only place it can still come from.
  ASSERT_TRUE(key_ready());
  h.gone = true;
  EXPECT_EQ(poll_key(), "7");
  EXPECT_THROW(poll_key(), ProgramEnd);
}

TEST_F(ConsoleTest, AKeyThatArrivesDuringThePollsWaitIsTheNextPollsKey) {
  ScriptedHost h;
  h.keys_late = true;
  h.type("ab");
  start(h);
  // A poll looks just once before it waits, so a key coming during the wait is left for the next
  // call. With two late keys the results alternate: empty, a, empty, b.
  EXPECT_EQ(poll_key(), "") << "the key came during the wait";
  EXPECT_EQ(poll_key(), "a");
  EXPECT_EQ(poll_key(), "") << "b came during this poll's wait";
  EXPECT_EQ(poll_key(), "b");
}

TEST_F(ConsoleTest, TheLookAheadHoldsOneKeyAndKeepsTheOrder) {
  ScriptedHost h;
  h.type("abc");
  start(h);
  // The second call must find the key already held instead of fetching another; a is held and b
  // and c stay with the host.
  EXPECT_TRUE(key_ready());
  EXPECT_TRUE(key_ready());
  EXPECT_EQ(h.keys_left(), 2u) << "key_ready takes one key only";
  EXPECT_EQ(poll_key(), "a");
  // read_key and poll_key draw on the same look-ahead, so mixing them loses no key and keeps the
  // order.
  EXPECT_EQ(read_key(), (Key{'b', 0}));
  EXPECT_EQ(poll_key(), "c");
  EXPECT_FALSE(key_ready());
}

TEST_F(ConsoleTest, ReadKeyDrawsTheScreenBeforeItWaits) {
  ScriptedHost h;
  h.keys_late = true;
  h.type("k");
  start(h);
  write_text("prompt");
  EXPECT_EQ(read_key(), (Key{'k', 0}));
  ASSERT_FALSE(h.key_requests.empty());
  // The last request is the one that waits without limit; one that only asks may come before it.
  // The prompt must be on the screen by then, or the user would face a wait with nothing shown.
  EXPECT_EQ(h.key_requests.back().timeout_ms, -1);
  EXPECT_EQ(h.key_requests.back().draws_before, 1);
}

TEST_F(ConsoleTest, DiscardingTypedKeysEmptiesTheLookAheadToo) {
  ScriptedHost h;
  h.type("ab");
  start(h);
  // Brings a into the look-ahead, out of reach of the host's own discard.
  ASSERT_TRUE(key_ready());
  discard_typed_keys();
  EXPECT_EQ(h.discards, 1);
  EXPECT_EQ(poll_key(), "b") << "the scripted host keeps b: only the look-ahead is ours";
}

TEST_F(ConsoleTest, WaitForAnyKeyTakesOneKeyAndDiscardsTheRest) {
  ScriptedHost h;
  h.type("xy");
  start(h);
  wait_for_any_key();
  // The host only counts the discard and keeps y. One key left therefore means that just x was
  // taken as the answer.
  EXPECT_EQ(h.keys_left(), 1u);
  EXPECT_EQ(h.discards, 1);
}

TEST_F(ConsoleTest, RedirectedInputFeedsThePollAByteAtATimeAndItsEndEndsTheProgram) {
  ScriptedHost h;
  h.set_stdin("x1");
  // A waiting key on the keyboard shows that the poll does not fall back on it when the redirected
  // input runs out.
  h.type("k");
  start(h);
  EXPECT_EQ(poll_key(), "x");
  EXPECT_EQ(poll_key(), "1");
  // Any value but 0 will do, so that the reset at the end of input can be seen.
  end_state().error_state = 0x1234;
  EXPECT_THROW(poll_key(), ProgramEnd);
  EXPECT_EQ(end_state().error_state, 0) << "the end of input is the normal end";
  EXPECT_EQ(h.keys_left(), 1u) << "the keyboard is not read while input is redirected";
}

TEST_F(ConsoleTest, ReadInputByteGivesEveryByteThenTheEnd) {
  ScriptedHost h;
  // The explicit length keeps the zero byte. The last byte, 0xFF, must come back as 255 and not as
  // -1, which is kept for the end.
  h.set_stdin(std::string("a\0\xff", 3));
  start(h);
  EXPECT_EQ(read_input_byte(), 'a');
  EXPECT_EQ(read_input_byte(), 0);
  EXPECT_EQ(read_input_byte(), 0xFF);
  EXPECT_EQ(read_input_byte(), -1);
}

TEST_F(ConsoleTest, TheReportIsWrittenWithoutTheWindowsWrapOrScroll) {
  set_cursor(24, 1);
  write_text("row24");
  // Columns 78 to 80 take "abc", and "de" goes on at column 1 of row 4.
  set_cursor(3, 78);
  write_report_text("abcde");
  EXPECT_EQ(shown_row(3), repeat(' ', 77) + "abc");
  EXPECT_EQ(shown_row(4), "de") << "a report text past column 80 goes on below";
  set_cursor(24, 3);
  // An ordinary line end on row 24 would scroll the window. The report's goes down to row 25 and
  // leaves the rows above where they are.
  write_report_line_break();
  EXPECT_EQ(cursor_position().row, 25) << "the report's line break reaches row 25";
  EXPECT_EQ(cursor_position().column, 1);
  EXPECT_EQ(shown_row(24), "row24") << "and the window does not scroll";
  write_report_text("on25");
  // On row 25 there is no row below, so all 25 rows move up, row 25 included: "on25" goes to row
  // 24 and "row24" to row 23. The window scroll of ordinary printing would have left row 25 alone.
  write_report_line_break();
  EXPECT_EQ(cursor_position().row, 25);
  EXPECT_EQ(shown_row(24), "on25") << "at the bottom the whole screen moves up";
  EXPECT_EQ(shown_row(23), "row24");
  EXPECT_EQ(shown_row(25), "");
}

TEST_F(ConsoleTest, WithOutputRedirectedTheReportGoesToStandardOutput) {
  ScriptedHost h;
  h.redirect_stdout();
  start(h);
  // The break goes out as CR LF even though nothing was written before it, so a report starts with
  // an empty line.
  write_report_line_break();
  write_report_text("Overflow");
  write_report_line_break();
  EXPECT_EQ(h.stdout_bytes, "\r\nOverflow\r\n");
  EXPECT_TRUE(nonblank_rows().empty());
}

}  // namespace
}  // namespace brondex::test
