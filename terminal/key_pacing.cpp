#include "terminal/key_pacing.h"

#include <algorithm>

#include "terminal/key_decoder.h"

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

// Whether bytes, which start with Esc, can still be or grow into an answer to one of our
// questions: a cursor position report (Esc "[" digits ";" digits "R") or a DCS string
// (Esc "P" ... Esc "\\", which the decoder reads to its end).
bool may_be_answer(const uint8_t* bytes, std::size_t length) {
  if (length == 1 || bytes[1] == 'P') return true;
  if (bytes[1] != '[') return false;
  bool separated = false;
  for (std::size_t i = 2; i < length; ++i) {
    const uint8_t c = bytes[i];
    if (c >= '0' && c <= '9') continue;
    if (c == ';' && !separated && i > 2 && bytes[i - 1] != ';') {
      separated = true;
      continue;
    }
    return c == 'R' && separated && bytes[i - 1] != ';';
  }
  return true;
}

}  // namespace

KeyStep next_key_step(const uint8_t* bytes, const long* arrived_ms, std::size_t length, long now_ms,
                      int escape_delay_ms, long question_until_ms) {
  KeyStep step;
  if (length == 0) {
    step.wait_until_ms = -1;
    return step;
  }
  // While one of our questions may still be answered, an Esc and what follows it that can
  // still grow into the answer are the answer, however slowly its pieces come (a slow
  // terminal sends the Esc alone): they are waited for until the question's bound.
  const bool asked = bytes[0] == kEscByte && arrived_ms[0] < question_until_ms;
  const bool answer = asked && may_be_answer(bytes, length);
  // An Esc held so that turns out to be followed by no answer, and by a byte that came
  // after the escape delay: it was typed as Esc, alone.
  if (asked && !answer && arrived_ms[1] - arrived_ms[0] > escape_delay_ms) {
    step.used = decode_key(bytes, 1, false, step.key, step.produced);
    return step;
  }
  const Wait kind = answer && length > 1
                        ? Wait::Sequence
                        : wait_kind(bytes, arrived_ms, length, escape_delay_ms, question_until_ms);
  long deadline = kind == Wait::Sequence ? arrived_ms[0] + kSequenceWaitMs
                                         : arrived_ms[length - 1] + escape_delay_ms;
  if (answer) deadline = std::max(deadline, question_until_ms);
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
