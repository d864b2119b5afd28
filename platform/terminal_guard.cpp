#include "platform/terminal_guard.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "terminal/key_decoder.h"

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
// The ends a user or a program asks for, which wait for a late answer as the normal end
// does; a hang-up (nothing more comes) and the faults do not wait.
constexpr int kAskedEndSignals[] = {SIGTERM, SIGINT, SIGQUIT};
constexpr char kEsc = 0x1b;

// The terminal's default shape, which the reset gives back while the terminal has not
// said its own.
constexpr char kDefaultShape[] = "\x1b[0 q";
constexpr std::size_t kDefaultShapeLength = sizeof kDefaultShape - 1;

// The shape the terminal says it had, as the sequence that sets it again (length 0: it has
// not said).
struct ReportedShape {
  char bytes[8] = {};
  std::size_t length = 0;
};

// The reset, with the shape the terminal said it had, where it said so late, in place of
// its default.
void write_reset(const ReportedShape& shape) {
  const TerminalGuardState& g = terminal_guard_state();
  const int i = g.current;
  const char* reset = g.reset[i];
  const auto length = static_cast<std::size_t>(g.reset_length[i]);
  std::size_t at = length;
  for (std::size_t p = 0; shape.length > 0 && p + kDefaultShapeLength <= length; ++p) {
    if (std::memcmp(reset + p, kDefaultShape, kDefaultShapeLength) == 0) {
      at = p;
      break;
    }
  }
  if (at == length) {
    write_whole(g.fd, reset, length);
    return;
  }
  write_whole(g.fd, reset, at);
  write_whole(g.fd, shape.bytes, shape.length);
  write_whole(g.fd, reset + at + kDefaultShapeLength, length - at - kDefaultShapeLength);
}

// Only async-signal-safe calls from here on: write, poll, tcsetattr, sigaction, raise,
// read, clock_gettime, memcpy and the terminal's ioctl.
void give_back(bool line_break, const ReportedShape& shape = {}) {
  if (!terminal_guard_state().active) return;
  write_reset(shape);
  if (line_break && terminal_guard_state().mid_line)
    write_whole(terminal_guard_state().fd, "\r\n", 2);
  set_terminal_settings(terminal_guard_state().fd, TCSANOW, terminal_guard_state().original);
}

long monotonic_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The length of a cursor position report "ESC [ row ; column R" at bytes[at], or 0.
std::size_t cursor_report_at(const char* bytes, std::size_t length, std::size_t at) {
  std::size_t p = at;
  if (p + 1 >= length || bytes[p] != kEsc || bytes[p + 1] != '[') return 0;
  p += 2;
  for (char separator : {';', 'R'}) {
    const std::size_t digits = p;
    while (p < length && is_digit(bytes[p])) ++p;
    if (p == digits || p >= length || bytes[p] != separator) return 0;
    ++p;
  }
  return p - at;
}

// The length of a string the terminal sends, "ESC P ... ESC \" (the shape report or its
// refusal), at bytes[at], up to the end when it is cut off; or 0.
std::size_t device_string_at(const char* bytes, std::size_t length, std::size_t at) {
  if (at + 1 >= length || bytes[at] != kEsc || bytes[at + 1] != 'P') return 0;
  for (std::size_t p = at + 2; p + 1 < length; ++p)
    if (bytes[p] == kEsc && bytes[p + 1] == '\\') return p + 2 - at;
  return length - at;
}

// The shape the terminal answered in bytes (DECRQSS: "ESC P 1 $ r Ps SP q ESC \\"), if it
// did.
ReportedShape reported_shape(const char* bytes, std::size_t length) {
  constexpr char kStart[] = "\x1bP1$r";
  constexpr std::size_t kStartLength = sizeof kStart - 1;
  ReportedShape shape;
  for (std::size_t at = 0; at + kStartLength <= length; ++at) {
    if (std::memcmp(bytes + at, kStart, kStartLength) != 0) continue;
    std::size_t p = at + kStartLength;
    const std::size_t digits = p;
    while (p < length && p - digits < 2 && is_digit(bytes[p])) ++p;
    if (p == digits || p + 4 > length || bytes[p] != ' ' || bytes[p + 1] != 'q' ||
        bytes[p + 2] != kEsc || bytes[p + 3] != '\\')
      continue;
    shape.bytes[0] = kEsc;
    shape.bytes[1] = '[';
    std::memcpy(shape.bytes + 2, bytes + digits, p - digits);
    shape.length = 2 + (p - digits);
    shape.bytes[shape.length++] = ' ';
    shape.bytes[shape.length++] = 'q';
    return shape;
  }
  return shape;
}

bool holds_cursor_report(const char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (cursor_report_at(bytes, length, i) > 0) return true;
  return false;
}

// Keeps the user's keys of bytes, in order, and drops the terminal's answers and its
// other reports; returns how many are left.
std::size_t keep_keys(char* bytes, std::size_t length) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < length;) {
    std::size_t answer = cursor_report_at(bytes, length, i);
    if (answer == 0) answer = device_string_at(bytes, length, i);
    if (answer > 0) {
      i += answer;
    } else {
      bytes[kept++] = bytes[i++];
    }
  }
  kept = keep_typed_keys(bytes, kept);
  return drop_signal_characters(bytes, kept, terminal_guard_state().original);
}

