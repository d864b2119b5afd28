// The line editor on the console model: keys from a script, the screen read back as a
// person sees it (rows, cursor, cursor shape), standard streams held in strings.
#include "services/console/line_editor.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "services/console/console.h"
#include "services/errors.h"
#include "services/program_ends.h"
#include "tests/support/checks.h"
#include "tests/support/scripted_host.h"

namespace brondex::test {
namespace {

struct NamedKey {
  std::string_view name;
  PcKey key;
};
constexpr NamedKey kNamedKeys[] = {
    {"Left", {0, 0x4B}},         {"Right", {0, 0x4D}},
    {"Home", {0, 0x47}},         {"End", {0, 0x4F}},
    {"Ins", {0, 0x52}},          {"Del", {0, 0x53}},
    {"Up", {0, 0x48}},           {"Down", {0, 0x50}},
    {"CtrlLeft", {0, 0x73}},     {"CtrlRight", {0, 0x74}},
    {"CtrlEnd", {0, 0x75}},      {"CtrlHome", {0, 0x77}},
    {"CtrlPgDn", {0, 0x76}},     {"PgUp", {0, 0x49}},
    {"F1", {0, 0x3B}},           {"F10", {0, 0x44}},
    {"F12", {0, 0x86}},          {"Break", {0, 0x00}},
    {"GreyLeft", {0xE0, 0x4B}},  {"GreyDel", {0xE0, 0x53}},
    {"StandIn", {'?', 0, true}},  // a character the code page lacks
};

// "ab<Left>c\r": every byte an ordinary key, <Name> an extended key of the table above.
void script(ScriptedHost& host, std::string_view keys) {
  while (!keys.empty()) {
    const std::size_t close = keys.find('>');
    if (keys.front() == '<' && close != std::string_view::npos) {
      const std::string_view name = keys.substr(1, close - 1);
      bool known = false;
      for (const NamedKey& named : kNamedKeys) {
        if (named.name != name) continue;
        host.press_key(named.key);
        known = true;
      }
      if (!known) throw std::invalid_argument("no key named " + std::string(name));
      keys.remove_prefix(close + 1);
    } else {
      host.type(keys.substr(0, 1));
      keys.remove_prefix(1);
    }
  }
}

std::string row(int r) {
  return shown_row(r);
}

// "abcdefghij..." of any length, so that every position of a long line is recognisable.
std::string letters(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

// The prompt "? " written at row, column 10: the line starts two columns further on.
void prompt_at(int r, int column = 10) {
  set_cursor(r, column);
  write_text("? ");
}
const std::string kPrompt12 = std::string(9, ' ') + "? ";  // compare through trimmed

// The screen cell of a line index on a line that starts at row 12, column 12.
CursorPosition cell_of(std::size_t index) {
  const int offset = 11 + static_cast<int>(index);
  return {12 + offset / 80, offset % 80 + 1};
}

std::string describe(CursorPosition p) {
  return "(" + std::to_string(p.row) + "," + std::to_string(p.column) + ")";
}

void expect_cursor(CursorPosition want, const std::string& context) {
  const CursorPosition got = cursor_position();
  EXPECT_TRUE(got.row == want.row && got.column == want.column)
      << context << ": cursor " << describe(got) << ", want " << describe(want);
}

// Runs one line from a fresh console, the prompt at row 12, column 10.
std::string edit_at_row_12(ScriptedHost& host, std::string_view keys) {
  start_scripted_console(host);
  prompt_at(12);
  script(host, keys);
  return edit_line();
}

TEST(LineEditor, EditingKeysGiveTheLineTheCursorAndTheScreen) {
  struct Case {
    const char* keys;
    std::string text;
    std::size_t index;
    int bells;
  };
  const Case cases[] = {
      {"abc\r", "abc", 3, 0},
      {"abc<Left><Left>X\r", "aXc", 2, 0},
      {"abc<Left><Left><Ins>X\r", "aXbc", 2, 0},
      {"abc<Left><Ins><Home>X\r", "Xbc", 1, 0},
      {"abc<Left>\x12XY\r", "abXYc", 4, 0},
      {"abc<Left><Ins><Ins>X\r", "abX", 3, 0},
      {"abc<Home><Del>\r", "bc", 0, 0},
      {"abc<Del>\r", "abc", 3, 0},
      {"abc<Home>\b\r", "bc", 0, 0},
      {"\b\r", "", 0, 0},
      {"abc\b\r", "ab", 2, 0},
      {"abcd<Left><Left>\b\r", "acd", 1, 0},
      {"abc<Right>\r", "abc ", 4, 0},
      {"abc<Right>x\r", "abc x", 5, 0},
      {"ab<Ins><Right>X\r", "ab X", 4, 0},
      {"abc<Home><Right>X\r", "aXc", 2, 0},
      {"abc\x1bxy\r", "xy", 2, 0},
      {"abc\x15\r", "", 0, 0},
      {"abc\tX\r", "abc     X", 9, 0},
      {"abcdefgh\tX\r", "abcdefgh        X", 17, 0},
      {"\tX\r", "        X", 9, 0},
      {"abcdefghij<Home>\t\r", "        ij", 8, 0},
      {"ab<Home><Ins>\tX\r", "        Xab", 9, 0},
      {"abc  def<CtrlLeft>\r", "abc  def", 5, 0},
      {"abc  def<CtrlLeft><CtrlLeft>\r", "abc  def", 0, 0},
      {"abc  def<Home><CtrlRight>\r", "abc  def", 5, 0},
      {"abc  def<Home><CtrlRight><CtrlRight>\r", "abc  def", 8, 0},
      {"abc  def\x02\x02\x06\r", "abc  def", 5, 0},
      {"  abc<CtrlLeft><CtrlLeft>\r", "  abc", 0, 0},
      {"a.b,c<Home><CtrlRight>\r", "a.b,c", 2, 0},
      {"abcdef<Left><Left><Left><CtrlEnd>\r", "abc", 3, 0},
      {"abcdef<Left><Left><Left>\x05\r", "abc", 3, 0},
      {"abc<Home><End>X\r", "abcX", 4, 0},
      {"abc\x0bX\r", "Xbc", 1, 0},
      {"abc<Home>\x0eX\r", "abcX", 4, 0},
      {"abc<Left>\x1d\x1cX\r", "abX", 3, 0},
      {"abc<Up><Down>\x07\r", "abc", 3, 3},
      {"abc\x0c\x1e\x1f<CtrlHome><CtrlPgDn><PgUp>\r", "abc", 3, 6},
      {"abc<F1><F10><F12>\r", "abc", 3, 0},
      {"a\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a"
       "b\r",
       "a\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a"
       "b",
       13, 0},
      {"a\x7f"
       "b\r",
       "a\x7f"
       "b",
       3, 0},
      {"\x80\xff\r", "\x80\xff", 2, 0},
      {"ab<Left><Ins>\nX\r", "aX", 2, 0},
      {"ab<Left><Ins><Up>X\r", "aXb", 2, 1},
      {"ab<Home><Ins>\bX\r", "Xb", 1, 0},
      {"abc<Home><Ins><Del>X\r", "Xbc", 1, 0},
      {"abc<GreyLeft><GreyDel>\r", "ab", 2, 0},
      {"abc<Left><Left>\r", "abc", 1, 0},
  };
  for (const bool slow : {true, false}) {
    for (const Case& c : cases) {
      const std::string context =
          std::string(slow ? "typed " : "pasted ") + testing::PrintToString(std::string(c.keys));
      ScriptedHost host;
      host.keys_late = slow;
      EXPECT_EQ(edit_at_row_12(host, c.keys), c.text) << context;
      expect_cursor(cell_of(c.index), context);
      EXPECT_EQ(row(12), trimmed(kPrompt12 + c.text)) << context;
      EXPECT_EQ(row(13), "") << context;
      EXPECT_EQ(host.bells, c.bells) << context;
      EXPECT_FALSE(console().cursor_visible) << context;
    }
  }
}

TEST(LineEditor, ControlCharactersShowTheirGlyphs) {
  ScriptedHost host;
  edit_at_row_12(host, "a\x01\x1a\r");
  EXPECT_EQ(screen_cell(12, 13).character, 0x01);
  EXPECT_EQ(screen_cell(12, 14).character, 0x1A);
  EXPECT_EQ(screen_cell(12, 14).attribute, kTextAttribute);
}

// A character the code page lacks is shown as "?", also in a redirected output, and is
// held as the byte 0, which no key types, so no name or number takes it for a "?".
TEST(LineEditor, AStandInIsShownAsAQuestionMarkAndHeldAsZero) {
  ScriptedHost host;
  EXPECT_EQ(edit_at_row_12(host, "a<StandIn>?<StandIn><Left><Del>b\r"), std::string("a\0?b", 4));
  EXPECT_EQ(row(12), kPrompt12 + "a??b");
  ScriptedHost redirected;
  redirected.redirect_stdout();
  start_console(redirected);
  prompt_at(12);
  script(redirected, "<StandIn>x\r");
  EXPECT_EQ(edit_line(), std::string("\0x", 2));
  EXPECT_EQ(redirected.stdout_bytes, "? ?x");
}

// The limit of 255 characters, typed one key at a time (each placed on its own) or pasted
// (already waiting, so placed in groups of 16, and a group that does not fit is lost whole).
TEST(LineEditor, TheLineNeverPassesTwoHundredFiftyFiveCharacters) {
  const std::string full(255, 'a');
  const std::string pattern = letters(300);
  struct Case {
    const char* name;
    bool slow;
    std::string keys;
    std::string text;
    int bells;
  };
  const Case cases[] = {
      {"255 typed, the 256th refused", true, full + "x\r", full, 1},
      {"insert mode, the 256th refused", true, "<Ins>" + full + "x\r", full, 1},
      {"inserting inside a full line", true, full + "<Home><Ins>x\r", full, 1},
      {"overwriting inside a full line", true, full + "<Home>XY\r", "XY" + full.substr(2), 0},
      {"a tab overwriting inside a full line", true, full + "<Home>\t\r",
       std::string(8, ' ') + full.substr(8), 0},
      {"right at the end of a full line", true, full + "<Right>\r", full, 1},
      {"a tab that would pass the limit", true, std::string(250, 'a') + "\t\r",
       std::string(250, 'a'), 1},
      {"a tab that just fits", true, std::string(247, 'a') + "\t\r", std::string(247, 'a') + " ",
       0},
      {"255 pasted", false, full + "\r", full, 0},
      {"256 pasted: the last group of 16 is refused whole", false, full + "x\r",
       std::string(240, 'a'), 1},
      {"a group refused although part of it would fit", false,
       std::string(250, 'a') + "<F1>bcdefg\r", std::string(250, 'a'), 1},
      {"groups hold exactly 16", false,
       std::string(239, 'a') + "<F1>" + std::string(17, 'b') + "\r",
       std::string(239, 'a') + std::string(16, 'b'), 1},
      {"300 pasted: three groups refused, the short last one fits", false, pattern + "\r",
       pattern.substr(0, 240) + pattern.substr(288), 3},
  };
  for (const Case& c : cases) {
    ScriptedHost host;
    host.keys_late = c.slow;
    EXPECT_EQ(edit_at_row_12(host, c.keys), c.text) << c.name;
    EXPECT_EQ(host.bells, c.bells) << c.name;
  }
}

// A line that starts at column 12 continues in column 1 of the next row after column 80;
// the cursor crosses row ends both ways and never stands beyond column 80 while waiting.
TEST(LineEditor, LongLinesWrapAndTheCursorCrossesRowEnds) {
  const std::string l = letters(255);
  struct Case {
    std::string keys;
    CursorPosition cursor;
    std::vector<std::string> rows;  // rows 12, 13, 14, 15
  };
  const Case cases[] = {
      {l.substr(0, 69) + "\r", {13, 1}, {kPrompt12 + l.substr(0, 69), "", "", ""}},
      {l.substr(0, 70) + "\r", {13, 2}, {kPrompt12 + l.substr(0, 69), l.substr(69, 1), "", ""}},
      {l.substr(0, 70) + "<Left>\r",
       {13, 1},
       {kPrompt12 + l.substr(0, 69), l.substr(69, 1), "", ""}},
      {l.substr(0, 70) + "<Left><Left>\r",
       {12, 80},
       {kPrompt12 + l.substr(0, 69), l.substr(69, 1), "", ""}},
      {l.substr(0, 70) + "<Left><Left><Right>\r",
       {13, 1},
       {kPrompt12 + l.substr(0, 69), l.substr(69, 1), "", ""}},
      {l.substr(0, 100) + "<Home>\r",
       {12, 12},
       {kPrompt12 + l.substr(0, 69), l.substr(69, 31), "", ""}},
      {l.substr(0, 100) + "<Home><End>\r",
       {13, 32},
       {kPrompt12 + l.substr(0, 69), l.substr(69, 31), "", ""}},
      {l.substr(0, 100) + "\x1b\r", {12, 12}, {kPrompt12, "", "", ""}},
      {l.substr(0, 100) + "<Left><Left>\x1b\r", {12, 12}, {kPrompt12, "", "", ""}},
      {l.substr(0, 75) + "<Home><Ins>XY\r",
       {12, 14},
       {kPrompt12 + "XY" + l.substr(0, 67), l.substr(67, 8), "", ""}},
      {l.substr(0, 75) + "<Home><Del><Del>\r",
       {12, 12},
       {kPrompt12 + l.substr(2, 69), l.substr(71, 4), "", ""}},
      {l.substr(0, 70) + "\b\r", {13, 1}, {kPrompt12 + l.substr(0, 69), "", "", ""}},
      {l.substr(0, 68) + "<Right>\r", {13, 1}, {kPrompt12 + l.substr(0, 68), "", "", ""}},
      {l.substr(0, 66) + "\t\r", {13, 4}, {kPrompt12 + l.substr(0, 66), "", "", ""}},
      {l.substr(0, 149) + "\r", {14, 1}, {kPrompt12 + l.substr(0, 69), l.substr(69, 80), "", ""}},
      {l.substr(0, 150) + "<CtrlLeft>\r",
       {12, 12},
       {kPrompt12 + l.substr(0, 69), l.substr(69, 80), l.substr(149, 1), ""}},
      {l + "\r",
       {15, 27},
       {kPrompt12 + l.substr(0, 69), l.substr(69, 80), l.substr(149, 80), l.substr(229)}},
      {l + "<Home>\r",
       {12, 12},
       {kPrompt12 + l.substr(0, 69), l.substr(69, 80), l.substr(149, 80), l.substr(229)}},
      {l + "\x05\r",
       {15, 27},
       {kPrompt12 + l.substr(0, 69), l.substr(69, 80), l.substr(149, 80), l.substr(229)}},
      {l + "<Home>\x05\r", {12, 12}, {kPrompt12, "", "", ""}},
  };
  for (const bool slow : {true, false}) {
    for (const Case& c : cases) {
      const std::string context = std::string(slow ? "typed " : "pasted ") +
                                  std::to_string(c.keys.size()) + " keys ending " +
                                  testing::PrintToString(c.keys.substr(c.keys.size() - 12));
      ScriptedHost host;
      host.keys_late = slow;
      edit_at_row_12(host, c.keys);
      expect_cursor(c.cursor, context);
      for (int r = 0; r < 4; ++r)
        EXPECT_EQ(row(12 + r), trimmed(c.rows[r])) << context << " row " << 12 + r;
      EXPECT_EQ(row(16), "") << context;
      for (const Wait& wait : host.waits) {
        EXPECT_LE(wait.cursor.column, 80) << context;
        EXPECT_EQ(wait.frame_cursor.column, wait.cursor.column) << context;
        EXPECT_TRUE(wait.visible) << context;
      }
    }
  }
}

TEST(LineEditor, TheCursorStandsOnTheCursorIndexAtEveryWait) {
  ScriptedHost host;
  host.keys_late = true;
  edit_at_row_12(host, letters(70) + "<Left><Left><Home><End>\r");
  const std::vector<std::size_t> indexes = [] {
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i <= 70; ++i) v.push_back(i);
    for (std::size_t i : {69, 68, 0, 70}) v.push_back(i);
    return v;
  }();
  ASSERT_EQ(host.waits.size(), indexes.size());
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    const CursorPosition want = cell_of(indexes[k]);
    for (const CursorPosition got : {host.waits[k].cursor, host.waits[k].frame_cursor}) {
      EXPECT_TRUE(got.row == want.row && got.column == want.column)
          << "wait " << k << ": cursor " << describe(got) << ", want " << describe(want);
    }
  }
}

// Characters already waiting go in as one group when the keyboard has nothing ready, so
// the screen shows them at the next wait.
TEST(LineEditor, WaitingCharactersArePlacedWhenNoKeyIsReady) {
  struct Case {
    std::string keys;
    std::size_t late;  // the first key that comes after a wait
    std::string row_at_wait;
    int column_at_wait;
  };
  const Case cases[] = {
      {"abc\r", 3, kPrompt12 + "abc", 15},
      {letters(20) + "\r", 20, kPrompt12 + letters(20), 32},
      {"abcdef<Home>xy\r", 9, kPrompt12 + "xycdef", 14},
  };
  for (const Case& c : cases) {
    ScriptedHost host;
    host.late_keys = {c.late};
    edit_at_row_12(host, c.keys);
    ASSERT_EQ(host.waits.size(), 1u) << c.keys;
    EXPECT_EQ(trimmed(host.waits[0].row_text), c.row_at_wait) << c.keys;
    EXPECT_EQ(host.waits[0].cursor.column, c.column_at_wait) << c.keys;
  }
}

TEST(LineEditor, InsertModeShowsTheInsertCursorUntilAFirstGroupCommand) {
  ScriptedHost host;
  host.keys_late = true;
  EXPECT_EQ(edit_at_row_12(host, "ab<Left><Ins>X<Up>Y<Home>Z\r"), "ZXYb");
  const CursorShape N = CursorShape::Normal, I = CursorShape::Insert;
  // One wait before each key: a, b, Left, Ins, X, Up, Y, Home, Z, Enter.
  const std::vector<CursorShape> shapes = {N, N, N, N, I, I, I, I, N, N};
  ASSERT_EQ(host.waits.size(), shapes.size());
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    EXPECT_EQ(host.waits[k].shape, shapes[k]) << "wait before key " << k;
    EXPECT_TRUE(host.waits[k].visible) << "wait before key " << k;
  }
  EXPECT_FALSE(console().cursor_visible);
}

