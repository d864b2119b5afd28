#include "tests/support/scripted_host.h"

#include <stdexcept>

#include "services/console.h"
#include "services/services_state.h"

namespace brondex::test {

void ScriptedHost::type(std::string_view characters) {
  for (char c : characters) keys_.push_back({static_cast<uint8_t>(c), 0});
}

void ScriptedHost::draw(const ScreenFrame& frame) {
  ++draws;
  last_frame = frame;
  last_cells.assign(frame.cells, frame.cells + frame.rows * frame.columns);
  last_frame.cells = last_cells.data();
}

// A script that has run out never delivers another key: a test that waits for one more
// key than it scripted fails instead of hanging.
bool ScriptedHost::next_key(PcKey& key, int timeout_ms) {
  if (keys_.empty()) {
    if (timeout_ms < 0 && !gone) throw std::runtime_error("the key script ran out");
    return false;
  }
  key = keys_.front();
  keys_.pop_front();
  return true;
}

int ScriptedHost::read_stdin_byte() {
  if (stdin_next_ >= stdin_.size()) return -1;
  return static_cast<uint8_t>(stdin_[stdin_next_++]);
}

void start_scripted_console(ScriptedHost& host) {
  reset_services_state();
  start_console(host);
}

}  // namespace brondex::test
