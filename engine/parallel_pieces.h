// The loop that writes a job's pieces, and how many it copies at once. One at a time,
// each piece is opened, copied and placed in turn. Several at once go in batches: each
// piece's files are opened on the main thread in the order of the numbers, copied on a
// thread of its own (the first on the main thread), and, once the batch's copies have all
// ended, given their places on the main thread in the order of the numbers. A failure lets
// no later piece start. The lowest-numbered failure is the one raised, after the pieces
// below it have their places and those above it are given up, so the files left are those
// one copy at a time would leave. A lack of room (Error::DiskFull) met while several copies
// ran depends on what the others took: there the job may go on one copy at a time from the
// lowest piece that failed, which then fails where one copy would, or not at all.
#pragma once

#include <cstdint>
#include <functional>

namespace brondex {

// The most copies a job runs at once, and what a job runs where the storage gains: a
// count, and the smallest pieces worth sharing out (a smaller piece costs too little).
// A split's pieces are files of their own, written side by side: 4 at once from pieces of
// 512 KiB (bench/README). A join's pieces all go into one file, one at a time.
inline constexpr int kMostCopies = 8;
struct CopyRule {
  int usual = 1;
  int64_t smallest_piece = 0;
};
inline constexpr CopyRule kSplitCopies{4, 512 << 10};

// How many pieces of piece_size bytes (count of them) a job writes at once into a folder
// on device: BRONDEX_COPIES from the environment when it holds a count from 1 to
// kMostCopies; else 1 for pieces under the rule's smallest, with one processor, or on a
// device that turns, and otherwise the rule's usual count or the processors there are, if
// fewer. Never more than count.
int copies_for(int64_t piece_size, int64_t count, uint64_t device, CopyRule rule);

// A job's steps for piece `number` in copy slot `slot` (0 to copies - 1): the copy runs
// on the slot's own thread, every other step on the main thread. A piece opened alone is
// written by itself in slot 0, opened, copied and placed in turn on the main thread, as a
// job of one copy at a time writes each piece; a failure there is raised as it comes.
// discard gives up what a slot holds (its files opened, perhaps copied, not placed) and
// raises nothing. A lack of room met by several copies lets the job go on alone from the
// lowest piece that failed.
struct PieceSteps {
  std::function<void(int64_t number, int slot, bool alone)> open;
  std::function<void(int64_t number, int slot)> copy;
  std::function<void(int64_t number, int slot)> place;
  std::function<void(int slot)> discard;
};

// Runs the steps for pieces 1 to count, copies at a time; with one copy, each piece alone.
// A copy thread that cannot be started leaves its piece to the main thread: fewer copies,
// never an error.
void run_pieces(int64_t count, int copies, const PieceSteps& steps);

}  // namespace brondex
