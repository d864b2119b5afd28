#include "tests/support/pty_screen.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace brondex::test {

struct PtyEmulator {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  int rows = 25;
  int columns = 80;
  int master = -1;
  VTermPos cursor{0, 0};
  bool cursor_visible = true;
  int cursor_shape = VTERM_PROP_CURSORSHAPE_BLOCK;
  bool alternate = false;
  bool alternate_used = false;
  std::string output;
  int answer_delay_ms = 0;
  int answer_piece_gap_ms = 0;
  std::string answers;  // held back until answers_due
  long answers_due = 0;
  bool piece_sent = false;  // a piece of the answers held back has gone
};

namespace {

int on_move_cursor(VTermPos pos, VTermPos, int, void* user) {
  static_cast<PtyEmulator*>(user)->cursor = pos;
  return 1;
}

int on_set_property(VTermProp prop, VTermValue* value, void* user) {
  auto* e = static_cast<PtyEmulator*>(user);
  switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
      e->cursor_visible = value->boolean != 0;
      break;
    case VTERM_PROP_CURSORSHAPE:
      e->cursor_shape = value->number;
      break;
    case VTERM_PROP_ALTSCREEN:
      e->alternate = value->boolean != 0;
      // Set once and not cleared here, so a test can still tell that the alternate screen was used
      // after the program has left it.
      if (e->alternate) e->alternate_used = true;
      break;
    default:
      break;
  }
  return 1;
}

