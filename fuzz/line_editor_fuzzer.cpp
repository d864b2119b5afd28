// The line editor fed arbitrary keys on the console model of a 25 x 80 screen, the line
// starting at row 12, column 12 (or, when bit 3 of the first byte is set, in the pending
// wrap after column 80 of row 12), with the cells before it filled with a marked pattern.
// The first byte also picks the standard streams: bit 0 redirects standard input (the rest
// of the bytes are then its bytes, with a carriage return appended unless bit 2 is set),
// bit 1 redirects standard output. From the keyboard the rest are keys: 0xFF and two bytes is the
// key (character, scan code) as given (Ctrl-Break is 0xFF 0 0), 0xFE and a byte the
// extended key with that scan code, 0xFD a pause (the next key is late: it is not ready
// while the console only looks, and comes when it waits), any other byte the ordinary key
// of that character; Enter is appended. Each script is edited once as given and once
// typed slowly on the keyboard (every key late).
// Invariants:
// - the editor ends by handing back a line, by the break (ProgramEnd, with "*Break*"), or,
//   only with standard input redirected, by Error::InputPastEndOfFile; nothing else;
// - the line has at most 255 characters and no zero byte;
// - the pattern before the start cell is never written over; while the line is echoed,
//   the screen cursor stays on the line (0 to 255 cells from the start, never beyond
//   column 80) whenever a key is taken, and the visible cursor shows while one is waited
//   for (never when nothing is echoed);
// - after Enter the screen shows the line from the start cell, then blanks to the end of
//   the text window (with both streams redirected the text window is left as it was), the
//   cursor on one of the line's cells or the one after it, and a redirected standard
//   output holds exactly the line;
// - after the break the line's cells are followed directly by "*Break*" and blanks; after
//   the end of redirected input, the line's cells up to the cursor and blanks;
// - the cursor of every frame lies on the screen;
// - typed ahead in groups or one key at a time, from the keyboard or from standard input,
//   the keys make the same line (a LF of standard input that follows no CR typed as the
//   Enter it is), unless a bell rang (a key without an action, or a group refused whole at
//   the length limit).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "services/console/console.h"
#include "services/console/line_editor.h"
#include "services/errors.h"
#include "terminal/console_host.h"

namespace {

using brondex::ScreenCell;
using brondex::fuzz::require;

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kStartRow = 12;
constexpr int kStartColumn = 12;

// Where the editor is started: at row 12, column 12, or in the pending wrap after column 80
// of row 12, where the line's first cell is column 1 of row 13.
struct Start {
  brondex::CursorPosition cursor;
  brondex::CursorPosition cell;
};
constexpr Start kAtColumn12{{kStartRow, kStartColumn}, {kStartRow, kStartColumn}};
constexpr Start kInPendingWrap{{kStartRow, kColumns + 1}, {kStartRow + 1, 1}};
Start g_start = kAtColumn12;
constexpr int kLastWindowRow = kRows - 1;
constexpr ScreenCell kPattern{0xB1, 0x1F};
constexpr ScreenCell kBlank{0x20, 7};
constexpr std::string_view kBreak = "*Break*";

// The cell offset from the start cell: the line's characters lie at 0 to 254.
int offset_of(int row, int column) {
  return (row - g_start.cell.row) * kColumns + (column - g_start.cell.column);
}

struct Item {
  brondex::PcKey key;
  bool pause = false;
};

// The scan code only keeps a character 0 from reading as Ctrl-Break.
Item ordinary_key(uint8_t character) {
  return {{character, 0x01}};
}

class FuzzHost : public brondex::ConsoleHost {
 public:
  std::deque<Item> keys;
  std::string stdin_bytes;
  std::size_t stdin_next = 0;
  bool stdin_redirected = false;
  bool stdout_redirected = false;
  std::string stdout_bytes;
  bool echo = true;
  int bells = 0;

