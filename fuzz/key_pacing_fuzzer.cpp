// The pacing of terminal input on arbitrary bytes arriving at arbitrary times. The input is
// pairs (gap, byte): each byte arrives gap * 8 ms after the one before it; the first
// byte's value also sets until when one of our questions may be answered.
// Invariants:
// - every step takes bytes (at most those waiting) or waits until a later time, never past
//   the bound of a begun sequence (its first byte and 1.5 s), the escape delay after the
//   last byte, or the question's bound when the first byte came before it, whichever is
//   latest;
// - once every byte has come and the time is past every bound, every byte is decided: the
//   run ends with nothing waiting, in at most one step per byte and one wait per chunk;
// - a key made from the stand-in is "?" with no scan code.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "terminal/key_pacing.h"

namespace {

using brondex::fuzz::require;

constexpr int kDelayMs = 40;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::vector<long> times;
  std::string bytes;
  long at = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    at += static_cast<long>(data[i]) * 8;
    times.push_back(at);
    bytes += static_cast<char>(data[i + 1]);
  }
  const long question_until = static_cast<long>(data[1]) * 10;
  std::string input;
  std::vector<long> arrived;
  std::size_t next = 0;
  long now = 0;
  std::size_t steps = 0;
  const std::size_t step_limit = 3 * bytes.size() + 3;
  for (;;) {
    require(++steps <= step_limit);
    for (; next < bytes.size() && times[next] <= now; ++next) {
      input += bytes[next];
      arrived.push_back(times[next]);
    }
    if (input.empty()) {
      if (next == bytes.size()) break;
      now = times[next];
      continue;
    }
    const brondex::KeyStep step =
        brondex::next_key_step(reinterpret_cast<const uint8_t*>(input.data()), arrived.data(),
                               input.size(), now, kDelayMs, question_until);
    require(step.used <= input.size());
    if (step.used > 0) {
      if (step.produced && step.key.stand_in)
        require(step.key.character == '?' && step.key.scan == 0);
      input.erase(0, step.used);
      arrived.erase(arrived.begin(), arrived.begin() + static_cast<std::ptrdiff_t>(step.used));
      continue;
    }
    const long bound =
        std::max({arrived.front() + brondex::kSequenceWaitMs, arrived.back() + kDelayMs,
                  arrived.front() < question_until ? question_until : 0L});
    require(step.wait_until_ms > now && step.wait_until_ms <= bound);
    now = next < bytes.size() ? std::min(step.wait_until_ms, times[next]) : step.wait_until_ms;
  }
  require(input.empty());
  return 0;
}
