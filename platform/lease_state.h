// What a write lease on a file completed in place leaves for its signal's handler and for the
// openings that must not wait for the job's own lease (platform/file_watch.h).
#pragma once

#include <signal.h>

namespace brondex {

// The signal a broken lease sends: the last real-time one, taken out of the signals that
// end the program while a lease is held (its handler then only notes the break), and one of
// them again once the lease is given up.
int lease_break_signal();

// Part of the platform's state (platform/platform_state.h): what the handler writes.
struct FileWatchState {
  volatile sig_atomic_t broken = 0;  // another process opened or truncated the leased file
  int leased = -1;                   // the handle the lease is on, -1 for none
  struct sigaction ending {};        // the signal's action while no lease is held
};
FileWatchState& file_watch_state();

}  // namespace brondex
