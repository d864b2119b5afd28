#include "platform/terminal_guard.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace brondex {
namespace {

// Signals whose default action ends the program: the terminal is given back, then the
// default action runs, so the program still ends with the signal's own status. The
// real-time signals (whose numbers are known only at run time) are added to these.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT,  SIGQUIT, SIGABRT, SIGSEGV,   SIGBUS,
                                  SIGFPE,  SIGILL, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                  SIGXCPU, SIGIO,  SIGPWR,  SIGSYS,  SIGTRAP, SIGSTKFLT};
// The ones a fault of the program's own raises: never blocked around a write.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};

void write_reset() {
  int i = terminal_guard_state().current;
  const char* p = terminal_guard_state().reset[i];
  std::size_t left = static_cast<std::size_t>(terminal_guard_state().reset_length[i]);
  while (left > 0) {
    ssize_t n = write(terminal_guard_state().fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Only async-signal-safe calls from here on: write, tcsetattr, sigaction, raise.
void give_back() {
  if (!terminal_guard_state().active) return;
  write_reset();
  tcsetattr(terminal_guard_state().fd, TCSANOW, &terminal_guard_state().original);
}

void set_default_action(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void on_ending_signal(int signal_number) {
  int saved = errno;
  give_back();
  terminal_guard_state().active = 0;
  set_default_action(signal_number);
  raise(signal_number);  // delivered with the default action as the handler returns
  errno = saved;
}

void on_stop(int) {
  int saved = errno;
  give_back();
  set_default_action(SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // the program stops here until it is continued
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
  if (terminal_guard_state().active) {
    tcsetattr(terminal_guard_state().fd, TCSANOW, &terminal_guard_state().raw);
    terminal_guard_state().redraw = 1;
  }
  errno = saved;
}

void on_continue(int) {
  int saved = errno;
  if (terminal_guard_state().active) {
    tcsetattr(terminal_guard_state().fd, TCSANOW, &terminal_guard_state().raw);
    terminal_guard_state().redraw = 1;
  }
  errno = saved;
}

void on_resize(int) {
  terminal_guard_state().redraw = 1;
}

// A signal that was ignored at start (nohup, a shell without job control) stays ignored.
void install(int signal_number, void (*handler)(int)) {
  if (signal_number <= 0 || signal_number >= NSIG) return;
  struct sigaction old {};
  if (sigaction(signal_number, nullptr, &old) != 0) return;
  if (old.sa_handler == SIG_IGN && signal_number != SIGCONT && signal_number != SIGWINCH) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(signal_number, &action, &terminal_guard_state().previous[signal_number]) == 0)
    terminal_guard_state().installed[signal_number] = true;
}

// A path that calls exit() without the host's finish still gives the terminal back.
void at_exit() {
  give_back();
  terminal_guard_state().active = 0;
}

}  // namespace

void guard_terminal(int fd, const termios& original, const termios& raw) {
  terminal_guard_state().fd = fd;
  terminal_guard_state().original = original;
  terminal_guard_state().raw = raw;
  terminal_guard_state().redraw = 0;
  for (int s : kEndingSignals) install(s, on_ending_signal);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) install(s, on_ending_signal);
  install(SIGTSTP, on_stop);
  install(SIGCONT, on_continue);
  install(SIGWINCH, on_resize);
  if (!terminal_guard_state().at_exit_registered)
    terminal_guard_state().at_exit_registered = atexit(at_exit) == 0;
  terminal_guard_state().active = 1;
}

void set_terminal_reset(std::string_view bytes) {
  int next = 1 - terminal_guard_state().current;
  std::size_t n = std::min(bytes.size(), kTerminalResetCapacity);
  std::memcpy(terminal_guard_state().reset[next], bytes.data(), n);
  terminal_guard_state().reset_length[next] = static_cast<sig_atomic_t>(n);
  terminal_guard_state().current = next;
}

bool take_redraw_request() {
  if (!terminal_guard_state().redraw) return false;
  terminal_guard_state().redraw = 0;
  return true;
}

std::span<const int> terminal_ending_signals() {
  return kEndingSignals;
}

void release_terminal_guard() {
  terminal_guard_state().active = 0;
  for (int s = 1; s < NSIG; ++s) {
    if (terminal_guard_state().installed[s])
      sigaction(s, &terminal_guard_state().previous[s], nullptr);
    terminal_guard_state().installed[s] = false;
  }
}

TerminalWriteSection::TerminalWriteSection() {
  sigset_t block;
  sigemptyset(&block);
  for (int s : kEndingSignals) sigaddset(&block, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&block, s);
  for (int s : kFaultSignals) sigdelset(&block, s);
  sigaddset(&block, SIGTSTP);
  sigprocmask(SIG_BLOCK, &block, &old_);
}

TerminalWriteSection::~TerminalWriteSection() {
  sigprocmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace brondex
