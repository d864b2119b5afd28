// The terminal given back at the end when its calls fail: writes that fail, are cut
// short, are interrupted or find the terminal taking nothing for now, settings that
// cannot be set or are interrupted, and a signal that ends the program during the end.
#include "platform/terminal_guard.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform_state.h"

namespace brondex::test {
namespace {

// One answer of a faked call: the count it returns (or -1) and the errno it sets; for a
// poll, the events it reports.
struct Answer {
  long result = 0;
  int error = 0;
  short events = 0;
};

std::vector<Answer> g_answers;
std::size_t g_next = 0;
std::string g_written;
int g_settings_calls = 0;
int g_mirror = -1;  // where a child shows its parent what the faked calls were given

Answer next_answer() {
  if (g_next < g_answers.size()) return g_answers[g_next++];
  return {-2, 0, 0};  // past the script: the call does what it is asked
}

ssize_t fake_write(int, const void* bytes, size_t length) {
  Answer a = next_answer();
  if (a.result == -2) a.result = static_cast<long>(length);
  if (a.result < 0) {
    errno = a.error;
    return -1;
  }
  g_written.append(static_cast<const char*>(bytes), static_cast<size_t>(a.result));
  if (g_mirror >= 0 && ::write(g_mirror, bytes, static_cast<size_t>(a.result)) < 0) return -1;
  return a.result;
}

int fake_poll(pollfd* fds, nfds_t, int) {
  Answer a = next_answer();
  if (a.result == -2) a = {1, 0, POLLOUT};
  if (a.result < 0) {
    errno = a.error;
    return -1;
  }
  fds[0].revents = a.events;
  return static_cast<int>(a.result);
}

int fake_set_attributes(int, int, const termios*) {
  ++g_settings_calls;
  if (g_mirror >= 0 && ::write(g_mirror, "|settings", 9) < 0) return -1;
  Answer a = next_answer();
  if (a.result == -2 || a.result == 0) return 0;
  errno = a.error;
  return -1;
}

class TerminalGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    g_answers.clear();
    g_next = 0;
    g_written.clear();
    g_settings_calls = 0;
    saved_ = terminal_guard_state().calls;
    terminal_guard_state().calls = {fake_write, fake_poll, fake_set_attributes};
  }
  void TearDown() override { terminal_guard_state().calls = saved_; }
  TerminalCalls saved_;
};

TEST_F(TerminalGuard, TheResetIsWrittenWholeOrTheFailureSaid) {
  const std::string reset = "\x1b[?25h\x1b[0 q";
  struct Case {
    const char* what;
    std::vector<Answer> answers;  // write and poll answers, in the order they are asked
    bool whole;
    std::string written;
  } cases[] = {
      {"a write that takes everything", {}, true, reset},
      {"short writes go on with the rest", {{3}, {1}}, true, reset},
      {"an interrupted write is made again", {{-1, EINTR}}, true, reset},
      {"a terminal that takes nothing for now is waited for",
       {{-1, EAGAIN}, {1, 0, POLLOUT}},
       true,
       reset},
      {"an interrupted wait is waited again", {{-1, EAGAIN}, {-1, EINTR}}, true, reset},
      {"a terminal that hangs up while waited for",
       {{2}, {-1, EAGAIN}, {1, 0, POLLHUP}},
       false,
       reset.substr(0, 2)},
      {"an I/O error", {{4}, {-1, EIO}}, false, reset.substr(0, 4)},
      {"a write that takes nothing", {{0}}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_answers = c.answers;
    g_next = 0;
    g_written.clear();
    errno = 0;
    EXPECT_EQ(write_whole(5, reset.data(), reset.size()), c.whole);
    EXPECT_EQ(g_written, c.written);
    EXPECT_EQ(errno, 0) << "errno is kept for a signal handler's caller";
  }
}

TEST_F(TerminalGuard, SettingsInterruptedAreSetAgainAndAFailureIsSaid) {
  termios settings{};
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    bool set;
    int calls;
  } cases[] = {
      {"set at once", {{0}}, true, 1},
      {"interrupted twice while draining", {{-1, EINTR}, {-1, EINTR}, {0}}, true, 3},
      {"refused", {{-1, EIO}}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_answers = c.answers;
    g_next = 0;
    g_settings_calls = 0;
    EXPECT_EQ(set_terminal_settings(5, TCSADRAIN, settings), c.set);
    EXPECT_EQ(g_settings_calls, c.calls);
  }
}

// Keys pushed back go through the terminal's own settings, where Ctrl-C, Ctrl-\\ and
// Ctrl-Z would signal whatever runs then: those are not pushed back.
TEST(KeysGivenBack, CharactersTheTerminalWouldMakeSignalsAreDropped) {
  termios cooked{};
  cooked.c_lflag = ISIG;
  cooked.c_cc[VINTR] = 0x03;
  cooked.c_cc[VQUIT] = 0x1c;
  cooked.c_cc[VSUSP] = _POSIX_VDISABLE;
  termios no_signals = cooked;
  no_signals.c_lflag = 0;
  struct Case {
    const char* what;
    const termios& settings;
    std::string bytes;
    std::string kept;
  } cases[] = {
      {"interrupt and quit", cooked, "a\x03" "b\x1c\r", "ab\r"},
      {"a suspend character the terminal has switched off", cooked, std::string("a\x1a\0", 3),
       std::string("a\x1a\0", 3)},
      {"a terminal that makes no signals", no_signals, "a\x03\x1c", "a\x03\x1c"},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    bytes.resize(drop_signal_characters(bytes.data(), bytes.size(), c.settings));
    EXPECT_EQ(bytes, c.kept) << c.what;
  }
}

// A signal that ends the program while its end is under way (its writes interrupted and
// cut short): the terminal still gets its reset and its settings, and the program ends
// with that signal's own status.
TEST_F(TerminalGuard, ASignalDuringTheEndStillGivesTheTerminalBack) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    g_mirror = out[1];
    g_answers = {{-1, EINTR}, {2}, {-1, EAGAIN}, {1, 0, POLLOUT}, {3}, {-1, EINTR}};
    termios settings{};
    guard_terminal(out[1], settings, settings);
    set_terminal_reset("RESET");
    raise(SIGTERM);
    _exit(0);  // not reached: the signal's own action ends the child
  }
  close(out[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  std::string given;
  char buffer[64];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) given.append(buffer, n);
  close(out[0]);
  // The reset whole, then the settings: asked twice, the first interrupted.
  EXPECT_EQ(given, "RESET|settings|settings");
}

}  // namespace
}  // namespace brondex::test
