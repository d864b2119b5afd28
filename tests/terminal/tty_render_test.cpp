// The frame renderer, read back through a terminal emulator (libvterm): whatever the
// terminal showed before, after each frame it shows exactly the frame's glyphs, cursor
// and shape; an unchanged frame sends nothing and a small change sends little.
#include "terminal/tty_render.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <random>
#include <string>
#include <vector>

#include "terminal/cp437.h"

namespace brondex {
namespace {

// The code point of a glyph (one character of UTF-8).
uint32_t code_point(std::string_view utf8) {
  auto b = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(utf8[i])); };
  if (utf8.size() == 1) return b(0);
  if (utf8.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
}

struct Emulator {
  VTerm* vt;
  VTermScreen* screen;
  int rows, columns;
  bool cursor_visible = true;
  int shape = VTERM_PROP_CURSORSHAPE_BLOCK;
  VTermPos cursor{0, 0};

  Emulator(int r, int c) : rows(r), columns(c) {
    vt = vterm_new(r, c);
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    static const VTermScreenCallbacks callbacks = {
        nullptr,
        nullptr,
        [](VTermPos pos, VTermPos, int, void* user) {
          static_cast<Emulator*>(user)->cursor = pos;
          return 1;
        },
        [](VTermProp prop, VTermValue* value, void* user) {
          auto* e = static_cast<Emulator*>(user);
          if (prop == VTERM_PROP_CURSORVISIBLE) e->cursor_visible = value->boolean;
          if (prop == VTERM_PROP_CURSORSHAPE) e->shape = value->number;
          return 1;
        },
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_reset(screen, 1);
  }
  ~Emulator() { vterm_free(vt); }
  void feed(std::string_view bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
  uint32_t at(int row, int column) const {  // 1-based; a never written cell is a blank
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
    return cell.chars[0] == 0 ? ' ' : cell.chars[0];
  }
  VTermScreenCell cell(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &c);
    return c;
  }
};

struct Screen {
  int rows, columns;
  std::vector<ScreenCell> cells;
  int cursor_row = 1, cursor_column = 1;
  bool visible = false;
  CursorShape shape = CursorShape::Normal;
  Screen(int r, int c) : rows(r), columns(c), cells(static_cast<std::size_t>(r * c)) {}
  ScreenCell& at(int row, int column) {
    return cells[static_cast<std::size_t>((row - 1) * columns + column - 1)];
  }
  void put(int row, int column, std::string_view text) {
    for (char ch : text) at(row, column++).character = static_cast<uint8_t>(ch);
  }
  ScreenFrame frame() const {
    return {rows, columns, cells.data(), cursor_row, cursor_column, visible, shape};
  }
};

// The emulator shows every cell of the frame (within limit rows and columns).
void expect_shows(const Emulator& e, const Screen& s, int limit_rows, int limit_columns,
                  const std::string& label) {
  for (int r = 1; r <= std::min(s.rows, limit_rows); ++r)
    for (int c = 1; c <= std::min(s.columns, limit_columns); ++c) {
      uint8_t b = s.cells[static_cast<std::size_t>((r - 1) * s.columns + c - 1)].character;
      uint32_t want = code_point(cp437_glyph_utf8(b));
      ASSERT_EQ(e.at(r, c), want) << label << ": row " << r << " column " << c << " byte "
                                  << int(b);
    }
  EXPECT_EQ(e.cursor.row + 1, s.cursor_row) << label;
  EXPECT_EQ(e.cursor.col + 1, std::min(s.cursor_column, s.columns)) << label;
  EXPECT_EQ(e.cursor_visible, s.visible) << label;
}

TEST(TtyRender, TheFirstFrameCoversWhateverTheTerminalShowedBefore) {
  Emulator e(25, 80);
  for (int r = 0; r < 25; ++r)
    e.feed("garbage garbage garbage garbage garbage garbage garbage\r\n");
  e.feed("\x1b[31;44m");  // and colours left on
  Screen s(25, 80);
  s.put(10, 10, "Split(1) or Join(2)?");
  s.cursor_row = 11;
  TtyShown shown;
  std::string out;
  render_frame(s.frame(), 25, 80, shown, {}, out);
  e.feed(out);
  expect_shows(e, s, 25, 80, "first frame");
  VTermScreenCell blank = e.cell(20, 40);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&blank.bg)) << "blanks are in the default colours";
}

