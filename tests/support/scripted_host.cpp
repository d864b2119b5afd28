/*
 * Plays both the user and the screen for the console: draw keeps a copy of the latest frame,
 * next_key hands out the scripted keys, and remember_wait records what was showing whenever the
 * program waits for a late key or reads standard input. The script must be filled before the
 * program asks for it.
 */
#include "tests/support/scripted_host.h"

#include <stdexcept>

#include "services/console/console.h"
#include "services/services_state.h"

namespace brondex::test {

void ScriptedHost::type(std::string_view characters) {
  for (char c : characters) keys_.push_back({static_cast<uint8_t>(c), 0});
}

void ScriptedHost::draw(const ScreenFrame& frame) {
  ++draws;
  last_frame = frame;
  last_cells.assign(frame.cells, frame.cells + frame.rows * frame.columns);
  // Set after assign, which may move the buffer, so that the frame does not point at the caller's
  // cells.
  last_frame.cells = last_cells.data();
}

// A script that has run out never delivers another key: a test that waits for one more
// key than it scripted fails instead of hanging.
bool ScriptedHost::next_key(PcKey& key, int timeout_ms) {
  key_requests.push_back({timeout_ms, draws});
  if (keys_.empty()) {
    if (stop_when_idle && timeout_ms != 0) throw ScriptIdle{};
    if (timeout_ms < 0 && !gone) throw std::runtime_error("the key script ran out");
    return false;
  }
  if (keys_late || late_keys.contains(delivered_)) {
    // The key stays queued and delivered_ unchanged, so it remains late until a call that waits.
    if (timeout_ms == 0) return false;
    remember_wait();
  }
  key = keys_.front();
  keys_.pop_front();
  ++delivered_;
  return true;
}

void ScriptedHost::remember_wait() {
  Wait wait;
  wait.cursor = cursor_position();
  wait.frame_cursor = {last_frame.cursor_row, last_frame.cursor_column};
  wait.visible = last_frame.cursor_visible;
  wait.shape = last_frame.cursor_shape;
  if (!last_cells.empty()) {
    // Rows count from 1: row 3 of 80 columns starts at cell 160.
    const auto start = last_cells.begin() + (last_frame.cursor_row - 1) * last_frame.columns;
    for (auto cell = start; cell != start + last_frame.columns; ++cell)
      wait.row_text.push_back(static_cast<char>(cell->character));
  }
  waits.push_back(wait);
}

int ScriptedHost::read_stdin_byte() {
  remember_wait();
  if (stdin_next_ >= stdin_.size()) return -1;
  // The cast keeps byte 0xFF at 255, distinct from the -1 for the end.
  return static_cast<uint8_t>(stdin_[stdin_next_++]);
}

void start_scripted_console(ScriptedHost& host) {
  reset_services_state();
  start_console(host);
}

}  // namespace brondex::test
