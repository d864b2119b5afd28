// The files a job makes that must not outlive it (a piece or manifest being written under
// a temporary name, the lock of a set of pieces): a fixed table of (folder handle, name),
// filled before each file is made, that every end of the program empties by removing what
// it names, signal handlers included (removing a name is safe in a handler). The handlers
// are installed with the first entry, in front of whatever handled the signal before,
// which still runs after them; a signal ignored at start stays ignored.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string_view>

namespace brondex {

inline constexpr int kLeftoverSlots = 16;  // a job's lock and the pieces copied at once
inline constexpr int kLeftoverNameCapacity = 256;

// Part of the platform's state (platform/platform_state.h): static storage that a handler
// may read at any moment. A slot's name is written before the slot is marked used.
struct Leftover {
  volatile sig_atomic_t used = 0;
  int folder = -1;
  char name[kLeftoverNameCapacity] = {};
  // For a file under a name others may use too (inode not 0): removed only while the name
  // still leads to this file.
  uint64_t device = 0;
  uint64_t inode = 0;
};
struct LeftoverState {
  Leftover slots[kLeftoverSlots] = {};
  struct sigaction previous[NSIG] = {};  // by signal number, the action ours runs before
  bool installed[NSIG] = {};
  bool guarded = false;
};
LeftoverState& leftover_state();

// Notes name of folder (a held folder's handle) as a file to remove at any end; the slot,
// or -1 when the table is full or the name too long (the caller makes no such file).
int note_leftover(int folder, std::string_view name);
// The same for a file under a name that others may put a file of theirs under: removed
// only while the name leads to the file (device, inode).
int note_leftover(int folder, std::string_view name, uint64_t device, uint64_t inode);
// The file is no longer the job's to remove (it took its place, or was never made).
void forget_leftover(int slot);
// Removes every noted file and forgets it; async-signal-safe.
void remove_leftovers();

}  // namespace brondex