TEST(TtyRender, EveryFrameOfARandomSequenceIsShownExactly) {
  std::mt19937 random(437);
  Emulator e(25, 80);
  Screen s(25, 80);
  TtyShown shown;
  for (int step = 0; step < 200; ++step) {
    int kind = static_cast<int>(random() % 4);
    if (kind == 0) {  // a few cells of any byte
      for (int k = 0; k < 5; ++k)
        s.at(1 + static_cast<int>(random() % 25), 1 + static_cast<int>(random() % 80)).character =
            static_cast<uint8_t>(random() % 256);
    } else if (kind == 1) {  // a run of text, up to the last column
      int r = 1 + static_cast<int>(random() % 25);
      int c = 1 + static_cast<int>(random() % 80);
      for (; c <= 80 && random() % 30 != 0; ++c)
        s.at(r, c).character = static_cast<uint8_t>('a' + random() % 26);
    } else if (kind == 2) {  // a row blanked, as a scroll leaves it
      int r = 1 + static_cast<int>(random() % 25);
      for (int c = 1; c <= 80; ++c) s.at(r, c).character = ' ';
    } else {  // the cursor moves, shows or hides
      s.cursor_row = 1 + static_cast<int>(random() % 25);
      s.cursor_column = 1 + static_cast<int>(random() % 81);
      s.visible = random() % 2 == 0;
    }
    std::string out;
    render_frame(s.frame(), 25, 80, shown, {}, out);
    e.feed(out);
    expect_shows(e, s, 25, 80, "step " + std::to_string(step));
    if (HasFatalFailure()) return;
  }
}

TEST(TtyRender, AnUnchangedFrameSendsNothingAndOneCellLittle) {
  Screen s(25, 80);
  s.put(1, 1, "hello");
  TtyShown shown;
  std::string out;
  render_frame(s.frame(), 25, 80, shown, {}, out);
  out.clear();
  render_frame(s.frame(), 25, 80, shown, {}, out);
  EXPECT_EQ(out, "");
  s.put(12, 40, "x");
  render_frame(s.frame(), 25, 80, shown, {}, out);
  EXPECT_LT(out.size(), 24u) << out;
  EXPECT_NE(out.find('x'), std::string::npos);
}

TEST(TtyRender, AForgottenScreenIsDrawnWholeAgain) {
  Emulator e(25, 80);
  Screen s(25, 80);
  s.put(3, 3, "kept");
  TtyShown shown;
  std::string out;
  render_frame(s.frame(), 25, 80, shown, {}, out);
  e.feed(out);
  e.feed("\x1b[H\x1b[2Jthe shell wrote this");  // while the program was suspended
  forget_shown(shown);
  out.clear();
  render_frame(s.frame(), 25, 80, shown, {}, out);
  e.feed(out);
  expect_shows(e, s, 25, 80, "after a suspend");
}

TEST(TtyRender, ASmallerTerminalIsDrawnWithoutWrappingOrScrolling) {
  Emulator e(20, 40);
  Screen s(25, 80);
  for (int r = 1; r <= 25; ++r) s.put(r, 1, std::string(80, static_cast<char>('A' + r - 1)));
  s.cursor_row = 25;
  s.cursor_column = 80;
  TtyShown shown;
  std::string out;
  render_frame(s.frame(), 20, 40, shown, {}, out);
  e.feed(out);
  for (int r = 1; r <= 20; ++r)
    EXPECT_EQ(e.at(r, 1), static_cast<uint32_t>('A' + r - 1)) << "row " << r;
  EXPECT_EQ(e.cursor.row + 1, 20);
  EXPECT_EQ(e.cursor.col + 1, 40);
}

