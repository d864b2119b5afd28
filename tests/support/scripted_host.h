// A console host for tests: a screen of any size that only remembers the last frame, a
// keyboard fed from a script of keys (some of them late, as a slow typist's), and
// standard streams held in strings.
#pragma once

#include <cstddef>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/console/console.h"
#include "terminal/console_host.h"

namespace brondex::test {

// Thrown, with stop_when_idle set, by a wait for a key after the script has run out: the
// program is idle (a menu waiting for its next key).
struct ScriptIdle {};

// One request for a key: its timeout (0 only looks, -1 waits as long as it takes) and
// how many frames had been drawn before it.
struct KeyRequest {
  int timeout_ms = 0;
  int draws_before = 0;
};

// What the program showed while it waited for a late key or a byte of standard input:
// the console's own cursor and the frame the host was given just before the wait.
struct Wait {
  CursorPosition cursor;  // the console's cursor, where C + 1 would be the pending wrap
  CursorPosition frame_cursor;
  bool visible = false;
  CursorShape shape = CursorShape::Start;
  std::string row_text;  // the cursor's row as the frame showed it
};

class ScriptedHost : public ConsoleHost {
 public:
  explicit ScriptedHost(int rows = 25, int columns = 80) : rows_(rows), columns_(columns) {}

  // The script: keys and bytes of standard input, taken in order.
  void type(std::string_view characters);  // each byte an ordinary key (Enter is "\r")
  void press(uint8_t character, uint8_t scan) { keys_.push_back({character, scan}); }
  void press_key(PcKey key) { keys_.push_back(key); }
  void set_stdin(std::string bytes) {
    stdin_redirected_ = true;
    stdin_ = std::move(bytes);
  }
  void redirect_stdout() { stdout_redirected_ = true; }
  void set_start_cursor(int row, int column) {
    start_row_ = row;
    start_column_ = column;
  }
  // A late key is not there when the console only looks (a timeout of 0); it comes once
  // the console waits. Every key is late, or only those listed (counted from 0).
  bool keys_late = false;
  std::set<std::size_t> late_keys;
  // A wait after the script has run out throws ScriptIdle instead of failing the test.
  bool stop_when_idle = false;

  // What the program did.
  std::string stdout_bytes;
  int bells = 0;
  int draws = 0;
  int discards = 0;
  bool finished = false;
  bool gone = false;  // the keyboard is gone: no key comes, and no wait is refused
  ScreenFrame last_frame;
  std::vector<ScreenCell> last_cells;
  std::vector<KeyRequest> key_requests;  // every one, in order
  std::vector<Wait> waits;               // for a late key or a byte of standard input
  std::size_t keys_left() const { return keys_.size(); }

  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  void start_cursor(int& row, int& column) const override {
    row = start_row_;
    column = start_column_;
  }
  void draw(const ScreenFrame& frame) override;
  void bell() override { ++bells; }
  bool next_key(PcKey& key, int timeout_ms) override;
  bool keyboard_gone() const override { return gone; }
  void discard_keys() override { ++discards; }
  void pause_ms(int) override {}
  bool stdin_is_console() const override { return !stdin_redirected_; }
  bool stdout_is_console() const override { return !stdout_redirected_; }
  int read_stdin_byte() override;
  void write_stdout(std::string_view bytes) override { stdout_bytes.append(bytes); }
  void finish() override { finished = true; }

 private:
  int rows_;
  int columns_;
  int start_row_ = 1;
  int start_column_ = 1;
  std::deque<PcKey> keys_;
  bool stdin_redirected_ = false;
  bool stdout_redirected_ = false;
  std::string stdin_;
  std::size_t stdin_next_ = 0;
  std::size_t delivered_ = 0;  // keys handed out so far
  void remember_wait();
};

// Starts the console afresh on host, with the services' state of the last run cleared.
void start_scripted_console(ScriptedHost& host);

}  // namespace brondex::test
