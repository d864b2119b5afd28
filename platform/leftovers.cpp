#include "platform/leftovers.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/terminal_guard.h"

namespace brondex {
namespace {

// Whether the slot's name still leads to its file; fstatat is async-signal-safe.
bool names_file(const Leftover& slot) {
  struct stat named {};
  if (fstatat(slot.folder, slot.name, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return static_cast<uint64_t>(named.st_dev) == slot.device &&
         static_cast<uint64_t>(named.st_ino) == slot.inode;
}

void set_default_action(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// Only async-signal-safe calls: fstatat, unlinkat, sigaction, raise. The signal stays blocked
// while this runs, so a signal raised again ends the program as the handler returns.
void on_ending_signal(int signal_number, siginfo_t* info, void* context) {
  int saved = errno;
  remove_leftovers();
  const struct sigaction& before = leftover_state().previous[signal_number];
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    before.sa_sigaction(signal_number, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN &&
             before.sa_handler != nullptr) {
    before.sa_handler(signal_number);
  } else {
    // Without the reset, the raised signal, pending until this handler returns, would enter it
    // again instead of ending the program.
    set_default_action(signal_number);
    raise(signal_number);
  }
  // An earlier handler may return and let the interrupted code go on, which must not see an errno
  // changed here.
  errno = saved;
}

void install(int signal_number) {
  if (signal_number <= 0 || signal_number >= NSIG) return;
  struct sigaction old {};
  if (sigaction(signal_number, nullptr, &old) != 0) return;
  if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_sigaction = on_ending_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  if (sigaction(signal_number, &action, &leftover_state().previous[signal_number]) == 0)
    leftover_state().installed[signal_number] = true;
}

void at_exit() {
  remove_leftovers();
}

void guard_leftovers() {
  LeftoverState& state = leftover_state();
  // A second install would save on_ending_signal as its own predecessor, and the handler would
  // then call itself without end.
  if (state.guarded) return;
  state.guarded = true;
  for (int s : terminal_ending_signals()) install(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) install(s);
  atexit(at_exit);
}

}  // namespace

int note_leftover(int folder, std::string_view name) {
  return note_leftover(folder, name, 0, 0);
}

int note_leftover(int folder, std::string_view name, uint64_t device, uint64_t inode) {
  if (name.empty() || name.size() >= kLeftoverNameCapacity) return -1;
  guard_leftovers();
  for (int i = 0; i < kLeftoverSlots; ++i) {
    Leftover& slot = leftover_state().slots[i];
    if (slot.used) continue;
    slot.folder = folder;
    slot.device = device;
    slot.inode = inode;
    std::memcpy(slot.name, name.data(), name.size());
    slot.name[name.size()] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the name is whole before it is used
    slot.used = 1;
    return i;
  }
  return -1;
}

void forget_leftover(int slot) {
  // The -1 of a refused note is ignored.
  if (slot >= 0 && slot < kLeftoverSlots) leftover_state().slots[slot].used = 0;
}

void remove_leftovers() {
  for (Leftover& slot : leftover_state().slots) {
    if (!slot.used) continue;
    if (slot.inode != 0 && !names_file(slot)) {
      slot.used = 0;
      continue;
    }
    unlinkat(slot.folder, slot.name, 0);
    slot.used = 0;
  }
}

}  // namespace brondex
