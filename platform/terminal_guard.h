// Gives the terminal back on every way out that bypasses the host's own finish: every
// signal whose default action ends the program (a fault, a kill, a timer, the real-time
// ones) writes a prepared reset string and restores the terminal settings before the
// signal's own action; a suspend gives the terminal back and retakes
// it on continue; a resize or a continue asks the host for a full redraw.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace brondex {

inline constexpr std::size_t kTerminalResetCapacity = 480;

// Everything a handler reads, prepared before any signal can come; part of the
// platform's state (platform/platform_state.h), which is static storage initialised at
// compile time. The reset string is kept twice, so one can be rewritten while a handler
// may read the other.
struct TerminalGuardState {
  int fd = -1;
  termios original{};
  termios raw{};
  char reset[2][kTerminalResetCapacity] = {};
  volatile sig_atomic_t reset_length[2] = {0, 0};
  volatile sig_atomic_t current = 0;
  volatile sig_atomic_t active = 0;
  volatile sig_atomic_t redraw = 0;
  struct sigaction previous[NSIG] = {};  // by signal number
  bool installed[NSIG] = {};
  bool at_exit_registered = false;
};
TerminalGuardState& terminal_guard_state();

// Takes over the signals for the terminal fd: original are its settings at start, raw
// the ones of the run (taken again after a suspend).
void guard_terminal(int fd, const termios& original, const termios& raw);
// The bytes written to the terminal before a signal ends or stops the program (at most
// 480 bytes; longer ones are cut).
void set_terminal_reset(std::string_view bytes);
// Whether a resize or a continue happened since the last call.
bool take_redraw_request();
// The signals whose default action ends the program, but the real-time ones (SIGRTMIN
// to SIGRTMAX), whose numbers are known only at run time.
std::span<const int> terminal_ending_signals();
// Puts every signal action back as it was; a signal then no longer touches the terminal.
void release_terminal_guard();

// Blocks the signals whose handlers write to the terminal for the life of the object, so
// that no reset string lands in the middle of a frame.
class TerminalWriteSection {
 public:
  TerminalWriteSection();
  ~TerminalWriteSection();
  TerminalWriteSection(const TerminalWriteSection&) = delete;
  TerminalWriteSection& operator=(const TerminalWriteSection&) = delete;

 private:
  sigset_t old_;
};

}  // namespace brondex