TEST(TtyRender, CursorShapesFollowTheFrameAndTheStartShapeComesBack) {
  struct Case {
    CursorShape shape;
    int vterm_shape;
  } cases[] = {{CursorShape::Normal, VTERM_PROP_CURSORSHAPE_UNDERLINE},
               {CursorShape::Insert, VTERM_PROP_CURSORSHAPE_BLOCK},
               {CursorShape::Normal, VTERM_PROP_CURSORSHAPE_UNDERLINE}};
  Emulator e(25, 80);
  Screen s(25, 80);
  TtyShown shown;
  std::string out;
  for (const Case& c : cases) {
    s.visible = true;
    s.shape = c.shape;
    out.clear();
    render_frame(s.frame(), 25, 80, shown, {}, out);
    e.feed(out);
    EXPECT_TRUE(e.cursor_visible);
    EXPECT_EQ(e.shape, c.vterm_shape) << static_cast<int>(c.shape);
  }
  e.feed("\x1b[5 q");  // a bar, so the reset is seen
  s.visible = false;
  out.clear();
  render_frame(s.frame(), 25, 80, shown, {}, out);
  e.feed(out);
  EXPECT_FALSE(e.cursor_visible);
  std::string reset = terminal_reset_bytes(shown, {});
  EXPECT_NE(reset.find("\x1b[0 q"), std::string::npos);
  e.feed(reset);
  EXPECT_TRUE(e.cursor_visible);
  EXPECT_EQ(e.shape, VTERM_PROP_CURSORSHAPE_BLOCK);  // the emulator's own default
}

TEST(TtyRender, TheLinuxConsoleGetsItsOwnShapeSequences) {
  TtyStyle linux_console{true, true, {}};
  EXPECT_EQ(cursor_shape_bytes(CursorShape::Normal, linux_console), "\x1b[?2c");
  EXPECT_EQ(cursor_shape_bytes(CursorShape::Insert, linux_console), "\x1b[?6c");
  EXPECT_EQ(cursor_shape_bytes(CursorShape::Start, linux_console), "\x1b[?0c");
  Screen s(25, 80);
  s.visible = true;
  TtyShown shown;
  std::string out;
  render_frame(s.frame(), 25, 80, shown, linux_console, out);
  EXPECT_NE(out.find("\x1b[?2c"), std::string::npos);
  EXPECT_EQ(out.find(" q"), std::string::npos);
  EXPECT_NE(terminal_reset_bytes(shown, linux_console).find("\x1b[?0c"), std::string::npos);
}

TEST(TtyRender, WithoutUtf8OnlyAsciiIsSent) {
  Screen s(25, 80);
  for (int b = 0; b < 256; ++b) s.at(1 + b / 80, 1 + b % 80).character = static_cast<uint8_t>(b);
  TtyShown shown;
  std::string out;
  render_frame(s.frame(), 25, 80, shown, {false, false, {}}, out);
  for (char c : out) ASSERT_LT(static_cast<uint8_t>(c), 0x80);
  Emulator e(25, 80);
  e.feed(out);
  auto shown_as = [&](int b) { return e.at(1 + b / 80, 1 + b % 80); };
  EXPECT_EQ(shown_as(0xDB), static_cast<uint32_t>('#'));
  EXPECT_EQ(shown_as(0x81), static_cast<uint32_t>('u'));
  EXPECT_EQ(shown_as('A'), static_cast<uint32_t>('A'));
}

