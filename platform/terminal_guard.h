// Gives the terminal back on every way out that bypasses the host's own finish: every
// signal whose default action ends the program (a fault, a kill, a timer, the real-time
// ones) writes a prepared reset string and restores the terminal settings before the
// signal's own action, and leaves the cursor at the start of a line for the shell; the
// ends asked for (SIGTERM, SIGINT, SIGQUIT) first wait for an answer of the terminal's
// that is still due and give the keys not taken back, as the normal end does. A suspend gives the
// terminal back and retakes it on continue; a resize or a continue asks the host for a full redraw.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace brondex {

inline constexpr std::size_t kTerminalResetCapacity = 480;
inline constexpr std::size_t kUnreadKeysCapacity = 1024;

// The system calls that give the terminal back, in one place so a test can answer them:
// the host's own unless a test replaced them (and put them back).
struct TerminalCalls {
  ssize_t (*write)(int fd, const void* bytes, size_t length) = ::write;
  int (*poll)(pollfd* fds, nfds_t count, int timeout_ms) = ::poll;
  int (*set_attributes)(int fd, int when, const termios* settings) = ::tcsetattr;
};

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
  volatile sig_atomic_t mid_line = 0;          // the cursor shown is not in column 1
  volatile sig_atomic_t question_pending = 0;  // a question to the terminal is unanswered
  // the monotonic clock's time up to which the answer is waited for; written before
  // question_pending is set
  long question_deadline_ms = 0;
  // The bytes the host has read from the terminal and not yet taken, kept twice as the
  // reset string is.
  char unread[2][kUnreadKeysCapacity] = {};
  volatile sig_atomic_t unread_length[2] = {0, 0};
  volatile sig_atomic_t unread_current = 0;
  struct sigaction previous[NSIG] = {};  // by signal number
  bool installed[NSIG] = {};
  bool at_exit_registered = false;
  TerminalCalls calls;
};
TerminalGuardState& terminal_guard_state();

// Writes every byte, async-signal-safe: a short count goes on with the rest, an
// interrupted write is made again, and a descriptor that takes nothing for now (EAGAIN,
// one that another program left non-blocking) is waited for. False when the bytes could
// not all be written (the terminal is gone, or fails).
bool write_whole(int fd, const char* bytes, std::size_t length);
// tcsetattr, made again when a signal interrupts it (a drain waits for the output).
bool set_terminal_settings(int fd, int when, const termios& settings);

// Takes over the signals for the terminal fd: original are its settings at start, raw
// the ones of the run (taken again after a suspend).
void guard_terminal(int fd, const termios& original, const termios& raw);
// The bytes written to the terminal before a signal ends or stops the program (at most
// 480 bytes; longer ones are cut).
void set_terminal_reset(std::string_view bytes);
// Whether the cursor the terminal shows stands after text on its row: an ending signal
// then puts a line break after the reset, so the shell's notice and prompt start on a
// line of their own.
void set_cursor_mid_line(bool mid_line);
// A question to the terminal (its cursor position) is unanswered until deadline_ms of
// the monotonic clock; until it is cleared, SIGTERM, SIGINT and SIGQUIT wait for the
// answer up to then and drop it, and the keys typed meanwhile go back to the terminal.
void set_question_pending(long deadline_ms);
void clear_question_pending();
// The bytes read from the terminal that the program has not taken yet (at most 1024 are
// kept): an asked end gives them back to the terminal before what is still waiting.
void set_unread_keys(std::string_view bytes);
// Whether keys pushed back to the terminal fd (TIOCSTI) reach it: the system may refuse
// them (dev.tty.legacy_tiocsti=0). Asked without pushing anything; async-signal-safe.
bool keys_can_go_back(int fd);
// Drops, in place, the bytes that settings (the terminal's own) would turn into a signal
// once pushed back: a Ctrl-C typed during a copy would interrupt whatever runs then.
// Returns the length kept; async-signal-safe.
std::size_t drop_signal_characters(char* bytes, std::size_t length, const termios& settings);
// Whether a resize or a continue happened since the last call.
bool take_redraw_request();
// The signals whose default action ends the program, but the real-time ones (SIGRTMIN
// to SIGRTMAX), whose numbers are known only at run time.
std::span<const int> terminal_ending_signals();
// Puts every signal action back as it was; a signal then no longer touches the terminal.
void release_terminal_guard();

// Holds back the signals that end the program (all but the program's own faults) for the
// life of the object: no reset string lands in the middle of a frame, and no end comes
// between the making of a file and its note in the table of files every end removes.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Holds back the program's fault signals too when another process sends one (kill -SEGV),
// beside EndingSignalsHeld, over the making of a file and its note in the table of files
// every end removes. A fault of the program's own still ends it at once: the kernel
// delivers such a fault however it is held.
class FaultsFromOutsideHeld {
 public:
  FaultsFromOutsideHeld();
  ~FaultsFromOutsideHeld();
  FaultsFromOutsideHeld(const FaultsFromOutsideHeld&) = delete;
  FaultsFromOutsideHeld& operator=(const FaultsFromOutsideHeld&) = delete;

 private:
  sigset_t old_;
};

}  // namespace brondex
