#include "engine/parallel_pieces.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/copy_threads.h"
#include "services/errors.h"

namespace brondex {
namespace {

// BRONDEX_COPIES when it holds a count the job can run, else 0.
int copies_asked() {
  const char* text = std::getenv("BRONDEX_COPIES");
  if (text == nullptr) return 0;
  std::string_view asked(text);
  int copies = 0;
  auto [end, failed] = std::from_chars(asked.data(), asked.data() + asked.size(), copies);
  if (failed != std::errc{} || end != asked.data() + asked.size()) return 0;
  return copies >= 1 && copies <= kMostCopies ? copies : 0;
}

// How one step ended: its failure, if any, and the site that a failure which carries none
// (a lack of memory) was met at, which the main thread's end sequence reports.
struct Outcome {
  std::exception_ptr failure;
  ErrorSite left;
};

template <class Step>
Outcome outcome_of(Step step) {
  try {
    step();
  } catch (...) {
    return {std::current_exception(), end_state().site_left};
  }
  return {};
}

// The copy on a thread of its own, with its own sites.
void copy_on_thread(const PieceSteps& steps, int64_t number, int slot, Outcome& outcome) {
  ThreadSites sites;
  try {
    steps.copy(number, slot);
  } catch (...) {
    outcome = {std::current_exception(), sites.left};
  }
}

[[noreturn]] void raise_outcome(const Outcome& outcome) {
  end_state().site_left = outcome.left;
  std::rethrow_exception(outcome.failure);
}

// Whether a copy ran out of room: what it met depends on what the copies beside it took.
bool lack_of_room(const Outcome& outcome) {
  try {
    std::rethrow_exception(outcome.failure);
  } catch (const RunTimeError& error) {
    return error.number == static_cast<uint8_t>(Error::DiskFull);
  } catch (...) {
  }
  return false;
}

// One batch of pieces first .. first + slots - 1; 0, or the piece from which the job goes
// on one copy at a time.
int64_t run_batch(int64_t first, int slots, const PieceSteps& steps) {
  Outcome opening;
  int opened = 0;
  while (opened < slots && !opening.failure) {
    opening = outcome_of([&] { steps.open(first + opened, opened, false); });
    if (!opening.failure) ++opened;
  }
  std::vector<Outcome> copies(static_cast<std::size_t>(opened));
  std::vector<std::thread> threads(static_cast<std::size_t>(opened));
  std::vector<bool> on_main(static_cast<std::size_t>(opened), true);
  for (int slot = 1; slot < opened; ++slot) {
    const auto s = static_cast<std::size_t>(slot);
    on_main[s] = !start_copy_thread(threads[s], [&steps, &copies, first, slot, s] {
      copy_on_thread(steps, first + slot, slot, copies[s]);
    });
  }
  for (int slot = 0; slot < opened; ++slot) {
    const auto s = static_cast<std::size_t>(slot);
    if (on_main[s]) copies[s] = outcome_of([&] { steps.copy(first + slot, slot); });
  }
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  // In the order of the numbers: a piece copied takes its place; the first failure gives
  // up every piece above it and is the one raised.
  // The slot whose opening failed may hold part of what it opened.
  const int held = opening.failure ? opened + 1 : opened;
  for (int slot = 0; slot < opened; ++slot) {
    Outcome ended = copies[static_cast<std::size_t>(slot)];
    const bool again = ended.failure && opened > 1 && lack_of_room(ended);
    if (!ended.failure) ended = outcome_of([&] { steps.place(first + slot, slot); });
    if (ended.failure) {
      for (int above = slot + 1; above < held; ++above) steps.discard(above);
      if (!again) raise_outcome(ended);
      steps.discard(slot);
      return first + slot;
    }
  }
  if (opening.failure) {
    steps.discard(opened);
    raise_outcome(opening);
  }
  return 0;
}

}  // namespace

int copies_for(int64_t piece_size, int64_t count, uint64_t device, CopyRule rule) {
  int copies = copies_asked();
  if (copies == 0) {
    copies = 1;
    if (rule.usual > 1 && piece_size >= rule.smallest_piece && !device_is_rotational(device)) {
      copies = std::min(rule.usual, processor_count());
    }
  }
  return static_cast<int>(std::clamp<int64_t>(count, 1, copies));
}

void run_pieces(int64_t count, int copies, const PieceSteps& steps) {
  int64_t alone = 1;  // the first piece written alone; 0: none is
  if (copies > 1) {
    alone = 0;
    for (int64_t first = 1; alone == 0 && first <= count; first += copies) {
      alone =
          run_batch(first, static_cast<int>(std::min<int64_t>(copies, count - first + 1)), steps);
    }
    if (alone == 0) return;
  }
  for (int64_t number = alone; number <= count; ++number) {
    steps.open(number, 0, true);
    steps.copy(number, 0);
    steps.place(number, 0);
  }
}

}  // namespace brondex