// The steady clock keeps deadlines right when the system's time of day is changed.
long now_ms() {
  using namespace std::chrono;
  return static_cast<long>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A write may take only part of the bytes, so it goes on with the rest. Failures are not reported;
// they end the answer.
void write_answer(PtyEmulator* e, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(e->master, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

// The emulator's answers (the cursor position report) go back to the program as if the
// terminal had typed them, at once or after the answer delay.
void on_output(const char* bytes, size_t length, void* user) {
  auto* e = static_cast<PtyEmulator*>(user);
  if (e->answer_delay_ms <= 0 && e->answer_piece_gap_ms <= 0) return write_answer(e, bytes, length);
  if (e->answers.empty()) {
    e->answers_due = now_ms() + e->answer_delay_ms;
    e->piece_sent = false;
  }
  e->answers.append(bytes, length);
}

// The next piece of the answers held back: the Esc they start with alone, then each part
// up to the next Esc.
std::size_t next_piece(const PtyEmulator* e) {
  if (e->answer_piece_gap_ms <= 0) return e->answers.size();
  if (!e->piece_sent && e->answers[0] == '\x1b') return 1;
  return std::min(e->answers.find('\x1b', 1), e->answers.size());
}

void send_due_answers(PtyEmulator* e) {
  while (!e->answers.empty() && now_ms() >= e->answers_due && e->master >= 0) {
    const std::size_t piece = next_piece(e);
    write_answer(e, e->answers.data(), piece);
    e->answers.erase(0, piece);
    e->piece_sent = true;
    e->answers_due = now_ms() + e->answer_piece_gap_ms;
  }
}

// The entries go by position: the third is the cursor's move, the fourth a property change.
// libvterm keeps the pointer, so the table must outlive every emulator.
const VTermScreenCallbacks kCallbacks = {
    nullptr, nullptr, on_move_cursor, on_set_property, nullptr, nullptr, nullptr, nullptr,
};

// Encodes one code point in one to four bytes. U+2500 takes the three-byte branch: 0xE0 | 2, 0x80
// | 0x14 and 0x80 | 0 give E2 94 80.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The child's environment: ours, with a known terminal type and a UTF-8 locale, and the
// test's own entries on top ("NAME=" removes NAME).
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  auto drop = [&](const std::string& name) {
    std::erase_if(env, [&](const std::string& e) { return name_of(e) == name; });
  };
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // Inherited values go first, since LC_ALL or LC_CTYPE would override the LANG set below, and a
  // name must not appear twice.
  for (const char* name : {"TERM", "LANG", "LC_ALL", "LC_CTYPE", "ESCDELAY"}) drop(name);
  env.emplace_back("TERM=xterm-256color");
  env.emplace_back("LANG=C.UTF-8");
  for (const std::string& entry : extra) {
    drop(name_of(entry));
    // "A=b" has its "=" at 1, and 2 < 3 keeps it; "A=" gives 2 < 2, so the name stays removed.
    if (entry.find('=') + 1 < entry.size()) env.push_back(entry);
  }
  return env;
}

// Runs in the child after the fork, so a failure ends the process with 126 instead of throwing
// into a copy of the test.
void redirect(const std::string& file, int flags, int target) {
  if (file.empty()) return;
  int fd = open(file.c_str(), flags, 0644);
  if (fd < 0 || dup2(fd, target) < 0) _exit(126);
  close(fd);
}

[[noreturn]] void run_child(const std::vector<std::string>& argv, const PtyOptions& options,
                            std::vector<std::string> env) {
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);  // a test that ends a child by a signal leaves no core file
  // Only the soft limit changes; the hard one is read first and kept. A value above the hard limit
  // makes setrlimit fail, and the child ends with 126.
  for (const auto& [resource, value] : options.limits) {
    rlimit limit{};
    getrlimit(resource, &limit);
    limit.rlim_cur = value;
    if (setrlimit(resource, &limit) != 0) _exit(126);
  }
  // Comes before the redirections, so relative file names in them are taken from the new folder.
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  redirect(options.stdin_file, O_RDONLY, 0);
  redirect(options.stdout_file, O_WRONLY | O_CREAT | O_TRUNC, 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // An ignored signal stays ignored across execve, so the program would otherwise inherit that
  // from the test process.
  signal(SIGPIPE, SIG_DFL);
  // execve does not search PATH: argv[0] must itself lead to the program. It returns only on
  // failure, which the 127 below tells apart from a failed setup, 126.
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

// The session leader stays as the program's parent in another process group, as a shell
// with job control is: the program's group is then not orphaned, so it can be stopped.
[[noreturn]] void run_as_job(const int job_pipe[2], const std::vector<std::string>& argv,
                             const PtyOptions& options, std::vector<std::string> env) {
  close(job_pipe[0]);
  pid_t job = fork();
  if (job == 0) {
    close(job_pipe[1]);
    // Both sides call setpgid, here and after the fork in the leader, so the group exists
    // whichever process runs first.
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);  // to make itself the terminal's foreground group
    tcsetpgrp(0, getpid());
    signal(SIGTTOU, SIG_DFL);
    run_child(argv, options, std::move(env));
  }
  if (job < 0) _exit(126);
  setpgid(job, job);
  // Tells the test the program's own pid, since fork gave it only the leader's.
  while (write(job_pipe[1], &job, sizeof job) < 0 && errno == EINTR) {
  }
  close(job_pipe[1]);
  int status = 0;
  while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
  }
  // Passes the program's end on as an exit code: a program killed by signal 9 makes the leader
  // exit with 137, the same value wait_exit gives for a direct child.
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

PtyScreen::PtyScreen(const std::vector<std::string>& argv, const PtyOptions& options) {
  if (argv.empty()) throw std::invalid_argument("PtyScreen needs a program");
  emulator_ = new PtyEmulator;
  emulator_->rows = options.rows;
  emulator_->columns = options.columns;
  emulator_->answer_delay_ms = options.answer_delay_ms;
  emulator_->answer_piece_gap_ms = options.answer_piece_gap_ms;
  emulator_->vt = vterm_new(options.rows, options.columns);
  vterm_set_utf8(emulator_->vt, 1);
  emulator_->screen = vterm_obtain_screen(emulator_->vt);
  vterm_screen_set_callbacks(emulator_->screen, &kCallbacks, emulator_);
  // With the alternate screen enabled, a program that used it would lose its screen on
  // leaving it, as it does on a real terminal.
  vterm_screen_enable_altscreen(emulator_->screen, 1);
  vterm_screen_reset(emulator_->screen, 1);
  vterm_output_set_callback(emulator_->vt, on_output, emulator_);

  std::vector<std::string> env = child_environment(options.env);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
    vterm_free(emulator_->vt);
    delete emulator_;
    throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
  }
  tcgetattr(master_, &initial_settings_);
  int job_pipe[2] = {-1, -1};
  if (options.as_job && pipe(job_pipe) != 0) throw std::runtime_error("pipe failed");
  child_ = fork();
  if (child_ == 0) {
    close(master_);
    if (login_tty(slave) != 0) _exit(126);
    if (options.as_job) run_as_job(job_pipe, argv, options, std::move(env));
    run_child(argv, options, std::move(env));
  }
  close(slave);
  if (child_ < 0) {
    close(master_);
    vterm_free(emulator_->vt);
    delete emulator_;
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
  }
  pid_ = child_;
  if (options.as_job) {
    close(job_pipe[1]);
    pid_t job = -1;
    while (read(job_pipe[0], &job, sizeof job) < 0 && errno == EINTR) {
    }
    close(job_pipe[0]);
    if (job > 0) pid_ = job;
  }
  emulator_->master = master_;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(master_, F_SETFD, FD_CLOEXEC);
}

PtyScreen::~PtyScreen() {
  // With a status the child has been reaped and its pid may belong to another process, so no
  // signal is sent. Only child_ can be waited for; in a job, pid_ is the leader's child.
  if (!status_) {
    kill(pid_, SIGKILL);
    if (child_ != pid_) kill(child_, SIGKILL);
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) close(master_);
  vterm_free(emulator_->vt);
  delete emulator_;
}

// Closing the master is the hang-up as the program sees it. The screen and output gathered so far
// stay readable, but pumping stops and send throws.
void PtyScreen::hang_up() {
  if (master_ < 0) return;
  close(master_);
  master_ = -1;
  emulator_->master = -1;
  closed_ = true;
}

void PtyScreen::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      pump_for(10);  // the child is slow to read: let its output flow meanwhile
      continue;
    }
    if (n <= 0) throw std::runtime_error("cannot write to the terminal");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Gives false only when the terminal is closed; a timeout with nothing to read gives true.