TEST(LineEditor, CtrlTTogglesTheKeyLine) {
  ScriptedHost host;
  EXPECT_EQ(edit_at_row_12(host,
                           "ab\x14"
                           "c\r"),
            "abc");
  EXPECT_EQ(row(25).substr(0, 10), "1       2 ");
  EXPECT_EQ(row(12), kPrompt12 + "abc");
  ScriptedHost again;
  EXPECT_EQ(edit_at_row_12(again,
                           "ab\x14\x14"
                           "c\r"),
            "abc");
  EXPECT_EQ(row(25), "");
}

// Enter in the middle of a line hands back all of it; the following output starts below
// the row on which the cursor stood, not below the end of the line.
TEST(LineEditor, EnterInTheMiddleKeepsTheWholeLine) {
  ScriptedHost host;
  const std::string l = letters(100);
  EXPECT_EQ(edit_at_row_12(host, l + "<Home><Right>\r"), l);
  expect_cursor({12, 13}, "after Enter");
  end_line();
  expect_cursor({13, 1}, "after the line end");
  EXPECT_EQ(row(13), l.substr(69));
}

// A line typed on the last row of the text window scrolls the window when it wraps; row 25
// is never moved.
TEST(LineEditor, WrappingOnTheBottomRowScrollsTheWindow) {
  const std::string l = letters(255);
  const std::string prompt = std::string(9, ' ') + "? ";
  struct Case {
    std::string keys;
    int scrolls;
    CursorPosition cursor;
    std::vector<std::string> rows;  // from row 24 - scrolls to row 24
  };
  const Case cases[] = {
      {l.substr(0, 68) + "\r", 0, {24, 80}, {prompt + l.substr(0, 68)}},
      {l.substr(0, 69) + "\r", 1, {24, 1}, {prompt + l.substr(0, 69), ""}},
      {l.substr(0, 70) + "\r", 1, {24, 2}, {prompt + l.substr(0, 69), l.substr(69, 1)}},
      {l.substr(0, 70) + "<Left><Left>\r",
       1,
       {23, 80},
       {prompt + l.substr(0, 69), l.substr(69, 1)}},
      {l + "<Home>\r",
       3,
       {21, 12},
       {prompt + l.substr(0, 69), l.substr(69, 80), l.substr(149, 80), l.substr(229)}},
  };
  for (const bool slow : {true, false}) {
    for (const Case& c : cases) {
      const std::string context =
          std::string(slow ? "typed " : "pasted ") + std::to_string(c.keys.size()) + " keys";
      ScriptedHost host;
      host.keys_late = slow;
      start_console(host);
      set_cursor(2, 1);
      write_text("marker");
      set_cursor(25, 1);
      write_text("row 25");
      prompt_at(24);
      script(host, c.keys);
      edit_line();
      expect_cursor(c.cursor, context);
      EXPECT_EQ(row(c.scrolls <= 1 ? 2 - c.scrolls : 1), c.scrolls <= 1 ? "marker" : "") << context;
      for (std::size_t k = 0; k < c.rows.size(); ++k) {
        const int r = 24 - c.scrolls + static_cast<int>(k);
        EXPECT_EQ(row(r), c.rows[k]) << context << " row " << r;
      }
      EXPECT_EQ(row(25), "row 25") << context;
    }
  }
}

