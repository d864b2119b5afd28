// The platform's whole program-level state in one struct: the directory indexes of the
// case-blind look-ups, the terminal guard's signal state, the job's files to remove at its
// end, the watch of a file completed in place, and the file host installed in place of the
// Linux file system (none in the product). It is static storage initialised at compile time, so a
// signal handler may read its part at any moment. Each module reaches its own part through its
// accessor (directory_indexes(), terminal_guard_state(), leftover_state()).
#pragma once

#include <atomic>

#include "platform/directory_index.h"
#include "platform/file_host.h"
#include "platform/lease_state.h"
#include "platform/leftovers.h"
#include "platform/terminal_guard.h"

namespace brondex {

struct PlatformState {
  DirectoryIndexes directories;
  TerminalGuardState guard;
  LeftoverState leftovers;
  FileWatchState watch;
  FileHost* file_host = nullptr;  // none: the Linux file system
  bool user_known = false;        // file_host_user() has asked the host installed
  uint32_t user = 0;
  // Whether the installed host's kernel reports failed writes from a sync of a file
  // system: -1 until asked. Copy threads ask too, so one answer is stored whole.
  std::atomic<int> sync_reports{-1};
};
PlatformState& platform_state();

}  // namespace brondex
