// The host behind the console: the display, the keyboard and the standard streams.
// This is the one seam where the host is swapped: the Linux terminal (or none) in the
// product, a scripted host in the tests. Everything above it is plain model code.
#pragma once

#include <cstdint>
#include <string_view>

namespace brondex {

// One character cell of the PC text screen: a code page 437 byte and its attribute.
struct ScreenCell {
  uint8_t character = 0x20;
  uint8_t attribute = 7;
  bool operator==(const ScreenCell&) const = default;
};

// A key as the PC keyboard service delivers it: the character (0, or 0xE0 with a
// non-zero scan code, for an extended key) and the scan code. Ctrl-Break is (0, 0).
struct PcKey {
  uint8_t character = 0;
  uint8_t scan = 0;
  // A character the code page lacks, or bytes that are no character (broken UTF-8): typed
  // as "?" and shown so, but never the "?" key, so no name or number takes it for one.
  bool stand_in = false;
};

enum class CursorShape : uint8_t { Start, Normal, Insert };

// What the display should show: the whole cell buffer and the visible cursor.
struct ScreenFrame {
  int rows = 25;
  int columns = 80;
  const ScreenCell* cells = nullptr;  // rows * columns cells, row after row
  int cursor_row = 1;                 // 1-based, always inside the screen
  int cursor_column = 1;
  bool cursor_visible = false;
  CursorShape cursor_shape = CursorShape::Start;
};

class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;

  // Display geometry, fixed for the run, and where the display's cursor stood at start.
  virtual int rows() const = 0;
  virtual int columns() const = 0;
  virtual void start_cursor(int& row, int& column) const = 0;

  // Bring the display in step with the frame (only what changed is sent).
  virtual void draw(const ScreenFrame& frame) = 0;
  virtual void bell() = 0;

  // Takes the next key; waits up to timeout_ms (-1: for ever, 0: not at all).
  // Returns false when no key came in time; with no keyboard at all no key ever comes.
  virtual bool next_key(PcKey& key, int timeout_ms) = 0;
  // Whether the keyboard is gone for good (the terminal hung up): no key will ever come.
  virtual bool keyboard_gone() const { return false; }
  // Throws away every key already typed.
  virtual void discard_keys() = 0;
  virtual void pause_ms(int milliseconds) = 0;

  // Standard input and output: whether each is the console, read one byte (-1 at the end,
  // kStandInByte for a character the code page lacks), write bytes unbuffered (failures are
  // ignored).
  virtual bool stdin_is_console() const = 0;
  virtual bool stdout_is_console() const = 0;
  virtual int read_stdin_byte() = 0;
  virtual void write_stdout(std::string_view bytes) = 0;

  // Gives the terminal back as it was at start (the screen keeps its content).
  virtual void finish() = 0;
};

// What read_stdin_byte gives for a character of a UTF-8 script that the code page lacks:
// no byte, so that it is told from a '?' the script holds.
inline constexpr int kStandInByte = 0x100;

}  // namespace brondex
