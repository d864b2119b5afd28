#include "platform/key_pacing.h"

#include "platform/key_decoder.h"

namespace brondex {
namespace {

constexpr uint8_t kEscByte = 0x1B;

bool starts_string(uint8_t second) {
  return second == ']' || second == 'P' || second == '_' || second == '^' || second == 'X';
}

// How the waiting bytes are waited for.
enum class Wait {
  Key,       // the escape delay after the last byte, then every byte is decided
  Sequence,  // a begun sequence: up to its bound, then what came is dropped whole
  String,    // a string nobody asked for: the escape delay, then Alt and its introducer
};

Wait wait_kind(const uint8_t* bytes, const long* arrived_ms, std::size_t length,
               int escape_delay_ms, long question_until_ms) {
  // Esc Esc "[" ... is Alt with a sequence key (rxvt): the sequence starts at the second Esc
  const std::size_t lead = length > 2 && bytes[0] == kEscByte && bytes[1] == kEscByte ? 1 : 0;
  if (bytes[lead] != kEscByte || length < lead + 2) return Wait::Key;
  const uint8_t second = bytes[lead + 1];
  const bool begun = arrived_ms[lead + 1] - arrived_ms[lead] <= escape_delay_ms;
  if (begun && (second == '[' || second == 'O')) return Wait::Sequence;
  if (lead == 0 && starts_string(second))
    return begun && arrived_ms[0] < question_until_ms ? Wait::Sequence : Wait::String;
  return Wait::Key;
}

}  // namespace

KeyStep next_key_step(const uint8_t* bytes, const long* arrived_ms, std::size_t length, long now_ms,
                      int escape_delay_ms, long question_until_ms) {
  KeyStep step;
  if (length == 0) {
    step.wait_until_ms = -1;
    return step;
  }
  const Wait kind = wait_kind(bytes, arrived_ms, length, escape_delay_ms, question_until_ms);
  const long deadline = kind == Wait::Sequence ? arrived_ms[0] + kSequenceWaitMs
                                               : arrived_ms[length - 1] + escape_delay_ms;
  const bool more_may_come = now_ms < deadline;
  step.used =
      decode_key(bytes, length, more_may_come || kind != Wait::Key, step.key, step.produced);
  if (step.used > 0) return step;
  if (more_may_come) {
    step.wait_until_ms = deadline;
  } else if (kind == Wait::Sequence) {
    step.used = length;  // all of it is the unfinished sequence, and no key
  } else {
    step.used = decode_key(bytes, 2, false, step.key, step.produced);
  }
  return step;
}

}  // namespace brondex