TEST(LineEditor, ALineStartingInThePendingWrapStartsOnTheNextRow) {
  ScriptedHost host;
  start_console(host);
  prompt_at(12, 79);
  ASSERT_EQ(cursor_position().column, 81);
  script(host, "ab\r");
  EXPECT_EQ(edit_line(), "ab");
  EXPECT_EQ(row(12), std::string(78, ' ') + "?");
  EXPECT_EQ(row(13), "ab");
  expect_cursor({13, 3}, "after Enter");
}

int g_breaks_returned = 0;
void edit_at_row_12_to_the_end() {
  prompt_at(12);
  edit_line();
  ++g_breaks_returned;
}

// Ctrl-C or Ctrl-Break: the rest of the line is shown, "*Break*" right after it, then the
// final key wait; the typed text is never handed back and the status is 0.
TEST(LineEditor, BreakShowsTheRestOfTheLineThenBreak) {
  const std::string l = letters(100);
  struct Case {
    std::string keys;
    std::string row12;
    std::string row13;
    std::string row14;
  };
  const Case cases[] = {
      {"abcdef<Left><Left><Left>\x03", kPrompt12 + "abcdef*Break*",
       "Hit any key to return to system", ""},
      {"abcdef<Home><Break>", kPrompt12 + "abcdef*Break*", "Hit any key to return to system", ""},
      {"abc\x03", kPrompt12 + "abc*Break*", "Hit any key to return to system", ""},
      {"\x03", kPrompt12 + "*Break*", "Hit any key to return to system", ""},
      {l + "<Home>\x03", kPrompt12 + l.substr(0, 69), l.substr(69) + "*Break*",
       "Hit any key to return to system"},
  };
  for (const bool slow : {true, false}) {
    for (const Case& c : cases) {
      const std::string context = std::string(slow ? "typed " : "pasted ") + c.row12;
      ScriptedHost host;
      host.keys_late = slow;
      start_scripted_console(host);
      script(host, c.keys);
      host.type("x");  // the key for the final wait
      g_breaks_returned = 0;
      EXPECT_EQ(run_to_end(edit_at_row_12_to_the_end), 0) << context;
      EXPECT_EQ(g_breaks_returned, 0) << context;
      EXPECT_EQ(row(12), c.row12) << context;
      EXPECT_EQ(row(13), c.row13) << context;
      EXPECT_EQ(row(14), c.row14) << context;
      EXPECT_EQ(host.keys_left(), 0u) << context;
      // The final key wait shows no cursor: the editor hid it after the key.
      if (slow) {
        ASSERT_FALSE(host.waits.empty()) << context;
        EXPECT_FALSE(host.waits.back().visible) << context;
      }
    }
  }
}

