#include "terminal/tty_render.h"

#include <algorithm>

#include "terminal/cp437.h"

namespace brondex {
namespace {

constexpr uint8_t kDefaultAttribute = 7;
// Unchanged cells between two changed ones that are written again rather than jumped
// over: a cursor move costs about as many bytes.
constexpr int kRewriteGap = 6;

// The PC's colour numbers (blue, green, cyan, red, ...) in the terminal's order.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_number(std::string& out, int n) {
  out += std::to_string(n);
}

std::string glyph(const TtyStyle& style, uint8_t character) {
  return style.utf8 ? std::string(cp437_glyph_utf8(character))
                    : std::string(1, cp437_glyph_ascii(character));
}

void move_to(std::string& out, int row, int column) {
  out += "\x1b[";
  append_number(out, row);
  out += ';';
  append_number(out, column);
  out += 'H';
}

// Attribute 7 is the terminal's own default colours; any other gets the nearest SGR.
void set_attribute(std::string& out, uint8_t attribute) {
  out += "\x1b[0";
  if (attribute != kDefaultAttribute) {
    int foreground = attribute & 0x07;
    int background = (attribute >> 4) & 0x07;
    out += ';';
    append_number(out, ((attribute & 0x08) ? 90 : 30) + kAnsiColour[foreground]);
    out += ';';
    append_number(out, 40 + kAnsiColour[background]);
    if (attribute & 0x80) out += ";5";
  }
  out += 'm';
}

bool is_blank(const ScreenCell& cell) {
  return (cell.character == 0x20 || cell.character == 0x00) && cell.attribute == kDefaultAttribute;
}

// Writes cells, moving the terminal's cursor and changing colours only where needed.
struct CellWriter {
  const TtyStyle& style;
  std::string& out;
  const ScreenFrame& frame;
  int columns;
  int row = -1;  // where the terminal's cursor stands; -1: not known
  int column = -1;
  int attribute = -1;

  // A move to the right along the row writes the cells passed over instead, when they
  // take fewer bytes than the move (as curses does): every cell left of the place asked
  // for shows already what the frame holds, so writing it again changes nothing, and the
  // text a user sees ("? ") is then in the byte stream too.
  void place(int r, int c) {
    if (r == row && c == column) return;
    std::string move;
    move_to(move, r, c);
    out += r == row && column > 0 && c > column ? shorter_of(move, cells_passed(r, c)) : move;
    row = r;
    column = c;
  }
  // The cells from the cursor up to column c of row r as they are written, or nothing when
  // one of them needs a colour change.
  std::string cells_passed(int r, int c) const {
    const ScreenCell* cells = frame.cells + (r - 1) * frame.columns;
    std::string passed;
    for (int k = column; k < c; ++k) {
      if (cells[k - 1].attribute != attribute) return {};
      passed += glyph(style, cells[k - 1].character);
    }
    return passed;
  }
  static const std::string& shorter_of(const std::string& move, const std::string& passed) {
    return !passed.empty() && passed.size() < move.size() ? passed : move;
  }
  void colour(uint8_t a) {
    if (a != attribute) set_attribute(out, a);
    attribute = a;
  }
  void write(int r, int c, const ScreenCell& cell) {
    place(r, c);
    colour(cell.attribute);
    out += glyph(style, cell.character);
    // after the last column the terminal waits to wrap: its cursor place is unclear
    column = c + 1 > columns ? -1 : c + 1;
  }
  // Blanks from column c to the end of the row in the default colours.
  void erase_rest(int r, int c) {
    place(r, c);
    colour(kDefaultAttribute);
    out += "\x1b[K";
  }
};

// The first column (1-based) from which the row is blank to its end (columns + 1: none).
int blank_tail(const ScreenCell* row, int columns) {
  int c = columns;
  while (c > 0 && is_blank(row[c - 1])) --c;
  return c + 1;
}

void render_row(CellWriter& w, const ScreenFrame& frame, const TtyShown& shown, int r, int limit,
                bool whole) {
  const ScreenCell* now = frame.cells + (r - 1) * frame.columns;
  const ScreenCell* before = whole ? nullptr : shown.cells.data() + (r - 1) * frame.columns;
  auto changed = [&](int c) { return whole || !(now[c - 1] == before[c - 1]); };
  int tail = std::min(blank_tail(now, frame.columns), limit + 1);
  int c = 1;
  while (c <= limit) {
    if (!changed(c)) {
      ++c;
      continue;
    }
    int last = c;  // the last changed cell of this run
    for (int next = c + 1; next <= limit && next - last <= kRewriteGap; ++next)
      if (changed(next)) last = next;
    if (last >= tail && tail <= limit) {
      // the run reaches the blank end of the row: one erase does the rest
      for (int k = c; k < tail; ++k) w.write(r, k, now[k - 1]);
      w.erase_rest(r, std::max(c, tail));
      return;
    }
    for (int k = c; k <= last; ++k) w.write(r, k, now[k - 1]);
    c = last + 1;
  }
}

}  // namespace

