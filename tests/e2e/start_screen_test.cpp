// The program's start screen on a real terminal (a pseudo-terminal read back through a
// terminal emulator): the banner and menu cell for cell, the keys the menu ignores, keys
// typed ahead, redirected input, the error report with its final key wait, and the
// terminal given back as it was, after a normal end, an error, a signal or a suspend.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/pty_screen.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

const std::string kMenuRow = std::string(9, ' ') + "Split(1) or Join(2)?";
const std::string kJoinQuestion = std::string(9, ' ') + "Load ini ie: file.ini";

bool menu_shown(const PtyScreen& pty) {
  return pty.row(10) == kMenuRow;
}

// Rows 1 to 8 hold the credit line (11 blanks, then its text, 50 columns in all), row 9
// is blank and row 10 holds the menu prompt from column 10. Returns what is wrong.
std::string banner_and_menu_faults(const PtyScreen& pty) {
  std::string faults;
  const std::string credit = pty.row(1);
  if (credit.size() > 50 || credit.size() < 12 || credit.substr(0, 11) != std::string(11, ' ') ||
      credit[11] == ' ')
    faults += "row 1 is no credit line; ";
  for (int r = 2; r <= 8; ++r)
    if (pty.row(r) != credit) faults += "row " + std::to_string(r) + " differs from row 1; ";
  if (!pty.row(9).empty()) faults += "row 9 is not blank; ";
  if (pty.row(10) != kMenuRow) faults += "row 10 is not the menu; ";
  return faults;
}

void expect_blank_from(const PtyScreen& pty, int first_row) {
  for (int r = first_row; r <= pty.rows(); ++r)
    EXPECT_EQ(pty.row(r), "") << "row " << r << "\n" << pty.screen();
}

std::vector<std::string> brondex() {
  return {BRONDEX_BINARY};
}

// The child's processor time so far, in clock ticks, from /proc/<pid>/stat.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream fields(text.substr(close_paren + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST(StartScreen, ShowsTheBannerAndTheMenuAndNothingElse) {
  PtyScreen pty(brondex());
  ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
  EXPECT_EQ(banner_and_menu_faults(pty), "") << pty.screen();
  expect_blank_from(pty, 11);
  EXPECT_FALSE(pty.cursor_visible()) << "the cursor is hidden at the menu";
  EXPECT_EQ(pty.cursor_row(), 11);
  EXPECT_EQ(pty.cursor_column(), 1);
  EXPECT_FALSE(pty.alternate_screen_used());
}

// Each key is pressed alone at the menu, then "2": the key changed nothing, and the join
// dialogue starts below the unchanged menu.
TEST(StartScreen, KeysOtherThanOneAndTwoAreIgnored) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"x", "x"},
      {"Enter", "\r"},
      {"Space", " "},
      {"F1 (xterm)", "\x1bOP"},
      {"F1 (VT220)", "\x1b[11~"},
      {"Up", "\x1b[A"},
      {"Ctrl+Left", "\x1b[1;5D"},
      {"Ctrl-C", "\x03"},
      {"Ctrl-Z", "\x1a"},
      {"Ctrl-backslash", "\x1c"},
      {"Backspace", "\x7f"},
      {"Alt-x", "\x1bx"},
      {"an unknown sequence", "\x1b[99~"},
      {"End (the keypad's 1 without Num Lock)", "\x1b[4~"},
      {"Esc", "\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions options;
    options.env = {"ESCDELAY=5"};
    PtyScreen pty(brondex(), options);
    ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
    pty.send(c.bytes);
    // a lone Esc is only an Esc once nothing follows it for a moment
    ASSERT_TRUE(pty.wait_keys_taken(c.bytes == "\x1b" ? 50 : 0)) << pty.screen();
    EXPECT_EQ(banner_and_menu_faults(pty), "") << pty.screen();
    expect_blank_from(pty, 11);
    pty.send("2");
    ASSERT_TRUE(pty.wait_for_row(11, kJoinQuestion)) << pty.screen();
    EXPECT_EQ(banner_and_menu_faults(pty), "") << pty.screen();
    EXPECT_EQ(pty.row(12), std::string(9, ' ') + "?") << pty.screen();
    expect_blank_from(pty, 13);
  }
}

// Keys typed before the program has started wait in the terminal and are taken in order:
// the first "1" or "2" among them chooses.
TEST(StartScreen, KeysTypedAheadAreTakenInOrder) {
  struct Case {
    std::string typed;
    std::string row_11;
  } cases[] = {
      {"x\x1b[A2", kJoinQuestion},
      {"\r21", kJoinQuestion},
      {"a1", std::string(9, ' ') + "File to split"},
  };
  for (const Case& c : cases) {
    PtyScreen pty(brondex());
    pty.send(c.typed);
    ASSERT_TRUE(pty.wait_until([&] { return pty.row(11).starts_with(c.row_11); }))
        << "typed " << c.typed << "\n"
        << pty.screen();
    EXPECT_EQ(banner_and_menu_faults(pty), "") << pty.screen();
  }
}