// Redirected standard streams: the echo stays on the screen, the finished line is copied
// into redirected output, and a redirected input supplies the keys as bytes.
TEST(LineEditor, RedirectedStreamsKeepTheEchoCopyTheLineAndSupplyTheKeys) {
  struct Case {
    const char* name;
    bool input_redirected;
    std::string input;  // the bytes of standard input, or keys when it is the console
    bool output_redirected;
    std::string text;
    std::string output;
    std::string row12;
    int bells;
  };
  const Case cases[] = {
      {"output redirected: the whole line is copied", false, "abc<Left>\r", true, "abc", "? abc",
       std::string(9, ' ') + "abc", 0},
      {"output redirected: edits do not reach it", false, "abcd<Home>\x05xy<Left>\r", true, "xy",
       "? xy", std::string(9, ' ') + "xy", 0},
      {"input redirected", true, "abc\r", false, "abc", "", kPrompt12 + "abc", 0},
      {"input redirected: edit keys as bytes", true,
       "abx\x08"
       "c\x1b"
       "def\x02X\r",
       false, "Xef", "", kPrompt12 + "Xef", 0},
      {"input redirected: a zero byte sounds the bell", true, std::string("a\0b\r", 4), false, "ab",
       "", kPrompt12 + "ab", 1},
      {"input redirected: a line feed does nothing", true, "ab\n\r", false, "ab", "",
       kPrompt12 + "ab", 0},
      {"input redirected: groups of 16 at most", true, letters(300) + "\r", false,
       letters(240) + letters(300).substr(288), "", kPrompt12 + letters(69), 3},
      {"both redirected: nothing on the screen", true,
       "abc\x08"
       "d\r",
       true, "abd", "? abd", "", 0},
  };
  for (const Case& c : cases) {
    ScriptedHost host;
    if (c.input_redirected) host.set_stdin(c.input);
    if (c.output_redirected) host.redirect_stdout();
    start_console(host);
    prompt_at(12);
    if (!c.input_redirected) script(host, c.input);
    EXPECT_EQ(edit_line(), c.text) << c.name;
    EXPECT_EQ(host.stdout_bytes, c.output) << c.name;
    EXPECT_EQ(row(12), c.row12) << c.name;
    EXPECT_EQ(host.bells, c.bells) << c.name;
    const bool both = c.input_redirected && c.output_redirected;
    for (const Wait& wait : host.waits) EXPECT_EQ(wait.visible, !both) << c.name;
    if (both) expect_cursor({12, 10}, c.name);
  }
}

