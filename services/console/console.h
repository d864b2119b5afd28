// The console: the program's whole view of the PC text screen and keyboard. It owns the
// cell buffer (R x C cells), the cursor with its pending wrap at column C + 1, the text
// window (rows 1 to R - 1) and its scroll, the key line on row R, the one-key look-ahead,
// and the redirection of standard input and output, tested once at start. It makes no
// terminal or OS call: it draws frames and takes keys through a ConsoleHost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/errors.h"
#include "terminal/console_host.h"

namespace brondex {

// A key as the console hands it out: (code, key code). An ordinary key is (character, 0);
// an extended key is (scan code, key code from the key table, 0x80 when it names none).
struct Key {
  uint8_t code = 0;
  uint8_t key_code = 0;
  bool stand_in = false;  // the "?" typed for a character the code page lacks
  bool operator==(const Key&) const = default;
};

struct CursorPosition {
  int row = 1;
  int column = 1;  // C + 1 is the pending wrap
};

inline constexpr uint8_t kTextAttribute = 7;
inline constexpr uint8_t kClearAttribute = 7;

struct Console {
  ConsoleHost* host = nullptr;
  int rows = 25;
  int columns = 80;
  std::vector<ScreenCell> cells;  // rows * columns
  int row = 1;
  int column = 1;
  bool key_line = false;
  bool output_redirected = false;
  bool input_redirected = false;
  int output_column = 1;
  bool input_after_cr = false;  // the last byte of standard input was a carriage return
  std::optional<Key> look_ahead;
  bool cursor_visible = false;
  CursorShape cursor_shape = CursorShape::Normal;
  bool scroll_at_first_use = false;  // the cursor was found on row R at start
  bool used = false;                 // the screen was used (restore at the end)
  bool dirty = true;                 // the host has not seen the latest cells
};

// The console's part of the services' state (services/services_state.h).
Console& console();

// Takes the geometry, the cursor and the redirections from the host; resets everything.
void start_console(ConsoleHost& host);

void clear_screen();
// Each argument may be omitted (nullopt keeps the current value); Error::IllegalFunctionCall for
// bad values.
void set_cursor(std::optional<int> row, std::optional<int> column, ErrorSite where = {});
void print_line(std::string_view text);
void write_text(std::string_view text);
void put_char(uint8_t c);
void put_screen_char(uint8_t c);
void end_line();
// The line end made on the screen even while standard output is redirected.
void end_screen_line();
void sound_bell();

std::string poll_key();
bool key_ready();
// Waits for a key into the look-ahead; false when the keyboard is gone and none will come.
bool wait_for_key();
// The next key; a keyboard that is gone is the end of the input (Error::InputPastEndOfFile).
Key read_key();
// One byte of redirected standard input, or -1 at its end; a line feed that does not
// directly follow a carriage return is a script's line end, and comes as the Enter (0x0D).
int read_input_byte();

void toggle_key_line();
void show_cursor(CursorShape shape);
void hide_cursor();
CursorPosition cursor_position();
// Puts the cursor back at a position that cursor_position gave (the editor's Enter).
void restore_cursor_position(CursorPosition position);

// The error report's own output: bytes straight to standard output (or, when it is the
// console, onto the screen at the cursor without wrapping or scrolling); a line break
// moves the remembered cursor to column 1 of the next row without scrolling.
void write_report_text(std::string_view text);
void write_report_line_break();
// The final key wait's parts: pending keys thrown away, one key waited for.
void discard_typed_keys();
void wait_for_any_key();
void pause_briefly();
// The break end (Ctrl-C or Ctrl-Break while a line is typed): the keys typed ahead are
// dropped, "*Break*" is written where the cursor stands, and the end sequence follows.
[[noreturn]] void end_on_break();

// Sends the current frame to the host (before every wait and at the end).
void refresh_screen();
// The restore at the end: key line off, the visible cursor at the cursor position in the
// shape found at start, the last frame drawn, the host given back.
void restore_console();

// What a person sees, for tests: the characters of row r (1-based), and one cell.
std::string screen_row(int row);
ScreenCell screen_cell(int row, int column);

}  // namespace brondex