TEST(StartScreen, InputFromAFileThatEndsAtTheMenuEndsNormally) {
  for (const char* input : {"", "x", "xyz\r\n"}) {
    TempDir dir;
    write_file(dir.file("keys"), input);
    PtyOptions options;
    options.stdin_file = dir.file("keys");
    PtyScreen pty(brondex(), options);
    EXPECT_EQ(pty.wait_exit(), std::optional<int>(0)) << "input " << input;
    EXPECT_EQ(banner_and_menu_faults(pty), "") << pty.screen();
    expect_blank_from(pty, 11);  // no message
    EXPECT_TRUE(pty.cursor_visible());
    EXPECT_EQ(pty.cursor_row(), 11);
    EXPECT_EQ(pty.cursor_column(), 1);
    EXPECT_TRUE(same_settings(pty.settings(), pty.initial_settings()));
  }
}

// Without any terminal (no controlling terminal, both streams redirected) the screen is
// kept in memory, no key is ever ready, and the input file still drives the menu.
TEST(StartScreen, RunsWithoutATerminal) {
  TempDir dir;
  write_file(dir.file("keys"), "x");
  std::string command =
      "cd " + dir.path() + " && timeout 20 setsid -w " + BRONDEX_BINARY + " <keys >out 2>err";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // standard output is redirected, so the banner and the menu go there
  std::string out = read_file(dir.file("out"));
  std::string credit = out.substr(0, out.find("\r\n"));
  std::string banner;
  for (int i = 0; i < 8; ++i) banner += credit + "\r\n";
  EXPECT_EQ(out, banner + "Split(1) or Join(2)?\r\n");
  EXPECT_TRUE(credit.size() == 50 && credit.starts_with(std::string(11, ' '))) << credit;
  EXPECT_EQ(read_file(dir.file("err")), "");
}

TEST(StartScreen, AnErrorIsReportedAndWaitsForAKey) {
  PtyScreen pty({test_program("error_report_program")});
  ASSERT_TRUE(pty.wait_for_row(6, "Hit any key to return to system")) << pty.screen();
  EXPECT_EQ(pty.row(1), "error report program");
  ASSERT_TRUE(pty.row(2).starts_with("expect: ")) << pty.screen();
  EXPECT_EQ(pty.row(3), "");
  EXPECT_EQ(pty.row(4), pty.row(2).substr(8));
  EXPECT_EQ(pty.row(5), "");
  // Drawing the line and then sleeping in the wait are two steps: the wait must follow.
  EXPECT_TRUE(pty.wait_until([&] { return pty.process_state() == 'S'; }, 2000)) << "it waits";
  // keys typed before the wait begins are thrown away: press until it ends
  std::optional<int> status;
  ASSERT_TRUE(pty.wait_until([&] {
    pty.send("k");
    status = pty.wait_exit(50);
    return status.has_value();
  }));
  EXPECT_EQ(status, std::optional<int>(255));
  EXPECT_EQ(pty.row(6), "Hit any key to return to system") << pty.screen();
  expect_blank_from(pty, 7);  // the key is not echoed
  EXPECT_TRUE(pty.cursor_visible());
  EXPECT_EQ(pty.cursor_row(), 7);
  EXPECT_EQ(pty.cursor_column(), 1);
  EXPECT_TRUE(same_settings(pty.settings(), pty.initial_settings()));
}

TEST(StartScreen, AnEmptyManifestNameEndsInTheErrorReport) {
  PtyScreen pty(brondex());
  ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
  pty.send("2");
  ASSERT_TRUE(pty.wait_for_row(11, kJoinQuestion)) << pty.screen();
  pty.send("\r");
  ASSERT_TRUE(pty.wait_for_row(16, "Hit any key to return to system")) << pty.screen();
  EXPECT_TRUE(pty.row(14).starts_with("Bad file name or number in module BRONDEX  at address "))
      << pty.screen();
  EXPECT_EQ(pty.row(15), "");
  std::optional<int> status;
  ASSERT_TRUE(pty.wait_until([&] {
    pty.send(" ");
    status = pty.wait_exit(50);
    return status.has_value();
  }));
  EXPECT_EQ(status, std::optional<int>(255));
  EXPECT_EQ(banner_and_menu_faults(pty), "") << pty.screen();
  EXPECT_TRUE(same_settings(pty.settings(), pty.initial_settings()));
}