void forget_shown(TtyShown& shown) {
  shown.known = false;
  shown.cursor_visible = true;
  shown.shape_known = false;
}

std::string cursor_shape_bytes(CursorShape shape, const TtyStyle& style) {
  if (shape == CursorShape::Start && !style.start_shape.empty()) return style.start_shape;
  if (style.linux_console) {
    switch (shape) {
      case CursorShape::Normal:
        return "\x1b[?2c";
      case CursorShape::Insert:
        return "\x1b[?6c";
      case CursorShape::Start:
        return "\x1b[?0c";
    }
  }
  switch (shape) {
    case CursorShape::Normal:
      return "\x1b[3 q";  // a blinking underline, as the PC's
    case CursorShape::Insert:
      return "\x1b[1 q";  // a blinking block
    case CursorShape::Start:
      break;
  }
  return "\x1b[0 q";
}

void render_frame(const ScreenFrame& frame, int limit_rows, int limit_columns, TtyShown& shown,
                  const TtyStyle& style, std::string& out) {
  int rows = std::min(frame.rows, limit_rows);
  int columns = std::min(frame.columns, limit_columns);
  bool whole = !shown.known || shown.rows != rows || shown.columns != columns ||
               shown.cells.size() != static_cast<std::size_t>(frame.rows * frame.columns);
  bool any_change = whole || !std::equal(shown.cells.begin(), shown.cells.end(), frame.cells);
  if (any_change && shown.cursor_visible) {
    out += "\x1b[?25l";  // no cursor flickers over the cells while they change
    shown.cursor_visible = false;
  }
  CellWriter w{style, out, frame, columns};
  if (!whole) {
    // the last frame left the terminal's cursor at its place, in the default colours
    w.row = shown.cursor_row;
    w.column = shown.cursor_column;
    w.attribute = kDefaultAttribute;
  }
  if (any_change)
    for (int r = 1; r <= rows; ++r) render_row(w, frame, shown, r, columns, whole);
  if (w.attribute != -1 && w.attribute != kDefaultAttribute) set_attribute(out, kDefaultAttribute);

  // The terminal's cursor follows the console's cursor, hidden or not.
  int cursor_row = std::clamp(frame.cursor_row, 1, rows);
  int cursor_column = std::clamp(frame.cursor_column, 1, columns);
  if (any_change || !shown.known || cursor_row != shown.cursor_row ||
      cursor_column != shown.cursor_column)
    w.place(cursor_row, cursor_column);
  if (frame.cursor_visible) {
    // The start shape is the terminal's own: it is sent only to undo one of ours.
    bool untouched = frame.cursor_shape == CursorShape::Start && !shown.shape_changed;
    if (!untouched && (!shown.shape_known || frame.cursor_shape != shown.shape)) {
      out += cursor_shape_bytes(frame.cursor_shape, style);
      if (frame.cursor_shape != CursorShape::Start) shown.shape_changed = true;
    }
    shown.shape = frame.cursor_shape;
    shown.shape_known = true;
    if (!shown.cursor_visible) out += "\x1b[?25h";
  } else if (shown.cursor_visible) {
    out += "\x1b[?25l";
  }
  shown.cursor_visible = frame.cursor_visible;
  shown.cursor_row = cursor_row;
  shown.cursor_column = cursor_column;
  shown.rows = rows;
  shown.columns = columns;
  shown.cells.assign(frame.cells, frame.cells + frame.rows * frame.columns);
  shown.known = true;
}

std::string terminal_reset_bytes(const TtyShown& shown, const TtyStyle& style) {
  std::string out = "\x1b[0m";
  if (shown.known) move_to(out, shown.cursor_row, shown.cursor_column);
  if (shown.shape_changed) out += cursor_shape_bytes(CursorShape::Start, style);
  out += "\x1b[?25h";
  return out;
}

std::string terminal_closing_bytes(const TtyShown& shown, const TtyStyle& style) {
  if (!shown.known) return terminal_reset_bytes(shown, style);
  // after a frame the colours are the default ones and the cursor stands at its place
  std::string out;
  const bool start_shape = shown.shape_known && shown.shape == CursorShape::Start;
  if (shown.shape_changed && !start_shape) out += cursor_shape_bytes(CursorShape::Start, style);
  if (!shown.cursor_visible) out += "\x1b[?25h";
  return out;
}

}  // namespace brondex