  int rows() const override { return kRows; }
  int columns() const override { return kColumns; }
  void start_cursor(int& row, int& column) const override {
    row = 1;
    column = 1;
  }
  void draw(const brondex::ScreenFrame& frame) override {
    require(frame.rows == kRows && frame.columns == kColumns);
    require(frame.cursor_row >= 1 && frame.cursor_row <= kRows);
    require(frame.cursor_column >= 1 && frame.cursor_column <= kColumns);
    last_visible_ = frame.cursor_visible;
  }
  void bell() override { ++bells; }
  // A key after a pause is late: it is not there while the console only looks, and comes
  // once it waits.
  bool next_key(brondex::PcKey& key, int timeout_ms) override {
    if (!keys.empty() && keys.front().pause) {
      if (timeout_ms == 0) return false;
      while (!keys.empty() && keys.front().pause) keys.pop_front();
    }
    if (keys.empty()) {
      require(timeout_ms == 0);  // the editor waits only for a key that is still to come
      return false;
    }
    check_cursor(timeout_ms != 0);
    key = keys.front().key;
    keys.pop_front();
    return true;
  }
  void discard_keys() override { keys.clear(); }
  void pause_ms(int) override {}
  bool stdin_is_console() const override { return !stdin_redirected; }
  bool stdout_is_console() const override { return !stdout_redirected; }
  int read_stdin_byte() override {
    check_cursor(true);
    if (stdin_next == stdin_bytes.size()) return -1;
    return static_cast<uint8_t>(stdin_bytes[stdin_next++]);
  }
  void write_stdout(std::string_view bytes) override { stdout_bytes.append(bytes); }
  void finish() override {}

 private:
  bool last_visible_ = false;

  // Whenever a key is taken the echoed line's cursor is on the line; while the editor
  // waits for it, it is shown (and never when nothing is echoed).
  void check_cursor(bool waiting) const {
    const brondex::CursorPosition at = brondex::cursor_position();
    if (!echo) {
      require(at.row == g_start.cursor.row && at.column == g_start.cursor.column);
      require(!last_visible_);
      return;
    }
    const int offset = offset_of(at.row, at.column);
    require(offset >= 0 && offset <= brondex::kMaxLineLength && at.column <= kColumns);
    if (waiting) require(last_visible_);
  }
};

// What the editor is given: keys, or the bytes of a redirected standard input.
struct Script {
  bool pending_wrap = false;
  bool stdin_redirected = false;
  bool stdout_redirected = false;
  std::deque<Item> keys;
  std::string stdin_bytes;
};

Script read_script(const uint8_t* data, std::size_t size) {
  Script script;
  script.stdin_redirected = (data[0] & 1) != 0;
  script.stdout_redirected = (data[0] & 2) != 0;
  script.pending_wrap = (data[0] & 8) != 0;
  if (script.stdin_redirected) {
    script.stdin_bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 4) == 0) script.stdin_bytes += '\r';
    return script;
  }
  for (std::size_t i = 1; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == 0xFF && i + 2 < size) {
      script.keys.push_back({{data[i + 1], data[i + 2]}});
      i += 2;
    } else if (b == 0xFE && i + 1 < size) {
      script.keys.push_back({{0, data[++i]}});
    } else if (b == 0xFD) {
      script.keys.push_back({{}, true});
    } else {
      script.keys.push_back(ordinary_key(b));
    }
  }
  script.keys.push_back({{0x0D, 0x1C}});
  return script;
}

// The same keys typed slowly on the keyboard, every one of them late; the bytes of a
// redirected standard input become the ordinary keys of their characters.
Script typed_slowly(const Script& script) {
  Script slow;
  slow.pending_wrap = script.pending_wrap;
  if (script.stdin_redirected) {
    // from standard input a LF that does not follow a CR is the Enter; at the keyboard
    // it would be Ctrl-J
    bool after_cr = false;
    for (char c : script.stdin_bytes) {
      const bool enter = c == '\n' && !after_cr;
      after_cr = c == '\r';
      slow.keys.push_back({{}, true});
      slow.keys.push_back(ordinary_key(static_cast<uint8_t>(enter ? '\r' : c)));
    }
    return slow;
  }
  for (const Item& item : script.keys) {
    if (item.pause) continue;
    slow.keys.push_back({{}, true});
    slow.keys.push_back(item);
  }
  return slow;
}

std::vector<ScreenCell> initial_screen() {
  std::vector<ScreenCell> cells(kRows * kColumns, kBlank);
  const auto before_start =
      static_cast<std::size_t>((g_start.cell.row - 1) * kColumns + (g_start.cell.column - 1));
  for (std::size_t i = 0; i < before_start; ++i) cells[i] = kPattern;
  return cells;
}

ScreenCell cell_at_offset(int offset) {
  const int linear = (g_start.cell.row - 1) * kColumns + (g_start.cell.column - 1) + offset;
  return brondex::screen_cell(linear / kColumns + 1, linear % kColumns + 1);
}

// From the start cell: the characters of text, then blanks to the end of the text window.
void check_screen_from_start(std::string_view text) {
  const int window_end = offset_of(kLastWindowRow, kColumns) + 1;
  for (int offset = 0; offset < window_end; ++offset) {
    const ScreenCell expected =
        static_cast<std::size_t>(offset) < text.size()
            ? ScreenCell{static_cast<uint8_t>(text[static_cast<std::size_t>(offset)]), 7}
            : kBlank;
    require(cell_at_offset(offset) == expected);
  }
}