bool PtyScreen::pump_for(int timeout_ms) {
  if (closed_) return false;
  send_due_answers(emulator_);
  // Cuts the wait short so a held answer leaves on time: due in 12 ms with a timeout of 50, poll
  // waits 12; already overdue, it waits 0.
  if (!emulator_->answers.empty())
    timeout_ms = static_cast<int>(std::clamp(emulator_->answers_due - now_ms(), 0L,
                                             static_cast<long>(std::max(timeout_ms, 0))));
  pollfd p{master_, POLLIN, 0};
  int ready = poll(&p, 1, timeout_ms);
  send_due_answers(emulator_);
  if (ready <= 0) return true;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      emulator_->output.append(buffer, static_cast<size_t>(n));
      // This can call on_output, so an undelayed answer is written to the master from inside this
      // loop.
      vterm_input_write(emulator_->vt, buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    closed_ = true;  // EIO: every holder of the terminal's other side has gone
    return false;
  }
}

void PtyScreen::pump() {
  pump_for(0);
}

bool PtyScreen::wait_until(const std::function<bool()>& pred, int timeout_ms) {
  long deadline = now_ms() + timeout_ms;
  for (;;) {
    // Pumping before the test means pred sees current output and is asked at least once, even with
    // a timeout of 0.
    pump_for(0);
    if (pred()) return true;
    long left = deadline - now_ms();
    if (left <= 0) return false;
    if (closed_) {
      timespec pause{0, 5'000'000};  // nothing more can arrive; pred may watch something else
      nanosleep(&pause, nullptr);
    } else {
      // Waits in slices of at most 50 ms, so that a pred watching something other than the
      // terminal is asked again even when no output comes.
      pump_for(static_cast<int>(left < 50 ? left : 50));
    }
  }
}

// Matches the start of the row only. Since row() cuts trailing blanks, a text ending in blanks
// does not match a row that ends there.
bool PtyScreen::wait_for_row(int r, std::string_view text, int timeout_ms) {
  return wait_until([&] { return row(r).starts_with(text); }, timeout_ms);
}