// A signal from outside ends the program with the signal's own status, and the terminal
// is given back: its settings as at start, the cursor shown, the screen kept.
TEST(StartScreen, AnEndingSignalGivesTheTerminalBack) {
  // every signal whose default action ends the program, the real-time ones included
  for (int signal_number :
       {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
        SIGIO, SIGPWR, SIGSYS, SIGTRAP, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    PtyOptions options;
    options.cwd = dir.path();
    PtyScreen pty(brondex(), options);
    ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
    EXPECT_FALSE(same_settings(pty.settings(), pty.initial_settings())) << "raw for the run";
    EXPECT_FALSE(pty.settings().c_lflag & (ECHO | ICANON | ISIG));
    kill(pty.pid(), signal_number);
    EXPECT_EQ(pty.wait_exit(), std::optional<int>(128 + signal_number));
    EXPECT_TRUE(same_settings(pty.settings(), pty.initial_settings()));
    EXPECT_TRUE(pty.cursor_visible());
    EXPECT_EQ(banner_and_menu_faults(pty), "") << pty.screen();
    EXPECT_FALSE(pty.alternate_screen_used());
  }
}

// A suspend from outside gives the terminal back while stopped; on continue the program
// takes it again and draws its whole screen over what the shell wrote meanwhile.
TEST(StartScreen, ASuspendGivesTheTerminalBackAndTheContinueRedraws) {
  PtyOptions options;
  options.as_job = true;
  PtyScreen pty(brondex(), options);
  ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
  termios raw = pty.settings();
  kill(pty.pid(), SIGTSTP);
  ASSERT_TRUE(pty.wait_until([&] { return pty.process_state() == 'T'; }));
  EXPECT_TRUE(same_settings(pty.settings(), pty.initial_settings()));
  pty.pump();
  EXPECT_TRUE(pty.cursor_visible());
  pty.write_to_terminal("\x1b[H\x1b[2J[1]+  Stopped   brondex\r\n$ fg\r\n");
  ASSERT_TRUE(pty.wait_for_row(1, "[1]+  Stopped")) << pty.screen();
  kill(pty.pid(), SIGCONT);
  ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
  EXPECT_EQ(banner_and_menu_faults(pty), "") << pty.screen();
  expect_blank_from(pty, 11);
  EXPECT_FALSE(pty.cursor_visible());
  EXPECT_TRUE(same_settings(pty.settings(), raw));
  pty.send("2");  // and the keyboard works as before
  EXPECT_TRUE(pty.wait_for_row(11, kJoinQuestion)) << pty.screen();
}

TEST(StartScreen, AResizeRedrawsTheScreen) {
  PtyScreen pty(brondex());
  ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
  pty.write_to_terminal("\x1b[H\x1b[2J");  // the terminal lost its content
  ASSERT_TRUE(pty.wait_until([&] { return pty.row(10).empty(); }));
  kill(pty.pid(), SIGWINCH);
  ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
  EXPECT_EQ(banner_and_menu_faults(pty), "") << pty.screen();
}

// The menu polls the keyboard, but waiting there must not keep the processor busy, and
// an unchanged screen is not sent again.
TEST(StartScreen, AnIdleMenuUsesAlmostNoProcessorTime) {
  PtyScreen pty(brondex());
  ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
  std::size_t sent = pty.output().size();
  long before = cpu_ticks(pty.pid());
  pty.wait_until([] { return false; }, 1000);
  long used = cpu_ticks(pty.pid()) - before;
  long ticks_per_second = sysconf(_SC_CLK_TCK);
  EXPECT_LT(used * 20, ticks_per_second) << used << " ticks in one second";
  EXPECT_EQ(pty.output().size(), sent) << "nothing is drawn while nothing changes";
}

long voluntary_switches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
  return -1;
}

// The idle menu sleeps until a key or a signal comes: it is not woken from time to time.
TEST(StartScreen, AnIdleMenuSleepsWithoutWakingUp) {
  PtyScreen pty(brondex());
  ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
  ASSERT_TRUE(pty.wait_keys_taken(50));
  long before = voluntary_switches(pty.pid());
  pty.wait_until([] { return false; }, 1000);
  long woken = voluntary_switches(pty.pid()) - before;
  EXPECT_LE(woken, 1) << woken << " wake-ups in one second";
  pty.send("x");  // a key still wakes it, and is taken
  EXPECT_TRUE(pty.wait_keys_taken(50));
  EXPECT_GE(voluntary_switches(pty.pid()) - before, woken + 1);
}

}  // namespace
}  // namespace brondex::test