void check_pattern_kept(const std::vector<ScreenCell>& initial) {
  const std::vector<ScreenCell>& cells = brondex::console().cells;
  for (std::size_t i = 0; i < initial.size(); ++i)
    if (initial[i] == kPattern) require(cells[i] == kPattern);
}

void check_line(const std::string& line, const FuzzHost& host,
                const std::vector<ScreenCell>& initial) {
  require(line.size() <= static_cast<std::size_t>(brondex::kMaxLineLength));
  require(line.find('\0') == std::string::npos);
  require(host.stdout_bytes == (host.stdout_redirected ? line : std::string()));
  const brondex::CursorPosition at = brondex::cursor_position();
  if (!host.echo) {
    // the text window as it was; row 25 may show the key line (Ctrl-T)
    const std::vector<ScreenCell>& cells = brondex::console().cells;
    require(std::equal(initial.begin(), initial.end() - kColumns, cells.begin()));
    require(at.row == g_start.cursor.row && at.column == g_start.cursor.column);
    return;
  }
  check_screen_from_start(line);
  const int offset = offset_of(at.row, at.column);
  require(offset >= 0 && static_cast<std::size_t>(offset) <= line.size() && at.column <= kColumns);
}

// The break shows "*Break*" straight after the line, the cursor after it.
void check_break(const FuzzHost& host) {
  require(brondex::end_state().error_state == 0x800D);
  if (host.stdout_redirected) {
    require(std::string_view(host.stdout_bytes).ends_with(kBreak));
    return;
  }
  const brondex::CursorPosition at = brondex::cursor_position();
  const int end = offset_of(at.row, at.column);
  const int line_length = end - static_cast<int>(kBreak.size());
  require(line_length >= 0 && line_length <= brondex::kMaxLineLength);
  std::string shown;
  for (int offset = 0; offset < end; ++offset)
    shown += static_cast<char>(cell_at_offset(offset).character);
  require(std::string_view(shown).ends_with(kBreak));
  check_screen_from_start(shown);
}

// The end of redirected input shows the line up to the cursor, and blanks after it.
void check_end_of_input() {
  const brondex::CursorPosition at = brondex::cursor_position();
  const int end = offset_of(at.row, at.column);
  require(end >= 0 && end <= brondex::kMaxLineLength);
  std::string shown;
  for (int offset = 0; offset < end; ++offset)
    shown += static_cast<char>(cell_at_offset(offset).character);
  check_screen_from_start(shown);
}

enum class Ending : uint8_t { Enter, Break, EndOfInput };

struct Outcome {
  Ending ending = Ending::Enter;
  std::string line;  // after Enter
  int bells = 0;
};

// One line edited from the script, with every check of a single run.
Outcome edit_one_line(const Script& script) {
  FuzzHost host;
  host.stdin_redirected = script.stdin_redirected;
  host.stdout_redirected = script.stdout_redirected;
  host.echo = !(host.stdin_redirected && host.stdout_redirected);
  host.keys = script.keys;
  host.stdin_bytes = script.stdin_bytes;

  g_start = script.pending_wrap ? kInPendingWrap : kAtColumn12;
  brondex::end_state() = {};
  brondex::start_console(host);
  const std::vector<ScreenCell> initial = initial_screen();
  brondex::console().cells = initial;
  brondex::set_cursor(kStartRow, kStartColumn);
  brondex::restore_cursor_position(g_start.cursor);
  Outcome outcome;
  try {
    outcome.line = brondex::edit_line();
    check_line(outcome.line, host, initial);
  } catch (const brondex::ProgramEnd&) {
    outcome.ending = Ending::Break;
    check_break(host);
  } catch (const brondex::RunTimeError& error) {
    outcome.ending = Ending::EndOfInput;
    require(error.number == 62 && host.stdin_redirected);
    if (!host.stdout_redirected) check_end_of_input();
  } catch (...) {
    require(false);
  }
  check_pattern_kept(initial);
  const brondex::CursorPosition at = brondex::cursor_position();
  require(at.row >= 1 && at.row <= kRows && at.column >= 1 && at.column <= kColumns + 1);
  outcome.bells = host.bells;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Script script = read_script(data, size);
  const Outcome outcome = edit_one_line(script);
  if (outcome.ending == Ending::EndOfInput) return 0;
  // Keys placed in groups or one at a time, from the keyboard or from standard input, make
  // the same line, as long as no bell told of a key without an action or a refused group.
  const Outcome slowly = edit_one_line(typed_slowly(script));
  if (outcome.bells == 0 && slowly.bells == 0)
    require(slowly.ending == outcome.ending && slowly.line == outcome.line);
  return 0;
}
