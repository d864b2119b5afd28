// The pacing of terminal input: bytes delivered in chunks at chosen times on a clock the
// test sets, and the keys made of them with the time each is decided. A begun sequence is
// read to its end however slowly it comes, a lone Esc acts after the escape delay, and a
// string waits only while one of our questions may still be answered.
#include "terminal/key_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "terminal/key_decoder.h"

namespace brondex {
namespace {

constexpr int kDelayMs = 40;

struct Chunk {
  long at_ms;
  std::string bytes;
};

std::string describe(PcKey k, long at_ms) {
  char text[40];
  std::snprintf(text, sizeof text, "(%02X,%02X)@%ld ", k.character, k.scan, at_ms);
  return text;
}

// Delivers the chunks at their times and decides whenever the pacing asks to, or a chunk
// comes; gives every key made, with the time it was made.
std::string keys_made(const std::vector<Chunk>& chunks, long question_until_ms) {
  std::string input, out;
  std::vector<long> arrived;
  std::size_t next = 0;
  long now = 0;
  for (int steps = 0; steps < 1000; ++steps) {
    for (; next < chunks.size() && chunks[next].at_ms <= now; ++next) {
      input += chunks[next].bytes;
      arrived.resize(input.size(), chunks[next].at_ms);
    }
    if (input.empty()) {
      if (next == chunks.size()) return out;
      now = chunks[next].at_ms;
      continue;
    }
    KeyStep step = next_key_step(reinterpret_cast<const uint8_t*>(input.data()), arrived.data(),
                                 input.size(), now, kDelayMs, question_until_ms);
    if (step.used > 0) {
      if (step.produced) out += describe(step.key, now);
      input.erase(0, step.used);
      arrived.erase(arrived.begin(), arrived.begin() + static_cast<std::ptrdiff_t>(step.used));
      continue;
    }
    long until = step.wait_until_ms;
    if (next < chunks.size()) until = std::min(until, chunks[next].at_ms);
    if (until <= now) return out + "(no progress)";
    now = until;
  }
  return out + "(too many steps)";
}

// The key that bytes make decoded in one go, made at at_ms.
struct Made {
  std::string bytes;
  long at_ms;
};

std::string expected(const std::vector<Made>& made) {
  std::string out;
  for (const Made& m : made) {
    PcKey key;
    bool produced = false;
    decode_key(reinterpret_cast<const uint8_t*>(m.bytes.data()), m.bytes.size(), false, key,
               produced);
    out += describe(key, m.at_ms);
  }
  return out;
}

TEST(KeyPacing, SequencesAreReadToTheirEndHoweverTheirBytesArePaced) {
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
    long question_until_ms;
    std::vector<Made> made;
  } cases[] = {
      {"a lone Esc acts after the escape delay", {{0, "\x1B"}}, 0, {{"\x1B", kDelayMs}}},
      {"Esc and a key typed after the delay",
       {{0, "\x1B"}, {100, "[A"}},
       0,
       {{"\x1B", kDelayMs}, {"[", 100}, {"A", 100}}},
      {"Alt and a letter", {{0, "\x1Bx"}}, 0, {{"\x1Bx", 0}}},
      {"a cursor report cut after its row",
       {{0, "\x1B[5"}, {100, ";2R"}, {150, "1"}},
       0,
       {{"1", 150}}},
      {"a cursor report cut after Esc [",
       {{0, "\x1B["}, {100, "5;2R"}, {150, "1"}},
       0,
       {{"1", 150}}},
      {"a cursor report a byte at a time",
       {{0, "\x1B["}, {100, "5"}, {200, ";"}, {300, "2"}, {400, "R"}, {450, "2"}},
       0,
       {{"2", 450}}},
      {"an X10 mouse report cut after Esc [ M",
       {{0, "\x1B[M"}, {100, "1!!"}, {150, "2"}},
       0,
       {{"2", 150}}},
      {"an X10 mouse report a byte at a time",
       {{0, "\x1B[M"}, {100, "1"}, {200, "!"}, {300, "!"}, {400, "1"}},
       0,
       {{"1", 400}}},
      {"Up cut after Esc [", {{0, "\x1B["}, {100, "A"}}, 0, {{"\x1B[A", 100}}},
      {"F1 cut after Esc O", {{0, "\x1BO"}, {100, "P"}}, 0, {{"\x1BOP", 100}}},
      {"Alt and Up (rxvt) cut", {{0, "\x1B\x1B["}, {100, "A"}}, 0, {{"\x1B\x1B[A", 100}}},
      {"a mode report cut before its $",
       {{0, "\x1B[4;2"}, {100, "$y"}, {150, "y"}},
       0,
       {{"y", 150}}},
      {"an unfinished sequence is dropped whole at its bound",
       {{0, "\x1B[5;2"}, {1600, "1"}},
       0,
       {{"1", 1600}}},
      {"Esc [ and nothing more", {{0, "\x1B["}, {1600, "2"}}, 0, {{"2", 1600}}},
      {"a byte that cannot belong to a sequence ends it",
       {{0, "\x1B[5"}, {100, "\x01"}},
       0,
       {{"\x1B[5", 100}, {"\x01", 100}}},
      {"a colour answer cut while our question is open",
       {{0, "\x1B]11;rgb:0"}, {100, "000/0000/0000\x07"}, {150, "1"}},
       1000,
       {{"1", 150}}},
      {"a shape answer cut while our question is open",
       {{0, "\x1BP1$r"}, {100, "2 q\x1B\\"}},
       1000,
       {}},
      {"an unfinished string nobody asked for is Alt and its introducer",
       {{0, "\x1B]1"}, {200, "2"}},
       0,
       {{"\x1B]", kDelayMs}, {"1", kDelayMs}, {"2", 200}}},
      {"a string asked for too late is Alt and its introducer",
       {{1000, "\x1B]1"}},
       1000,
       {{"\x1B]", 1000 + kDelayMs}, {"1", 1000 + kDelayMs}}},
      {"a finished string nobody asked for is dropped",
       {{0,
         "\x1B]0;t\x07"
         "a"}},
       0,
       {{"a", 0}}},
      {"type-ahead", {{0, "1a"}}, 0, {{"1", 0}, {"a", 0}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keys_made(c.chunks, c.question_until_ms), expected(c.made)) << c.what;
}

// The start asks at 0 and may be answered until 1500; the menu is drawn at 200. A slow
// terminal answers from 170 to 300 ms late, in pieces: the Esc alone, then the rest.
TEST(KeyPacing, ALateAnswerInPiecesIsTheAnswerWhileTheQuestionIsOpen) {
  constexpr long kAsked = 1500;
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
    std::vector<Made> made;
  } cases[] = {
      {"the position: Esc, then the rest 60 ms later",
       {{170, "\x1B"}, {230, "[5;1R"}, {400, "2"}},
       {{"2", 400}}},
      {"the position a byte at a time",
       {{250, "\x1B"}, {310, "["}, {370, "5"}, {430, ";"}, {490, "1"}, {550, "R"}},
       {}},
      {"the shape and the position, each piece apart",
       {{170, "\x1B"}, {230, "P1$r2 q"}, {290, "\x1B\\"}, {300, "\x1B"}, {360, "[5;1R"}},
       {}},
      {"the shape refused, then the position",
       {{200, "\x1B"}, {260, "P0$r"}, {280, "\x1B\\\x1B"}, {340, "[5;1R"}},
       {}},
      {"a key after the answer", {{300, "\x1B"}, {360, "[5;1R1"}}, {{"1", 360}}},
      {"Up typed at once is a key at once", {{300, "\x1B[A"}}, {{"\x1B[A", 300}}},
      {"Alt and a letter typed at once", {{300, "\x1Bx"}}, {{"\x1Bx", 300}}},
      {"Esc typed alone, then a key that makes no answer",
       {{300, "\x1B"}, {400, "x"}},
       {{"\x1B", 400}, {"x", 400}}},
      {"Esc typed alone, then an arrow key",
       {{300, "\x1B"}, {400, "\x1B[A"}},
       {{"\x1B", 400}, {"\x1B[A", 400}}},
      {"Esc typed alone acts at the question's bound", {{300, "\x1B"}}, {{"\x1B", kAsked}}},
      {"an unfinished answer is dropped whole at the bound",
       {{300, "\x1B"}, {360, "[5;"}, {1900, "2"}},
       {{"2", 1900}}},
      {"after the bound Esc is Esc again", {{1600, "\x1B"}}, {{"\x1B", 1600 + kDelayMs}}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys_made(c.chunks, kAsked), expected(c.made)) << c.what;
}

}  // namespace
}  // namespace brondex
