/*
 * Keeps a text screen as a grid of character cells in one shared Console and sends output either
 * there or, when standard output is redirected, to the host as bytes. start_console must come
 * first, since it sizes the grid and attaches the host. Screen operations change cells and the
 * cursor and mark the grid dirty; the host sees them only when refresh_screen hands it a frame.
 * Rows and columns count from 1, and the last row lies outside the scrolling window because it
 * holds the key line.
 */
#include "services/console/console.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "services/console/edit_codes.h"

namespace brondex {
namespace {

constexpr int kTabWidth = 8;
constexpr int kKeyLabelWidth = 8;

// Cells lie row after row: with 80 columns, row 2 column 1 is index 80. Nothing is checked here,
// and column 81 would land on the next row, so writers wrap the line first.
ScreenCell& cell(int row, int column) {
  Console& c = console();
  return c.cells[static_cast<std::size_t>((row - 1) * c.columns + (column - 1))];
}

void blank_row(int row) {
  for (int column = 1; column <= console().columns; ++column)
    cell(row, column) = {0x20, kClearAttribute};
}

// Rows first..last move up by one; row first is lost and row last is blanked.
void scroll_rows(int first, int last) {
  Console& c = console();
  auto begin = c.cells.begin() + (first - 1) * c.columns;
  auto end = c.cells.begin() + last * c.columns;
  // A forward copy suits the overlap because the destination starts before the source.
  std::copy(begin + c.columns, end, begin);
  blank_row(last);
}

// With 25 rows, rows 1 to 24 move and row 25 keeps its key line.
void scroll_window() {
  scroll_rows(1, console().rows - 1);
}

// Every operation on the screen passes here: the screen counts as used, and a cursor
// that was found on the last row at start gets its scroll now.
void touch_screen() {
  Console& c = console();
  c.used = true;
  c.dirty = true;
  if (c.scroll_at_first_use) {
    c.scroll_at_first_use = false;
    scroll_window();
  }
}

bool in_window(int row) {
  return row <= console().rows - 1;
}

void draw_key_line() {
  Console& c = console();
  // Blanking first is what erases the labels when the key line has been switched off.
  blank_row(c.rows);
  if (!c.key_line) return;
  // At 80 columns this gives labels 1 to 10, starting in columns 1, 9 and so on up to 73.
  for (int k = 1; k <= c.columns / kKeyLabelWidth; ++k) {
    const std::string label = std::to_string(k);
    int column = (k - 1) * kKeyLabelWidth + 1;
    for (char ch : label) cell(c.rows, column++) = {static_cast<uint8_t>(ch), kTextAttribute};
  }
}

void clear_window() {
  Console& c = console();
  for (int row = 1; row < c.rows; ++row) blank_row(row);
  draw_key_line();
  c.row = 1;
  c.column = 1;
}

void screen_end_line() {
  Console& c = console();
  c.column = 1;
  // From the last row the cursor goes back into the window, which scrolls to free its bottom row;
  // the last row itself stays.
  if (c.row == c.rows) {
    c.row = c.rows - 1;
    scroll_window();
  } else if (c.row == c.rows - 1) {
    scroll_window();
  } else {
    ++c.row;
  }
}

void screen_printable(uint8_t ch) {
  Console& c = console();
  // The wrap waits for the next character: a byte in column 80 of 80 leaves the cursor at 81, so a
  // line that is exactly full adds no empty row.
  if (c.column > c.columns) screen_end_line();
  cell(c.row, c.column) = {ch, kTextAttribute};
  ++c.column;
}

void screen_tab() {
  // At least one space is written, up to the next stop: column 1 and column 8 both lead to column
  // 9.
  do {
    screen_printable(0x20);
  } while ((console().column - 1) % kTabWidth != 0);
}

void screen_cursor_right() {
  Console& c = console();
  if (c.column < c.columns) {
    // At the right edge the cursor goes on to the next row, but on the window's bottom row it
    // stays put and nothing scrolls.
    ++c.column;
  } else if (in_window(c.row) && c.row < c.rows - 1) {
    ++c.row;
    c.column = 1;
  }
}

void screen_cursor_left() {
  Console& c = console();
  if (c.column > 1) {
    --c.column;
  } else if (in_window(c.row) && c.row > 1) {
    --c.row;
    c.column = c.columns;
  }
}

void screen_put(uint8_t ch) {
  Console& c = console();
  touch_screen();
  switch (ch) {
    case edit::Bell:
      return sound_bell();
    case edit::Tab:
      return screen_tab();
    case edit::LineFeed:
    case edit::Finish:
      return screen_end_line();
    case edit::ToStart:
      c.row = 1;
      c.column = 1;
      return;
    case edit::ClearWindow:
      return clear_window();
    case edit::CursorRight:
      return screen_cursor_right();
    case edit::CursorLeft:
      return screen_cursor_left();
    case edit::CursorUp:
      if (in_window(c.row) && c.row > 1) --c.row;
      return;
    case edit::CursorDown:
      if (in_window(c.row) && c.row < c.rows - 1) ++c.row;
      return;
    default:
      return screen_printable(ch);
  }
}

// One byte of redirected standard output appended to out, with the output column kept.
void append_redirected(std::string& out, uint8_t ch) {
  Console& c = console();
  // Either byte alone becomes a full line end in the output.
  if (ch == 0x0A || ch == 0x0D) {
    out += "\r\n";
  } else {
    out += static_cast<char>(ch);
  }
  if (ch == 0x09) {
    // Column 3 gives (2 / 8 + 1) * 8 + 1 = 9, the same stops as on the screen.
    c.output_column = ((c.output_column - 1) / kTabWidth + 1) * kTabWidth + 1;
  } else if (ch >= 0x0A && ch <= 0x0D) {
    c.output_column = 1;
  } else {
    ++c.output_column;
  }
}

void write_stdout(const std::string& bytes) {
  if (!bytes.empty() && console().host) console().host->write_stdout(bytes);
}

// The printable run that starts text at index i and fits on the cursor's line, in one go.
std::size_t write_run(std::string_view text, std::size_t i) {
  // The byte at i must be 0x20 or above; otherwise the run is empty and the loop in write_text
  // would not advance.
  Console& c = console();
  if (c.column > c.columns) screen_end_line();
  std::size_t n = 0;
  const auto room = static_cast<std::size_t>(c.columns - c.column + 1);
  while (i + n < text.size() && n < room && static_cast<uint8_t>(text[i + n]) >= 0x20) ++n;
  for (std::size_t k = 0; k < n; ++k)
    cell(c.row, c.column + static_cast<int>(k)) = {static_cast<uint8_t>(text[i + k]),
                                                   kTextAttribute};
  c.column += static_cast<int>(n);
  return n;
}

// The error report's line break: like the display's own teletype output, it goes to the
// next row, and on the screen's last row the whole screen moves up instead, so no line of
// the report is written over another one. A key line keeps its row: the report stops
// above it, so its labels are neither overwritten nor moved up into the text.
void report_screen_line_break() {
  Console& c = console();
  const int bottom = c.key_line ? c.rows - 1 : c.rows;
  c.column = 1;
  if (c.row < bottom) {
    ++c.row;
  } else {
    scroll_rows(1, bottom);
    c.row = bottom;
  }
}

}  // namespace

void start_console(ConsoleHost& host) {
  Console& c = console();
  c = Console{};
  c.host = &host;
  // Two rows are the least that leave a window row above the key line.
  c.rows = std::clamp(host.rows(), 2, 255);
  c.columns = std::clamp(host.columns(), 1, 255);
  c.cells.assign(static_cast<std::size_t>(c.rows * c.columns), ScreenCell{0x20, kClearAttribute});
  int row = 1;
  int column = 1;
  host.start_cursor(row, column);
  c.row = std::clamp(row, 1, c.rows);
  c.column = std::clamp(column, 1, c.columns);
  // The cursor is moved up at once, but the matching scroll waits for touch_screen, so the cells
  // stay unchanged until the screen is used.
  if (c.row == c.rows) {
    c.row = c.rows - 1;
    c.scroll_at_first_use = true;
  }
  c.output_redirected = !host.stdout_is_console();
  c.input_redirected = !host.stdin_is_console();
}

void clear_screen() {
  touch_screen();
  clear_window();
}

void set_cursor(std::optional<int> row, std::optional<int> column, ErrorSite where) {
  ServiceCall call(where);
  Console& c = console();
  const auto out_of_range = [](std::optional<int> v) { return v && (*v < 0 || *v > 255); };
  if (out_of_range(row) || out_of_range(column)) raise_error(Error::IllegalFunctionCall, where);
  // The last row is accepted only while the key line is off: with 25 rows, 1 to 24 are valid at
  // any time and 25 only then. Both values are checked before either is stored.
  if (row && (*row == 0 || (*row > c.rows - 1 && !(*row == c.rows && !c.key_line))))
    raise_error(Error::IllegalFunctionCall, where);
  if (column && (*column == 0 || *column > c.columns))
    raise_error(Error::IllegalFunctionCall, where);
  touch_screen();
  if (row) c.row = *row;
  if (column) c.column = *column;
}

void print_line(std::string_view text) {
  const Console& c = console();
  const int column = c.output_redirected ? c.output_column : c.column;
  const auto room = static_cast<long>(c.columns - (column - 1));
  // Text too long for the rest of the line starts on a new one: at column 71 of 80 there is room
  // for 10, so 11 bytes move down. From column 1 a break would gain nothing, and the text simply
  // wraps.
  if (!text.empty() && static_cast<long>(text.size()) > room && column != 1) end_line();
  write_text(text);
  end_line();
}

void write_text(std::string_view text) {
  Console& c = console();
  if (c.output_redirected) {
    // The converted bytes are gathered so that the host gets one write per call, and the screen is
    // not marked as used.
    std::string out;
    for (char ch : text) append_redirected(out, static_cast<uint8_t>(ch));
    return write_stdout(out);
  }
  touch_screen();
  for (std::size_t i = 0; i < text.size();) {
    const auto ch = static_cast<uint8_t>(text[i]);
    if (ch < 0x20) {
      screen_put(ch);
      ++i;
    } else {
      i += write_run(text, i);
    }
  }
}

void put_char(uint8_t c) {
  if (!console().output_redirected) return screen_put(c);
  std::string out;
  append_redirected(out, c);
  write_stdout(out);
}

// Unlike put_char, this reaches the screen even when standard output is redirected.
void put_screen_char(uint8_t c) {
  screen_put(c);
}

void end_line() {
  put_char(0x0D);
}

void end_screen_line() {
  touch_screen();
  screen_end_line();
}

void sound_bell() {
  if (console().host) console().host->bell();
}

void toggle_key_line() {
  touch_screen();
  console().key_line = !console().key_line;
  draw_key_line();
}

void show_cursor(CursorShape shape) {
  touch_screen();
  console().cursor_visible = true;
  console().cursor_shape = shape;
}

// Does not count as using the screen, so by itself it causes no draw.
void hide_cursor() {
  console().cursor_visible = false;
  console().dirty = true;
}

CursorPosition cursor_position() {
  return {console().row, console().column};
}

void restore_cursor_position(CursorPosition position) {
  Console& c = console();
  touch_screen();
  c.row = std::clamp(position.row, 1, c.rows);
  // One column past the edge is allowed, which keeps a pending wrap across a save and restore.
  c.column = std::clamp(position.column, 1, c.columns + 1);
}

void write_report_text(std::string_view text) {
  Console& c = console();
  if (c.output_redirected) return write_stdout(std::string(text));
  touch_screen();
  for (char ch : text) {
    if (c.column > c.columns) report_screen_line_break();
    // Control bytes are stored as characters here, not acted on as in write_text.
    cell(c.row, c.column) = {static_cast<uint8_t>(ch), kTextAttribute};
    ++c.column;
  }
}

void write_report_line_break() {
  Console& c = console();
  if (c.output_redirected) return write_stdout("\r\n");
  touch_screen();
  report_screen_line_break();
}

void refresh_screen() {
  Console& c = console();
  if (!c.host || !c.used || !c.dirty) return;
  ScreenFrame frame;
  frame.rows = c.rows;
  frame.columns = c.columns;
  // The frame points into the live grid, so the cells must stay in place while the host draws.
  frame.cells = c.cells.data();
  frame.cursor_row = c.row;
  // A pending wrap has no cell of its own, so the cursor is shown in the last column.
  frame.cursor_column = std::min(c.column, c.columns);
  frame.cursor_visible = c.cursor_visible;
  frame.cursor_shape = c.cursor_shape;
  c.host->draw(frame);
  c.dirty = false;
}

void restore_console() {
  Console& c = console();
  if (!c.host) return;
  // An unused screen is not redrawn, yet the host's finish is still called.
  if (c.used) {
    if (c.key_line) {
      c.key_line = false;
      draw_key_line();
    }
    c.cursor_visible = true;
    c.cursor_shape = CursorShape::Start;
    c.dirty = true;
    refresh_screen();
  }
  c.host->finish();
}

// The result has one character per column, blanks at the end included.
std::string screen_row(int row) {
  std::string text;
  for (int column = 1; column <= console().columns; ++column)
    text += static_cast<char>(cell(row, column).character);
  return text;
}

ScreenCell screen_cell(int row, int column) {
  return cell(row, column);
}

}  // namespace brondex