TEST(TtyRender, OtherAttributesGetColoursAndSevenTheDefault) {
  Screen s(25, 80);
  s.put(1, 1, "ab");
  s.at(1, 2).attribute = 0x1E;  // yellow on blue
  TtyShown shown;
  std::string out;
  render_frame(s.frame(), 25, 80, shown, {}, out);
  Emulator e(25, 80);
  e.feed(out);
  VTermScreenCell plain = e.cell(1, 1);
  VTermScreenCell coloured = e.cell(1, 2);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&plain.fg));
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&plain.bg));
  ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&coloured.fg));
  ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&coloured.bg));
  EXPECT_EQ(coloured.fg.indexed.idx, 11);  // bright yellow
  EXPECT_EQ(coloured.bg.indexed.idx, 4);   // blue
}

// A short run of cells already in place is written instead of a cursor move when it is the
// shorter form, so the text a user sees is in the byte stream ("? " and not "?" and a move);
// and a frame that starts where the cursor stands moves nothing.
TEST(TtyRender, CellsPassedOverAreWrittenWhenThatIsShorterThanAMove) {
  struct Case {
    const char* what;
    const char* row_before;  // row 12 from column 10 before
    int cursor_before;       // the cursor's column on row 12 before
    const char* row_after;   // and after
    int cursor_after;
    uint8_t attribute_11;  // the attribute of row 12, column 11
    const char* bytes;     // what the second frame sends
  } cases[] = {
      {"the blank after the prompt", "", 1, "?", 12, 7, "\x1b[12;10H? "},
      {"a far cursor stays a move", "", 1, "?", 30, 7, "\x1b[12;10H?\x1b[12;30H"},
      {"a colour on the way stays a move", "", 1, "?", 12, 0x70, "\x1b[12;10H?\x1b[12;12H"},
      {"typing where the cursor stands", "? ", 12, "? ab", 14, 7, "ab"},
      {"the cursor one step right", "? ab", 12, "? ab", 13, 7, "a"},
      {"the cursor one step left", "? ab", 13, "? ab", 12, 7, "\x1b[12;12H"},
  };
  for (const Case& c : cases) {
    Screen s(25, 80);
    s.put(12, 10, c.row_before);
    s.at(12, 11).attribute = c.attribute_11;
    s.cursor_row = c.cursor_before == 1 ? 11 : 12;
    s.cursor_column = c.cursor_before;
    TtyShown shown;
    std::string out;
    render_frame(s.frame(), 25, 80, shown, {}, out);
    Emulator e(25, 80);
    e.feed(out);
    s.put(12, 10, c.row_after);
    s.cursor_row = 12;
    s.cursor_column = c.cursor_after;
    out.clear();
    render_frame(s.frame(), 25, 80, shown, {}, out);
    EXPECT_EQ(out, c.bytes) << c.what;
    e.feed(out);
    expect_shows(e, s, 25, 80, c.what);
  }
}

// At the end only what the last frame did not already leave is written: the cursor put
// back appears once in the byte stream.
TEST(TtyRender, TheClosingBytesAddOnlyWhatTheLastFrameLeftUndone) {
  struct Case {
    const char* what;
    bool visible;
    CursorShape shape;
    const char* bytes;
  } cases[] = {
      {"shown in the start shape", true, CursorShape::Start, ""},
      {"hidden", false, CursorShape::Start, "\x1b[?25h"},
      {"in the insert shape", true, CursorShape::Insert, "\x1b[0 q"},
      {"hidden after the insert shape", false, CursorShape::Insert, "\x1b[0 q\x1b[?25h"},
  };
  for (const Case& c : cases) {
    Screen s(25, 80);
    s.visible = true;
    s.shape = c.shape;
    TtyShown shown;
    std::string out;
    render_frame(s.frame(), 25, 80, shown, {}, out);
    s.visible = c.visible;
    render_frame(s.frame(), 25, 80, shown, {}, out);
    EXPECT_EQ(terminal_closing_bytes(shown, {}), c.bytes) << c.what;
  }
  TtyShown never_drawn;
  EXPECT_EQ(terminal_closing_bytes(never_drawn, {}), terminal_reset_bytes(never_drawn, {}));
}

}  // namespace
}  // namespace brondex
