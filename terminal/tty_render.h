// Brings a terminal's screen in step with the console's frames: the whole screen when
// what it shows is unknown, afterwards only the cells that changed, then the cursor's
// place, visibility and shape. Pure: it only makes the bytes, the host writes them.
#pragma once

#include <string>
#include <vector>

#include "terminal/console_host.h"

namespace brondex {

struct TtyStyle {
  bool utf8 = true;            // glyphs as UTF-8, else as ASCII stand-ins
  bool linux_console = false;  // the Linux console's own cursor shape sequences
  std::string start_shape;     // the bytes of the shape the terminal had at start, as it
                               // told it; empty: its default shape stands for it
};

// What the terminal shows, as far as the renderer knows.
struct TtyShown {
  bool known = false;  // false: every cell is sent again
  int rows = 0;        // the part of the terminal that is drawn on (its size may shrink)
  int columns = 0;
  std::vector<ScreenCell> cells;  // rows * columns of the last frame
  int cursor_row = 1;
  int cursor_column = 1;
  bool cursor_visible = true;  // until told otherwise, the terminal shows its cursor
  bool shape_known = true;     // the terminal's cursor has the shape in `shape`
  CursorShape shape = CursorShape::Start;
  bool shape_changed = false;  // a shape other than the start one was ever sent
};

// Appends to out the bytes that make the terminal show frame, drawing at most
// limit_rows x limit_columns cells (the terminal's present size), and updates shown.
void render_frame(const ScreenFrame& frame, int limit_rows, int limit_columns, TtyShown& shown,
                  const TtyStyle& style, std::string& out);

// Forgets what the terminal shows: the next frame is drawn whole (after a suspend, or
// when the terminal was resized).
void forget_shown(TtyShown& shown);

// The bytes of the cursor shape (the start shape is the one the terminal said it had, or
// else its own default).
std::string cursor_shape_bytes(CursorShape shape, const TtyStyle& style);

// The bytes that give the terminal back: default colours, the cursor at (row, column)
// shown, and its start shape only when another one was sent.
std::string terminal_reset_bytes(const TtyShown& shown, const TtyStyle& style);

// The part of those bytes still needed after the last frame drawn (nothing when that frame
// left the cursor shown in its start shape): the end writes them once.
std::string terminal_closing_bytes(const TtyShown& shown, const TtyStyle& style);

}  // namespace brondex