std::optional<int> PtyScreen::wait_exit(int timeout_ms) {
  long deadline = now_ms() + timeout_ms;
  // The status is kept because a child can be reaped only once; later calls skip the loop.
  while (!status_) {
    int status = 0;
    pid_t done = waitpid(child_, &status, WNOHANG);
    if (done == child_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    long left = deadline - now_ms();
    // The child goes on running after a timeout, so the call can be repeated.
    if (left <= 0) return std::nullopt;
    // Pumping while waiting lets a child blocked on a full terminal finish. Once closed, pump_for
    // returns at once, and the sleep keeps this from spinning.
    if (closed_ || !pump_for(static_cast<int>(left < 20 ? left : 20))) {
      timespec pause{0, 2'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  // Take what the child wrote just before it ended.
  while (!closed_) {
    pollfd p{master_, POLLIN, 0};
    // Stops when nothing is ready rather than at the close, as another process may still hold the
    // terminal open.
    if (poll(&p, 1, 0) <= 0) break;
    pump_for(0);
  }
  return status_;
}

termios PtyScreen::settings() const {
  termios now{};
  tcgetattr(master_, &now);
  return now;
}

// Compares field by field, which leaves out c_line and any padding.
bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

int PtyScreen::typed_not_read() const {
  const char* name = ptsname(master_);
  if (name == nullptr) return -1;
  // Asked on the slave side, whose input queue holds what was typed. O_NOCTTY keeps the terminal
  // from becoming the test's controlling one.
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return -1;
  int count = 0;
  if (ioctl(slave, FIONREAD, &count) != 0) count = -1;
  close(slave);
  return count;
}

bool PtyScreen::wait_keys_taken(int settle_ms, int timeout_ms) {
  constexpr int kQueueDelayMs = 30;
  // The quiet time has a floor: 5 becomes 30, while 100 stays 100.
  settle_ms = std::max(settle_ms, kQueueDelayMs);
  long deadline = now_ms() + timeout_ms;
  long taken_at = -1;
  return wait_until(
      [&] {
        // Keys count as taken while the queue is empty and the program sleeps. Anything else, an
        // unknown count of -1 included, starts the quiet time over.
        if (typed_not_read() != 0 || process_state() != 'S') {
          taken_at = -1;
          return false;
        }
        if (taken_at < 0) taken_at = now_ms();
        return now_ms() - taken_at >= settle_ms;
      },
      static_cast<int>(deadline - now_ms()));
}

// Writes on the program's side, as another process printing on the same terminal would. The bytes
// reach the screen with the next pump.
void PtyScreen::write_to_terminal(std::string_view bytes) {
  const char* name = ptsname(master_);
  if (name == nullptr) throw std::runtime_error("no terminal name");
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("cannot open the terminal");
  while (!bytes.empty()) {
    ssize_t n = write(slave, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  close(slave);
}

char PtyScreen::process_state() const {
  std::string path = "/proc/" + std::to_string(pid_) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return '?';
  char text[512] = {};
  std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  const char* close_paren = std::strrchr(text, ')');  // the command name may hold blanks
  if (n == 0 || close_paren == nullptr || close_paren[1] == 0) return '?';
  // The state follows the parenthesis and one blank: "12 (a b) S 1" gives 'S'.
  return close_paren[2];
}

long PtyScreen::cpu_ticks() const {
  std::string path = "/proc/" + std::to_string(pid_) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  char text[1024] = {};
  std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  const char* p = std::strrchr(text, ')');
  if (n == 0 || p == nullptr) return -1;
  // after ")": state (field 3) ... utime (14) and stime (15)
  long values[13] = {};
  int field = 3;
  for (const char* c = p + 2; *c != 0 && field <= 15; ++field) {
    char* end = nullptr;
    long v = std::strtol(c, &end, 10);
    if (field >= 14) values[field - 14] = v;
    // The state is a letter, so strtol consumes nothing and one character is skipped; the number
    // fields move on to where their digits end.
    c = end == c ? c + 1 : end;
    while (*c == ' ') ++c;
  }
  return values[0] + values[1];
}

std::string PtyScreen::row(int r) const {
  std::string text;
  std::size_t kept = 0;  // the length up to the last cell that is not blank
  for (int c = 0; c < emulator_->columns; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(emulator_->screen, VTermPos{r - 1, c}, &cell);
    if (cell.chars[0] == 0 || cell.chars[0] == ' ') {
      text += ' ';
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
        append_utf8(text, cell.chars[i]);
      kept = text.size();
    }
    // A wide character fills two cells but is added once, so a position in the text need not equal
    // the screen column.
    if (cell.width > 1) c += cell.width - 1;
  }
  text.resize(kept);
  return text;
}

std::string PtyScreen::screen() const {
  std::string all;
  for (int r = 1; r <= emulator_->rows; ++r) {
    char number[16];
    std::snprintf(number, sizeof number, "%2d|", r);
    all += number;
    all += row(r);
    all += '\n';
  }
  char cursor[64];
  std::snprintf(cursor, sizeof cursor, "cursor %d,%d %s\n", cursor_row(), cursor_column(),
                cursor_visible() ? "visible" : "hidden");
  return all + cursor;
}

int PtyScreen::rows() const {
  return emulator_->rows;
}
int PtyScreen::columns() const {
  return emulator_->columns;
}
int PtyScreen::cursor_row() const {
  return emulator_->cursor.row + 1;
}
int PtyScreen::cursor_column() const {
  return emulator_->cursor.col + 1;
}
bool PtyScreen::cursor_visible() const {
  return emulator_->cursor_visible;
}
int PtyScreen::cursor_shape() const {
  return emulator_->cursor_shape;
}
bool PtyScreen::alternate_screen() const {
  return emulator_->alternate;
}
bool PtyScreen::alternate_screen_used() const {
  return emulator_->alternate_used;
}
// Refers to the live buffer, which grows with each pump and ends with this object; copy it to
// compare before and after.
const std::string& PtyScreen::output() const {
  return emulator_->output;
}

bool PtyScreen::answers_sent() const {
  return emulator_->answers.empty();
}

}  // namespace brondex::test