TEST(LineEditor, TheEndOfRedirectedInputRaisesError62) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;  // handed back before the end
    std::string row12;
  };
  const Case cases[] = {
      {"abc\r", {"abc"}, kPrompt12 + "abc"},
      {"abc\r\ndef\r", {"abc", "def"}, kPrompt12 + "abcdef"},
      {"", {}, kPrompt12},
      {"abc", {}, kPrompt12 + "abc"},
  };
  for (const Case& c : cases) {
    const std::string context = testing::PrintToString(c.input);
    ScriptedHost host;
    host.set_stdin(c.input);
    start_scripted_console(host);
    prompt_at(12);
    std::vector<std::string> lines;
    int error = 0;
    try {
      for (;;) lines.push_back(edit_line());
    } catch (const RunTimeError& e) {
      error = e.number;
    }
    EXPECT_EQ(error, 62) << context;
    EXPECT_EQ(lines, c.lines) << context;
    EXPECT_EQ(row(12), trimmed(c.row12)) << context;
  }
}

// A key file's lines may end in CR (the design's Enter), CR LF or LF alone (Linux's own
// line end): each is one Enter, and a LF that follows a CR is part of that CR's Enter.
TEST(LineEditor, AScriptsLinesEndInCrInCrLfOrInLfAlone) {
  struct Case {
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"data.bin\n2\n", {"data.bin", "2"}},
      {"data.bin\r2\r", {"data.bin", "2"}},
      {"data.bin\r\n2\r\n", {"data.bin", "2"}},
      {"a\n\nb\r\n\r\nc\n\r", {"a", "", "b", "", "c", ""}},  // empty lines in each form
      {"a\rb\nc\r\n", {"a", "b", "c"}},                      // mixed in one file
      {"\n\r\n", {"", ""}},
  };
  for (const Case& c : cases) {
    const std::string context = testing::PrintToString(c.input);
    ScriptedHost host;
    host.set_stdin(c.input);
    host.redirect_stdout();
    start_scripted_console(host);
    std::vector<std::string> lines;
    try {
      for (;;) lines.push_back(edit_line());
    } catch (const RunTimeError& e) {
      EXPECT_EQ(e.number, 62) << context;
    }
    EXPECT_EQ(lines, c.lines) << context;
  }
}

}  // namespace
}  // namespace brondex::test
