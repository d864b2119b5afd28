// How long the bytes a terminal sends are waited for before they are made into keys: a
// lone Esc acts after the escape delay, a sequence that has begun (Esc "[" or Esc "O" in
// the delay) is read to its end however slowly its bytes come, up to a bound from its
// first byte. Pure: the arrival time of every byte is given, so a test sets the clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terminal/console_host.h"

namespace brondex {

// How long after its first byte a begun sequence (or the answer to one of our questions)
// may still be completed.
constexpr long kSequenceWaitMs = 1500;

struct KeyStep {
  std::size_t used = 0;    // bytes taken (a key, or bytes that make none); 0: wait
  bool produced = false;   // the bytes taken make key
  PcKey key;               //
  long wait_until_ms = 0;  // with used 0: the time to decide again (unless more bytes come)
};

// Decides what the waiting bytes[0..length) make at time now_ms. arrived_ms[i] is when
// bytes[i] was read. A string the terminal sends (OSC, DCS, ...) is waited for like a
// sequence only when it began before question_until_ms (one of our questions may still be
// answered); otherwise an unfinished one is Alt and its introducer after the escape delay.
KeyStep next_key_step(const uint8_t* bytes, const long* arrived_ms, std::size_t length, long now_ms,
                      int escape_delay_ms, long question_until_ms);

}  // namespace brondex
