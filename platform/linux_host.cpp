#include "platform/linux_host.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/locale_charset.h"
#include "platform/terminal_guard.h"
#include "platform/terminfo_database.h"
#include "terminal/key_decoder.h"
#include "terminal/key_pacing.h"
#include "terminal/locale_text.h"
#include "terminal/terminal_entry.h"
#include "terminal/tty_render.h"

namespace brondex {
namespace {

constexpr int kDefaultRows = 25;
constexpr int kDefaultColumns = 80;
// How long the terminal may take to say where its cursor stands (and, before that, what
// its cursor shape is).
constexpr int kCursorReportWaitMs = 200;
// How long after its question a late answer is still waited for at the end, so that it
// never reaches the program that reads the terminal next.
constexpr int kLateReplyWaitMs = 1500;
// How long after an Esc the rest of a key's sequence may still come (ESCDELAY overrides).
constexpr int kDefaultEscapeDelayMs = 40;
// With no keyboard, a wait "for ever" pauses this long and reports no key.
constexpr int kNoKeyboardPauseMs = 100;
// A time after every deadline: what waits for more bytes is decided at once.
constexpr long kForever = 1L << 62;

long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

void sleep_ms(int milliseconds) {
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void write_all(int fd, std::string_view bytes) {
  write_whole(fd, bytes.data(), bytes.size());
}

int escape_delay_ms() {
  const char* text = std::getenv("ESCDELAY");
  if (text == nullptr || *text == '\0') return kDefaultEscapeDelayMs;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1) return kDefaultEscapeDelayMs;
  return static_cast<int>(std::min(value, 1000L));
}

// Raw input for the run: every key reaches the program (Ctrl-C, Ctrl-Z, Ctrl-S, Ctrl-backslash
// included), Enter as CR, nothing echoed; reads never block (poll() does the waiting).
// Output processing is left as it was.
termios raw_settings(const termios& original) {
  termios raw = original;
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK |
                                        BRKINT | PARMRK);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// Whether fd is the terminal the screen is drawn on (the controlling terminal of this
// session); another terminal is treated like any redirection, since keys are not read
// from it.
bool is_our_terminal(int fd, int tty) {
  if (tty < 0 || !isatty(fd)) return false;
  pid_t session = tcgetsid(fd);
  return session != -1 && session == getsid(0);
}

// Finds the terminal's cursor position report "ESC [ row ; column R" in bytes.
bool find_cursor_report(const std::string& bytes, std::size_t& start, std::size_t& length, int& row,
                        int& column) {
  for (std::size_t i = bytes.find('\x1b'); i != std::string::npos; i = bytes.find('\x1b', i + 1)) {
    std::size_t p = i + 1;
    if (p >= bytes.size() || bytes[p] != '[') continue;
    int numbers[2] = {0, 0};
    bool ok = true;
    for (int k = 0; k < 2 && ok; ++k) {
      std::size_t digits = ++p;
      while (p < bytes.size() && bytes[p] >= '0' && bytes[p] <= '9' && p - digits < 5)
        numbers[k] = numbers[k] * 10 + (bytes[p++] - '0');
      ok = p > digits && p < bytes.size() && bytes[p] == (k == 0 ? ';' : 'R');
    }
    if (!ok) continue;
    start = i;
    length = p + 1 - i;
    row = numbers[0];
    column = numbers[1];
    return true;
  }
  return false;
}

// Finds a complete DECRQSS answer for the cursor shape, "ESC P 1 $ r Ps SP q ESC \", and
// gives the sequence that sets that shape again; false when there is none.
bool find_shape_report(const std::string& bytes, std::string& shape) {
  const std::string_view kStart = "\x1bP1$r";
  const std::string_view kEnd = " q\x1b\\";
  std::size_t start = bytes.find(kStart);
  if (start == std::string::npos) return false;
  std::size_t end = bytes.find(kEnd, start);
  if (end == std::string::npos) return false;
  std::string number = bytes.substr(start + kStart.size(), end - start - kStart.size());
  if (number.empty() || number.size() > 2 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return false;
  shape = "\x1b[" + number + " q";
  return true;
}

// Removes every answer to a question of ours from bytes: cursor position reports and
// DCS strings (the shape report, or the refusal "ESC P 0 $ r ESC \").
void remove_replies(std::string& bytes) {
  std::size_t start = 0, length = 0;
  int row = 0, column = 0;
  while (find_cursor_report(bytes, start, length, row, column)) bytes.erase(start, length);
  for (std::size_t at = bytes.find("\x1bP"); at != std::string::npos; at = bytes.find("\x1bP")) {
    std::size_t end = bytes.find("\x1b\\", at + 2);
    bytes.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
  }
}

class LinuxHost final : public ConsoleHost {
 public:
  LinuxHost();
  ~LinuxHost() override { finish(); }
  LinuxHost(const LinuxHost&) = delete;
  LinuxHost& operator=(const LinuxHost&) = delete;

  int rows() const override { return rows_; }
  int columns() const override { return columns_; }
  void start_cursor(int& row, int& column) const override {
    row = start_row_;
    column = start_column_;
  }
  void draw(const ScreenFrame& frame) override;
  void bell() override;
  bool next_key(PcKey& key, int timeout_ms) override;
  void discard_keys() override;
  void pause_ms(int milliseconds) override;
  bool stdin_is_console() const override { return stdin_console_; }
  bool stdout_is_console() const override { return stdout_console_; }
  int read_stdin_byte() override;
  void write_stdout(std::string_view bytes) override;
  bool keyboard_gone() const override { return keyboard_gone_; }
  void finish() override;
  const std::string& refusal() const { return refusal_; }

 private:
  bool keyboard() const { return tty_ >= 0 && !finished_ && !keyboard_gone_; }
  void take_terminal();
  void ask_cursor_position();
  void read_available();
  void take_typed_ahead(std::size_t from);
  // Tells the terminal guard what was read and is not taken yet, for an asked end.
  void input_changed() const { set_unread_keys(input_); }
  void wait_for_input(int timeout_ms);
  void drop_late_cursor_report();
  std::string keys_to_give_back();
  int read_raw_stdin_byte();
  void send(const ScreenFrame& frame);
  void repaint_if_asked();
  void erase_input(std::size_t start, std::size_t length);

  int tty_ = -1;
  termios original_{};
  int rows_ = kDefaultRows;
  int columns_ = kDefaultColumns;
  int start_row_ = 1;
  int start_column_ = 1;
  bool stdin_console_ = false;
  bool stdout_console_ = false;
  bool finished_ = false;
  bool keyboard_gone_ = false;
  bool cursor_report_pending_ = false;
  bool shape_report_pending_ = false;  // asked, and the terminal may still answer
  long asked_ms_ = 0;                  // when the cursor position was asked
  bool readable_ = false;  // poll said there is input: a read of 0 bytes is then a hang-up
  int escape_delay_ms_ = kDefaultEscapeDelayMs;
  int limit_rows_ = kDefaultRows;  // the terminal's present size, which only drawing follows
  int limit_columns_ = kDefaultColumns;
  TtyStyle style_;
  TtyShown shown_;
  ScreenFrame last_frame_;
  std::vector<ScreenCell> last_cells_;
  std::string input_;           // bytes from the terminal not yet made into keys
  std::vector<long> input_ms_;  // when each of them was read
  // Bytes that were waiting when the terminal was taken, still to be read: the terminal's
  // own settings translated them (with icrnl, Enter came as a line feed).
  int typed_ahead_ = 0;
  bool typed_ahead_icrnl_ = false;
  bool utf8_ = false;          // the locale's character set is UTF-8
  std::string stdin_pending_;  // bytes of a UTF-8 character of standard input not yet complete
  bool stdin_ended_ = false;
  std::string refusal_;  // why the program cannot run on this terminal; empty when it can
  std::string output_;
};

LinuxHost::LinuxHost() {
  signal(SIGPIPE, SIG_IGN);
  // A write past the file size limit is then the short write it is ("Disk full"), not
  // the end of the program with the terminal left raw.
  signal(SIGXFSZ, SIG_IGN);
  utf8_ = locale_is_utf8();
  tty_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty_ >= 0 && tcgetattr(tty_, &original_) != 0) {
    close(tty_);
    tty_ = -1;
  }
  stdin_console_ = is_our_terminal(0, tty_);
  stdout_console_ = is_our_terminal(1, tty_);
  // A script whose keys and output are both redirected never touches the terminal (no
  // setting, no question, no drawing), so it runs the same in the background.
  if (tty_ >= 0 && !stdin_console_ && !stdout_console_) {
    close(tty_);
    tty_ = -1;
  }
  if (tty_ < 0) return;  // no terminal: a 25 x 80 screen in memory and no keyboard
  const char* term = std::getenv("TERM");
  winsize size{};
  if (ioctl(tty_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = std::min(static_cast<int>(size.ws_row), 255);
    columns_ = std::min(static_cast<int>(size.ws_col), 255);
  }
  // Told before anything on the terminal changes, which is then left as it was.
  refusal_ = start_refusal(rows_, columns_, terminal_places_cursor(term != nullptr ? term : ""),
                           term != nullptr ? term : "");
  if (!refusal_.empty()) {
    close(tty_);
    tty_ = -1;
    return;
  }
  limit_rows_ = rows_;
  limit_columns_ = columns_;
  style_.utf8 = utf8_;
  style_.linux_console = term != nullptr && std::strncmp(term, "linux", 5) == 0;
  escape_delay_ms_ = escape_delay_ms();
  take_terminal();
  ask_cursor_position();
}

void LinuxHost::take_terminal() {
  termios raw = raw_settings(original_);
  set_terminal_reset(terminal_reset_bytes(shown_, style_));
  guard_terminal(tty_, original_, raw);
  // In the background this stops the program (SIGTTOU) until it is brought to the
  // foreground, as every program that takes the terminal stops.
  set_terminal_settings(tty_, TCSADRAIN, raw);
  int waiting = 0;
  if (ioctl(tty_, FIONREAD, &waiting) == 0 && waiting > 0) typed_ahead_ = waiting;
  typed_ahead_icrnl_ = (original_.c_iflag & ICRNL) != 0;
}

// Keys typed before the terminal was taken went through its own settings: with icrnl an
// Enter became a line feed, which is turned back into the Enter it was.
void LinuxHost::take_typed_ahead(std::size_t from) {
  for (std::size_t i = from; i < input_.size() && typed_ahead_ > 0; ++i, --typed_ahead_)
    if (typed_ahead_icrnl_ && input_[i] == '\n') input_[i] = '\r';
}

// Keys typed before the answer stay queued, in order; a late answer is dropped later.
void LinuxHost::ask_cursor_position() {
  // The Linux console has no DECRQSS: it would print the question. With standard input
  // redirected the shape is never changed, so there is no need to know it.
  if (!style_.linux_console && stdin_console_) {
    write_all(tty_, "\x1bP$q q\x1b\\");
    shape_report_pending_ = true;
  }
  write_all(tty_, "\x1b[6n");
  asked_ms_ = now_ms();
  long deadline = asked_ms_ + kCursorReportWaitMs;
  cursor_report_pending_ = true;
  set_question_pending(asked_ms_ + kLateReplyWaitMs);
  for (long left = kCursorReportWaitMs; left > 0; left = deadline - now_ms()) {
    wait_for_input(static_cast<int>(left));
    read_available();
    std::size_t start = 0, length = 0;
    int row = 0, column = 0;
    if (find_cursor_report(input_, start, length, row, column)) {
      erase_input(start, length);
      start_row_ = std::clamp(row, 1, rows_);
      start_column_ = std::clamp(column, 1, columns_);
      cursor_report_pending_ = false;
      clear_question_pending();
      // A terminal answers in order: a shape report, if it gives one, came first.
      std::string shape;
      if (find_shape_report(input_.substr(0, start), shape)) style_.start_shape = shape;
      shape_report_pending_ = false;
      std::string before = input_.substr(0, start);
      remove_replies(before);
      // as many times go as replies went (the earliest ones): the keys left before the
      // answer were all read before it either way
      input_ms_.erase(input_ms_.begin(),
                      input_ms_.begin() + static_cast<std::ptrdiff_t>(start - before.size()));
      input_ = before + input_.substr(start);
      input_changed();
      return;
    }
    if (keyboard_gone_) return;
  }
}

void LinuxHost::read_available() {
  if (tty_ < 0) return;
  char buffer[1024];
  for (;;) {
    ssize_t n = read(tty_, buffer, sizeof buffer);
    if (n > 0) {
      input_.append(buffer, static_cast<std::size_t>(n));
      input_ms_.resize(input_.size(), now_ms());
      take_typed_ahead(input_.size() - static_cast<std::size_t>(n));
      input_changed();
      readable_ = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EIO after a hang-up; or nothing to read although poll said there is: the other end
    // of the terminal is gone
    if ((n < 0 && errno != EAGAIN) || (n == 0 && readable_)) keyboard_gone_ = true;
    readable_ = false;
    return;
  }
}

void LinuxHost::wait_for_input(int timeout_ms) {
  pollfd p{tty_, POLLIN, 0};
  int ready = poll(&p, 1, timeout_ms);
  if (ready <= 0) return;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) keyboard_gone_ = true;  // no key will come
  readable_ = (p.revents & POLLIN) != 0;
}

// Late answers: the shape report still counts (it is what the end gives back); the cursor
// position is of no use by now and is only dropped.
void LinuxHost::drop_late_cursor_report() {
  std::string shape;
  if (shape_report_pending_ && find_shape_report(input_, shape)) {
    style_.start_shape = shape;
    shape_report_pending_ = false;
    set_terminal_reset(terminal_reset_bytes(shown_, style_));
  }
  if (!cursor_report_pending_) return;
  std::size_t start = 0, length = 0;
  int row = 0, column = 0;
  if (!find_cursor_report(input_, start, length, row, column)) return;
  erase_input(start, length);
  cursor_report_pending_ = false;
  clear_question_pending();
  shape_report_pending_ = false;  // answers come in order: none comes after this one
}

bool LinuxHost::next_key(PcKey& key, int timeout_ms) {
  long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    if (!keyboard() && (tty_ < 0 || finished_ || input_.empty())) {
      if (keyboard_gone_) return false;  // at once: nothing is left to wait for
      sleep_ms(timeout_ms < 0 ? kNoKeyboardPauseMs : std::max(0, timeout_ms));
      return false;
    }
    repaint_if_asked();
    read_available();
    drop_late_cursor_report();
    long now = now_ms();
    long wait = deadline < 0 ? -1 : std::max(0L, deadline - now);
    if (!input_.empty()) {
      // an answer to our question may still come until a bound after it was asked; from a
      // terminal that is gone nothing comes, so every byte is decided at once
      const long question_until =
          cursor_report_pending_ || shape_report_pending_ ? asked_ms_ + kLateReplyWaitMs : 0;
      KeyStep step = next_key_step(reinterpret_cast<const uint8_t*>(input_.data()),
                                   input_ms_.data(), input_.size(), keyboard_gone_ ? kForever : now,
                                   escape_delay_ms_, question_until);
      if (step.used > 0) {
        erase_input(0, step.used);
        if (!step.produced) continue;
        key = step.key;
        return true;
      }
      long settle = std::max(0L, step.wait_until_ms - now);
      wait = wait < 0 ? settle : std::min(wait, settle);
    }
    if (wait == 0 || keyboard_gone_) return false;
    wait_for_input(static_cast<int>(wait));
  }
}

void LinuxHost::discard_keys() {
  if (!keyboard()) return;
  read_available();
  tcflush(tty_, TCIFLUSH);
  drop_late_cursor_report();
  input_.clear();
  input_ms_.clear();
  input_changed();
  typed_ahead_ = 0;
}

void LinuxHost::erase_input(std::size_t start, std::size_t length) {
  input_.erase(start, length);
  const auto first = input_ms_.begin() + static_cast<std::ptrdiff_t>(start);
  input_ms_.erase(first, first + static_cast<std::ptrdiff_t>(length));
  input_changed();
}

void LinuxHost::pause_ms(int milliseconds) {
  if (milliseconds > 0) sleep_ms(milliseconds);
}

int LinuxHost::read_raw_stdin_byte() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = read(0, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// Under a UTF-8 locale a script's text is UTF-8, as the terminal's keys are: each
// character becomes its code page byte (or '?'), read no further than it reaches.
int LinuxHost::read_stdin_byte() {
  if (!utf8_) return read_raw_stdin_byte();
  for (;;) {
    if (stdin_pending_.empty() || !stdin_ended_) {
      const int next = stdin_ended_ ? -1 : read_raw_stdin_byte();
      if (next < 0) {
        stdin_ended_ = true;
      } else {
        stdin_pending_ += static_cast<char>(next);
      }
    }
    if (stdin_pending_.empty()) return -1;
    uint8_t byte = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(stdin_pending_.data());
    const std::size_t used =
        code_page_byte_from_utf8(bytes, stdin_pending_.size(), !stdin_ended_, byte);
    if (used == 0) continue;
    const bool stand_in = bytes[0] >= 0x80 && byte == '?';
    stdin_pending_.erase(0, used);
    return stand_in ? kStandInByte : byte;
  }
}

void LinuxHost::write_stdout(std::string_view bytes) {
  if (stdout_console_ && keyboard_gone_) return;
  if (!utf8_ || stdout_console_) return write_all(1, bytes);
  std::string text;
  append_utf8_of_code_page(bytes, text);
  write_all(1, text);
}

void LinuxHost::bell() {
  if (keyboard()) write_all(tty_, "\a");
}

void LinuxHost::draw(const ScreenFrame& frame) {
  if (!keyboard()) return;  // nothing goes to a terminal that is gone: it could block
  last_cells_.assign(frame.cells, frame.cells + frame.rows * frame.columns);
  last_frame_ = frame;
  last_frame_.cells = last_cells_.data();
  // The shape at start was not asked: it is kept as it is.
  if (!stdin_console_) last_frame_.cursor_shape = CursorShape::Start;
  if (take_redraw_request()) forget_shown(shown_);
  send(last_frame_);
}

// A resize or a continue after a suspend: the terminal's content is unknown, so the last
// frame is drawn whole, at once, even while the program only waits for a key.
void LinuxHost::repaint_if_asked() {
  if (!take_redraw_request()) return;
  forget_shown(shown_);
  if (last_frame_.cells != nullptr) send(last_frame_);
}

void LinuxHost::send(const ScreenFrame& frame) {
  if (!shown_.known) {
    winsize size{};
    if (ioctl(tty_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      limit_rows_ = size.ws_row;
      limit_columns_ = size.ws_col;
    }
  }
  output_.clear();
  render_frame(frame, limit_rows_, limit_columns_, shown_, style_, output_);
  if (output_.empty()) return;
  {
    EndingSignalsHeld section;
    write_all(tty_, output_);  // the whole frame in one write
    set_terminal_reset(terminal_reset_bytes(shown_, style_));
    set_cursor_mid_line(shown_.known && shown_.cursor_column != 1);
  }
}

void LinuxHost::finish() {
  if (finished_) return;
  if (tty_ < 0) {
    finished_ = true;
    return;
  }
  const std::string keys = keys_to_give_back();
  finished_ = true;
  {
    EndingSignalsHeld section;
    if (!keyboard_gone_) write_all(tty_, terminal_closing_bytes(shown_, style_));
    set_terminal_settings(tty_, keyboard_gone_ ? TCSANOW : TCSADRAIN, original_);
    release_terminal_guard();
  }
  // Under the terminal's own settings again (echo, Enter mapped as the shell expects) the
  // user's keys go back in the order typed, where the system allows TIOCSTI; where it does
  // not, they are lost.
  for (char c : keys) ioctl(tty_, TIOCSTI, &c);
  close(tty_);
  tty_ = -1;
}

// What the terminal sent that the program did not take, read to its end: a cursor
// position report that has not come yet is waited for (at most a bounded time after the
// question) and dropped with every other answer; the user's keys around it, the ones read
// already first, are what is left. The terminal's queue is read only when something must
// go back, or where the keys can go back, so that without TIOCSTI nothing typed for the
// shell is lost needlessly.
std::string LinuxHost::keys_to_give_back() {
  if (keyboard_gone_) return {};
  drop_late_cursor_report();  // it may be read already
  std::string bytes;
  bytes.swap(input_);
  input_ms_.clear();
  input_changed();
  // What waits is read, to drop the reports among it (a mouse report, a focus report, a
  // paste marker typed during a copy), only where the keys can go back.
  if (!cursor_report_pending_ && bytes.empty() && !keys_can_go_back(tty_)) return {};
  std::size_t start = 0, length = 0;
  int row = 0, column = 0;
  for (;;) {
    if (cursor_report_pending_ && find_cursor_report(bytes, start, length, row, column))
      cursor_report_pending_ = false;
    // once the answer is in, or past the bound, only what is there already is read
    long left = cursor_report_pending_ ? std::max(0L, asked_ms_ + kLateReplyWaitMs - now_ms()) : 0;
    pollfd p{tty_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) break;
    char buffer[256];
    ssize_t n = read(tty_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  cursor_report_pending_ = false;
  clear_question_pending();
  std::string shape;
  if (shape_report_pending_ && find_shape_report(bytes, shape)) style_.start_shape = shape;
  remove_replies(bytes);
  bytes.resize(keep_typed_keys(bytes.data(), bytes.size()));
  bytes.resize(drop_signal_characters(bytes.data(), bytes.size(), original_));
  return bytes;
}

}  // namespace

// A standard stream that is closed at start would lend its descriptor to the first file
// the program opens, and the transcript would be written into a piece. Such a stream is
// opened on /dev/null instead, so it counts as redirected and its output is lost, as it
// would be.
static void open_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

bool write_standard_output(std::string_view text) {
  signal(SIGPIPE, SIG_IGN);
  return write_whole(1, text.data(), text.size());
}

std::unique_ptr<ConsoleHost> open_linux_host(std::string& refusal) {
  open_missing_standard_streams();
  auto host = std::make_unique<LinuxHost>();
  refusal = host->refusal();
  if (!refusal.empty()) return nullptr;
  return host;
}

}  // namespace brondex
