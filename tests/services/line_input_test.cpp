// Typed lines on the console model: what the screen shows after a line is accepted or
// refused, which lines are refused and with which message, the values handed back, and
// the transcript written while standard output or standard input is redirected.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "services/console/console.h"
#include "services/errors.h"
#include "services/line_input.h"
#include "services/services_state.h"
#include "tests/support/checks.h"
#include "tests/support/scripted_host.h"

namespace brondex::test {
namespace {

// Drives read_line_input through scripted keys or redirected input, then checks the returned
// fields together with the screen rows, the cursor and end_state(). A test attaches a host and
// places the cursor with start(), and queues its input before the read, because the call goes on
// taking lines until one is accepted. Refused and accepted lines are therefore scripted together,
// and the value must come from the last one. describe() turns expected and actual fields into
// text, so a wrong kind shows up as well as a wrong value.
constexpr FieldKind Text = FieldKind::Text;
constexpr FieldKind I16 = FieldKind::Integer16;
constexpr FieldKind I32 = FieldKind::Integer32;
// High enough that the longest expected block below it, seven rows ending on row 11, does not
// scroll.
constexpr int kStartRow = 5;

std::string row_text(int row) {
  return shown_row(row);
}

// Strings are quoted and integers are not, so "5" and 5 compare as different: a text field a,b
// followed by 5 gives {"a,b", 5}.
std::string describe(const std::vector<FieldValue>& values) {
  std::string text;
  for (const FieldValue& value : values) {
    // An empty string field still adds its two quotes, so text is empty only before the first
    // field.
    if (!text.empty()) text += ", ";
    if (const auto* s = std::get_if<std::string>(&value)) {
      text += "\"" + *s + "\"";
    } else {
      text += std::to_string(std::get<int32_t>(value));
    }
  }
  return "{" + text + "}";
}

// The program's own call: no prompt, the question mark, a line end after the line.
std::vector<FieldValue> ask(const std::vector<FieldKind>& kinds) {
  return read_line_input("", true, false, kinds);
}

class LineInput : public ::testing::Test {
 protected:
  // Runs once per test, not once per table row: the cases of one loop share end_state(), so a hook
  // left by one case would still be there in the next.
  void SetUp() override { reset_services_state(); }
  // A fresh console with the cursor at column 1 of row, as a dialogue leaves it.
  void start(ScriptedHost& host, int row = kStartRow) {
    // Tests that redirect input or output do so on the host before calling start(); scripted keys
    // may be queued after it.
    start_console(host);
    set_cursor(row, 1);
  }
};

TEST_F(LineInput, AcceptedLineShowsTheQuestionMarkAndTheTextThenMovesToTheNextRow) {
  ScriptedHost host;
  start(host, 12);
  host.type("file.zip\r");
  EXPECT_EQ(describe(ask({Text})), describe({std::string("file.zip")}));
  // The rows on both sides stay empty: nothing is written ahead of the question, and the line end
  // adds no extra text.
  EXPECT_EQ(row_text(11), "");
  EXPECT_EQ(row_text(12), "? file.zip");
  EXPECT_EQ(row_text(13), "");
  EXPECT_EQ(cursor_position().row, 13);
  EXPECT_EQ(cursor_position().column, 1);
  EXPECT_EQ(host.keys_left(), 0u);
  EXPECT_EQ(end_state().hook, nullptr);
}

TEST_F(LineInput, AcceptedLinesGiveTheirValues) {
  // One to four hex digits are taken as a signed 16-bit pattern, so &HFFFF is -1 while &H10000 is
  // 65536. Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4.
  struct Case {
    const char* typed;
    FieldKind kind;
    FieldValue value;
  } cases[] = {
      {"file.zip", Text, std::string("file.zip")},
      {"  file.zip  ", Text, std::string("file.zip")},
      {"", Text, std::string("")},
      {"    ", Text, std::string("")},
      {"\"a,b\"", Text, std::string("a,b")},
      {"\"abc", Text, std::string("abc")},
      {"\"file.zip\"  ", Text, std::string("file.zip")},
      {"2000000000", I32, 2000000000},
      {"2 000 000 000", I32, 2000000000},
      {"2e9", I32, 2000000000},
      {"2E+09", I32, 2000000000},
      {"2147483647", I32, 2147483647},
      {"1.5", I32, 2},
      {"2.5", I32, 2},
      {"3.5", I32, 4},
      {"-0.4", I32, 0},
      {"1.4", I32, 1},
      {"", I32, 0},
      {"12   ", I32, 12},
      {"-5", I32, -5},
      {"12 34", I32, 1234},
      {"&H7D0", I32, 2000},
      {"&HFFFF", I32, -1},
      {"&H10000", I32, 65536},
      {"&O17", I32, 15},
      {"&17", I32, 15},
      {"&H", I32, 0},
      {"5%", I32, 5},
      {"5#", I32, 5},
      {"32767", I16, 32767},
  };
  for (const Case& c : cases) {
    ScriptedHost host;
    start(host);
    host.type(std::string(c.typed) + "\r");
    EXPECT_EQ(describe(ask({c.kind})), describe({c.value})) << '"' << c.typed << '"';
    // The row shows the line as typed, with its quotes and inner blanks, not the converted value.
    EXPECT_EQ(row_text(kStartRow), trimmed("? " + std::string(c.typed))) << '"' << c.typed << '"';
    EXPECT_EQ(host.keys_left(), 0u) << '"' << c.typed << '"';
  }
}

// A refused line leaves below it an empty row, the message if there is one, "Redo from
// start", and the new question at column 1; the next line alone gives the value.
TEST_F(LineInput, RefusedLinesShowTheirMessageAndRedoFromStart) {
  // Cases without a message leave a character that ends the field too early, such as the comma in
  // 2,000,000,000. The others fail in the number conversion itself. In "&H10 %" the blank cuts the
  // mark off from the radix number, so the percent sign is left over.
  struct Case {
    const char* typed;
    FieldKind kind;
    const char* message;  // nullptr: none
  } cases[] = {
      {"a,b", Text, nullptr},
      {"\"file.zip\" x", Text, nullptr},
      {"\"a\"\"b\"", Text, nullptr},
      {"2,000,000,000", I32, nullptr},
      {"abc", I32, nullptr},
      {"12abc", I32, nullptr},
      {"1.2.3", I32, nullptr},
      {"&O19", I32, nullptr},
      {"&H10 %", I32, nullptr},
      {"2147483648", I32, "Overflow"},
      {"1E10", I32, "Overflow"},
      {"-2147483649", I32, "Overflow"},
      {"32768", I16, "Overflow"},
      {"1e400", I32, "Overflow"},
      {"&H123456789", I32, "Overflow"},
      {"70000%", I32, "Type mismatch"},
      {"1.5&", I32, "Type mismatch"},
      {"1.23456@", I32, "Type mismatch"},
      {"&H10@", I32, "Type mismatch"},
  };
  for (const Case& c : cases) {
    ScriptedHost host;
    start(host);
    // The good line is queued with the bad one. If the bad line were accepted, its own value would
    // come back instead of 7.
    host.type(std::string(c.typed) + "\r7\r");
    const std::vector<FieldValue> got = ask({c.kind});
    const FieldValue seven = c.kind == Text ? FieldValue(std::string("7")) : FieldValue(7);
    EXPECT_EQ(describe(got), describe({seven})) << c.typed;
    // For abc the block is rows 5 to 9; for 1E10 the message makes it rows 5 to 10. The final
    // empty entry is the row where the cursor must end, hence size minus one below.
    std::vector<std::string> rows = {"? " + std::string(c.typed), ""};
    if (c.message != nullptr) rows.push_back(c.message);
    rows.push_back("Redo from start");
    rows.push_back("? 7");
    rows.push_back("");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(row_text(kStartRow + static_cast<int>(i)), rows[i]) << c.typed << " row " << i;
    }
    EXPECT_EQ(cursor_position().row, kStartRow + static_cast<int>(rows.size()) - 1) << c.typed;
    EXPECT_EQ(cursor_position().column, 1) << c.typed;
    EXPECT_EQ(end_state().hook, nullptr) << c.typed;
    EXPECT_EQ(end_state().exit_status, 0) << c.typed;
  }
}

TEST_F(LineInput, SeveralFieldsNeedCommasBetweenThemAndNothingAfterTheLast) {
  // Blanks do not separate numbers: "1 2" is the single number 12, so the second field is missing
  // and the line is refused. An empty field is valid and gives "" or 0.
  struct Case {
    std::vector<const char*> lines;  // the last one is accepted
    std::vector<FieldKind> kinds;
    std::vector<FieldValue> values;
  } cases[] = {
      {{"1,2"}, {I32, I32}, {1, 2}},
      {{"\"a,b\" , 5"}, {Text, I16}, {std::string("a,b"), 5}},
      {{" x , y "}, {Text, Text}, {std::string("x"), std::string("y")}},
      {{","}, {Text, I32}, {std::string(""), 0}},
      {{"1,"}, {Text, I32}, {std::string("1"), 0}},
      {{",x", "1,"}, {Text, I32}, {std::string("1"), 0}},
      {{"1", "1 2", "1,2,3", "1;2", "3,4"}, {I32, I32}, {3, 4}},
      {{"1,x", "99999,1", "5,6"}, {I16, I32}, {5, 6}},
  };
  for (const Case& c : cases) {
    ScriptedHost host;
    start(host, 1);
    for (const char* line : c.lines) host.type(std::string(line) + "\r");
    // Fields converted before a refusal must not leak into the result: "1,x" yields a good 1
    // first, yet the answer is {5, 6}.
    EXPECT_EQ(describe(read_line_input("", true, false, c.kinds)), describe(c.values))
        << c.lines.back();
    EXPECT_EQ(host.keys_left(), 0u) << c.lines.back();
  }
}

TEST_F(LineInput, PromptAndStayOnLineAreWrittenAgainForEachLine) {
  ScriptedHost host;
  start(host);
  host.type("x,y\r1e10\r7\r");
  EXPECT_EQ(describe(read_line_input("Size", true, true, {I32})), "{7}");
  // No empty row precedes "Redo from start" here, because staying on the line drops the line end
  // after the typed text and the refusal adds just one.
  const std::vector<std::string> rows = {
      "Size? x,y", "Redo from start", "Size? 1e10", "Overflow", "Redo from start", "Size? 7", "",
  };
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(row_text(kStartRow + static_cast<int>(i)), rows[i]) << "row " << i;
  // Staying on the line: the cursor is left after the text.
  EXPECT_EQ(cursor_position().row, kStartRow + 5);
  // "Size? 7" fills seven columns, so the cursor waits in the eighth.
  EXPECT_EQ(cursor_position().column, 8);

  ScriptedHost bare;
  start(bare);
  bare.type("5\r");
  // Without the question mark its following blank goes too, so the answer touches the prompt.
  EXPECT_EQ(describe(read_line_input("Size", false, false, {I32})), "{5}");
  EXPECT_EQ(row_text(kStartRow), "Size5");
  EXPECT_EQ(cursor_position().row, kStartRow + 1);
}

TEST_F(LineInput, RefusalAtTheBottomScrollsTheTextWindow) {
  ScriptedHost host;
  start(host, 24);
  host.type("x,y\rok\r");
  EXPECT_EQ(describe(ask({Text})), "{\"ok\"}");
  // Four line ends are made from row 24 on, two after the refused text, one after "Redo from
  // start" and one after ok, so the first question moves up to row 20. Row 25 is outside the
  // scrolled window.
  const std::vector<std::string> rows = {"? x,y", "", "Redo from start", "? ok", ""};
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(row_text(20 + static_cast<int>(i)), rows[i]) << "row " << 20 + i;
  EXPECT_EQ(row_text(25), "");
  EXPECT_EQ(cursor_position().row, 24);
  EXPECT_EQ(cursor_position().column, 1);
}

TEST_F(LineInput, RedirectedOutputGetsTheWholeTranscriptAndTheScreenItsLineEnds) {
  ScriptedHost host;
  host.redirect_stdout();
  start(host, 1);
  host.type("a\r1e10\r42\r");
  EXPECT_EQ(describe(ask({I32})), "{42}");
  // The second line end after each refused line comes from the refusal; it is the empty row seen
  // on the screen when output is not redirected.
  EXPECT_EQ(host.stdout_bytes,
            "? a\r\n\r\nRedo from start\r\n"
            "? 1e10\r\n\r\nOverflow\r\nRedo from start\r\n"
            "? 42\r\n");
  // The typed lines were echoed on the screen, each line end made there too.
  EXPECT_EQ(row_text(1), "a");
  EXPECT_EQ(row_text(2), "1e10");
  EXPECT_EQ(row_text(3), "42");
  EXPECT_EQ(cursor_position().row, 4);
  EXPECT_EQ(cursor_position().column, 1);
}

TEST_F(LineInput, RedirectedInputIsReadAsTypedLines) {
  ScriptedHost host;
  host.set_stdin("a,b\r42\r");
  start(host, 1);
  EXPECT_EQ(describe(ask({I32})), "{42}");
  EXPECT_EQ(row_text(1), "? a,b");
  EXPECT_EQ(row_text(2), "");
  EXPECT_EQ(row_text(3), "Redo from start");
  EXPECT_EQ(row_text(4), "? 42");
  EXPECT_EQ(cursor_position().row, 5);

  ScriptedHost both;
  both.set_stdin("x\r5\r");
  both.redirect_stdout();
  start(both, 1);
  EXPECT_EQ(describe(ask({I16})), "{5}");
  EXPECT_EQ(both.stdout_bytes, "? x\r\n\r\nRedo from start\r\n? 5\r\n");
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(row_text(row), "") << "row " << row;
  // Nothing of the typed line reached the screen, so no line end is made there either.
  EXPECT_EQ(cursor_position().row, 1);
  EXPECT_EQ(cursor_position().column, 1);
}

// The hook is set only while a field is converted: the end of redirected input while a
// line is typed is an error that ends the program, not a refused line.
TEST_F(LineInput, TheEndOfRedirectedInputEndsTheProgram) {
  // The input ends in the middle of a line, at the question after a refused line, and before the
  // first character.
  for (const char* input : {"abc", "a,b\r", ""}) {
    ScriptedHost host;
    host.set_stdin(input);
    start(host, 1);
    try {
      ask({Text});
      ADD_FAILURE() << "a line was read from " << input;
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number, 62) << input;
    } catch (const LineInputRefusal&) {
      ADD_FAILURE() << "the end of input was taken as a refused line: " << input;
    }
    // The hook must be clear on the exception path too, not just after a normal return.
    EXPECT_EQ(end_state().hook, nullptr) << input;
  }
}

TEST_F(LineInput, BreakWhileTypingEndsTheProgram) {
  ScriptedHost host;
  start(host);
  // Character 3 is Ctrl+C; it takes effect at once, with no Enter after it.
  host.type("ab\x03");
  EXPECT_THROW(ask({Text}), ProgramEnd);
  EXPECT_EQ(end_state().error_state, 0x800D);
  EXPECT_EQ(row_text(kStartRow), "? ab*Break*");
}

}  // namespace
}  // namespace brondex::test