// An asked end: the keys read and not taken, then everything the terminal has waiting
// (with the answer that is still due, waited for up to its deadline), are read; the
// answers are dropped, the terminal given back, and the keys go back to it in the order
// typed, under its own settings. With no key to give back and no answer due, nothing is
// read: what waits stays for the next program.
void give_back_keys_and_end() {
  TerminalGuardState& g = terminal_guard_state();
  char bytes[2 * kUnreadKeysCapacity];
  const int slot = g.unread_current;
  std::size_t length = static_cast<std::size_t>(g.unread_length[slot]);
  std::memcpy(bytes, g.unread[slot], length);
  bool answered = !g.question_pending;
  // What waits is read, to drop the reports among it, only where the keys can go back.
  if (answered && length == 0 && !keys_can_go_back(g.fd)) return give_back(true);
  while (length < sizeof bytes) {
    if (!answered) answered = holds_cursor_report(bytes, length);
    const long left = answered ? 0 : g.question_deadline_ms - monotonic_ms();
    pollfd p{g.fd, POLLIN, 0};
    const int ready = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) break;
    const ssize_t n = read(g.fd, bytes + length, sizeof bytes - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  g.question_pending = 0;
  const ReportedShape shape = reported_shape(bytes, length);
  length = keep_keys(bytes, length);
  give_back(true, shape);
  for (std::size_t i = 0; i < length; ++i) ioctl(g.fd, TIOCSTI, &bytes[i]);
}

bool waits_for_answer(int signal_number) {
  for (int s : kAskedEndSignals)
    if (s == signal_number) return true;
  return false;
}

void set_default_action(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

void on_ending_signal(int signal_number) {
  int saved = errno;
  if (terminal_guard_state().active && waits_for_answer(signal_number)) {
    give_back_keys_and_end();
  } else {
    give_back(true);
  }
  terminal_guard_state().active = 0;
  set_default_action(signal_number);
  raise(signal_number);  // delivered with the default action as the handler returns
  errno = saved;
}

void on_stop(int) {
  int saved = errno;
  give_back(false);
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
    set_terminal_settings(terminal_guard_state().fd, TCSANOW, terminal_guard_state().raw);
    terminal_guard_state().redraw = 1;
  }
  errno = saved;
}

void on_continue(int) {
  int saved = errno;
  if (terminal_guard_state().active) {
    set_terminal_settings(terminal_guard_state().fd, TCSANOW, terminal_guard_state().raw);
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
  give_back(false);
  terminal_guard_state().active = 0;
}

}  // namespace

bool keys_can_go_back(int fd) {
  int saved = errno;
  // The system says whether it refuses before it reads the byte, so a byte it cannot read
  // is refused for that alone (EFAULT) where pushing back is allowed.
  const bool allowed = ioctl(fd, TIOCSTI, nullptr) != 0 && errno == EFAULT;
  errno = saved;
  return allowed;
}

std::size_t drop_signal_characters(char* bytes, std::size_t length, const termios& settings) {
  if ((settings.c_lflag & ISIG) == 0) return length;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<cc_t>(bytes[i]);
    const bool signals =
        c != _POSIX_VDISABLE &&
        (c == settings.c_cc[VINTR] || c == settings.c_cc[VQUIT] || c == settings.c_cc[VSUSP]);
    if (!signals) bytes[kept++] = bytes[i];
  }
  return kept;
}

bool write_whole(int fd, const char* bytes, std::size_t length) {
  const TerminalCalls& calls = terminal_guard_state().calls;
  int saved = errno;
  bool whole = true;
  while (length > 0) {
    ssize_t n = calls.write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd, POLLOUT, 0};
      int ready = calls.poll(&writable, 1, -1);
      if (ready > 0 && (writable.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
      if (ready < 0 && errno == EINTR) continue;
    }
    whole = false;  // an error, or a write that takes nothing and says no more
    break;
  }
  errno = saved;
  return whole;
}

bool set_terminal_settings(int fd, int when, const termios& settings) {
  int saved = errno;
  int result = 0;
  do {
    result = terminal_guard_state().calls.set_attributes(fd, when, &settings);
  } while (result != 0 && errno == EINTR);
  errno = saved;
  return result == 0;
}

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

void set_cursor_mid_line(bool mid_line) {
  terminal_guard_state().mid_line = mid_line ? 1 : 0;
}

void set_question_pending(long deadline_ms) {
  terminal_guard_state().question_deadline_ms = deadline_ms;
  terminal_guard_state().question_pending = 1;
}

void clear_question_pending() {
  terminal_guard_state().question_pending = 0;
}

void set_unread_keys(std::string_view bytes) {
  TerminalGuardState& g = terminal_guard_state();
  const int next = 1 - g.unread_current;
  const std::size_t n = std::min(bytes.size(), kUnreadKeysCapacity);
  std::memcpy(g.unread[next], bytes.data(), n);
  g.unread_length[next] = static_cast<sig_atomic_t>(n);
  g.unread_current = next;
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

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t block;
  sigemptyset(&block);
  for (int s : kEndingSignals) sigaddset(&block, s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&block, s);
  for (int s : kFaultSignals) sigdelset(&block, s);
  sigaddset(&block, SIGTSTP);
  sigprocmask(SIG_BLOCK, &block, &old_);
}

EndingSignalsHeld::~EndingSignalsHeld() {
  sigprocmask(SIG_SETMASK, &old_, nullptr);
}

FaultsFromOutsideHeld::FaultsFromOutsideHeld() {
  sigset_t faults;
  sigemptyset(&faults);
  for (int s : kFaultSignals) sigaddset(&faults, s);
  pthread_sigmask(SIG_BLOCK, &faults, &old_);
}

FaultsFromOutsideHeld::~FaultsFromOutsideHeld() {
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace brondex
