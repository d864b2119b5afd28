// The real program at the edges of a Linux user's world: a script run in the foreground
// and in the background of an interactive shell, a keyboard run started in the
// background, a window too small, a terminal that cannot place the cursor, Enter typed
// ahead, key files with either line end, é from the keyboard and from a script under a
// UTF-8 locale and under C, the end asked for while the terminal's answer is still due,
// the keys given back after the end, and the shell's line after a signal end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <vterm.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pty_screen.h"
#include "tests/support/run_brondex.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

const std::string kBrondex = BRONDEX_BINARY;
const std::string kMenu = "         Split(1) or Join(2)?";

bool menu_shown(const PtyScreen& pty) {
  return pty.row(10) == kMenu;
}

bool on_screen(const PtyScreen& pty, const std::string& text) {
  return pty.screen().find(text) != std::string::npos;
}

// brondex started from a shell line ("$0" is brondex).
std::vector<std::string> from_shell(const std::string& line) {
  return {"/bin/sh", "-c", line, kBrondex};
}

// A user's interactive shell with job control, its prompt "$ ".
std::vector<std::string> interactive_shell() {
  return {"/bin/bash", "--norc", "--noprofile", "-i"};
}

std::string file_or_empty(const std::string& path);

// The program keeps a signal ignored that was ignored at its start (as a shell leaves
// SIGINT and SIGQUIT for a command started with &): the ends tried here are made to reach
// it, whatever the test itself was started with.
void default_asked_end_signals() {
  signal(SIGINT, SIG_DFL);
  signal(SIGQUIT, SIG_DFL);
}

// The program a shell line started: the shell's one child process (0 while there is none).
pid_t child_of(pid_t shell) {
  const std::string children = file_or_empty("/proc/" + std::to_string(shell) + "/task/" +
                                             std::to_string(shell) + "/children");
  return children.empty() ? 0 : static_cast<pid_t>(std::stol(children));
}

std::string file_or_empty(const std::string& path) {
  return path_exists(path) ? read_file(path) : std::string();
}

// ---- scripts and the background

// Keys and output both redirected: the terminal is never touched, so the script runs in
// the foreground without a mark on the shell's screen, and in the background to its end.
TEST(TerminalEdges, AScriptRunsTheSameInTheForegroundAndInTheBackgroundOfAShell) {
  TempDir dir;
  write_file(dir.file("data.bin"), "12345");
  PtyOptions options;
  options.cwd = dir.path();
  options.env = {"PS1=$ ", "HISTFILE=/dev/null"};
  PtyScreen pty(interactive_shell(), options);
  ASSERT_TRUE(pty.wait_until([&] { return pty.row(1).starts_with("$"); })) << pty.screen();
  const std::size_t before_runs = pty.output().size();

  pty.send("echo before; printf '1data.bin\\r2\\r' | " + kBrondex +
           " > fg.txt; echo \"fg status $?\"\r");
  ASSERT_TRUE(pty.wait_until([&] { return on_screen(pty, "fg status 0"); })) << pty.screen();
  int before = 1;
  while (before < pty.rows() && pty.row(before) != "before") ++before;
  EXPECT_EQ(pty.row(before + 1), "fg status 0") << "the screen as the shell left it\n"
                                                << pty.screen();
  EXPECT_FALSE(on_screen(pty, "Split(1)")) << pty.screen();
  const std::string written = pty.output().substr(before_runs);
  EXPECT_EQ(written.find("\x1b[6n"), std::string::npos) << "no question asked";
  EXPECT_EQ(written.find("\x1b[2J"), std::string::npos) << "no screen cleared";
  EXPECT_EQ(file_or_empty(dir.file("data.003")), "5");

  pty.send("printf '1data.bin\\r3\\r' | " + kBrondex + " > bg.txt &\r");
  const std::string manifest = "\"data.bin\"\r\n2\r\n";
  EXPECT_TRUE(pty.wait_until([&] { return file_or_empty(dir.file("data.ini")) == manifest; }))
      << pty.screen();
  pty.send("wait; jobs; echo \"jobs listed\"\r");
  ASSERT_TRUE(pty.wait_until([&] { return on_screen(pty, "jobs listed\n"); })) << pty.screen();
  EXPECT_FALSE(on_screen(pty, "Stopped")) << pty.screen();
  EXPECT_EQ(file_or_empty(dir.file("data.002")), "45");
  pty.send("exit\r");
  EXPECT_TRUE(pty.wait_exit().has_value());
}

// A run whose keyboard is the terminal stops in the background, as every program that
// takes the terminal does, and draws its whole screen when it is brought back.
TEST(TerminalEdges, AKeyboardRunStartedInTheBackgroundStopsAndDrawsItsScreenOnContinue) {
  TempDir dir;
  PtyOptions options;
  options.cwd = dir.path();
  options.env = {"PS1=$ ", "HISTFILE=/dev/null"};
  PtyScreen pty(interactive_shell(), options);
  ASSERT_TRUE(pty.wait_until([&] { return pty.row(1).starts_with("$"); })) << pty.screen();
  pty.send("set -b; " + kBrondex + " &\r");
  ASSERT_TRUE(pty.wait_until([&] { return on_screen(pty, "Stopped"); })) << pty.screen();
  EXPECT_FALSE(on_screen(pty, "Split(1)")) << "nothing drawn while stopped\n" << pty.screen();
  pty.send("fg\r");
  ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
  for (int r = 2; r <= 8; ++r) EXPECT_EQ(pty.row(r), pty.row(1)) << pty.screen();
  EXPECT_EQ(pty.row(9), "") << pty.screen();
  pty.send("2");
  ASSERT_TRUE(pty.wait_for_row(11, "         Load ini ie: file.ini")) << pty.screen();
  pty.send("\x03");  // the break, then its key wait
  ASSERT_TRUE(pty.wait_until([&] { return on_screen(pty, "Hit any key"); })) << pty.screen();
  ASSERT_TRUE(pty.wait_until([&] {
    if (child_of(pty.pid()) == 0) return true;  // the shell's job has ended
    pty.send(" ");
    return false;
  })) << pty.screen();
  pty.send("exit\r");
  EXPECT_TRUE(pty.wait_exit().has_value());
}

// Only the keys redirected: the screen is drawn, but the cursor's shape, never asked for,
// is never changed (here the user's own steady bar).
TEST(TerminalEdges, WithOnlyTheKeysRedirectedTheCursorShapeIsNeverChanged) {
  TempDir dir;
  write_file(dir.file("keys"), "1ab");
  PtyOptions options;
  options.cwd = dir.path();
  PtyScreen pty(from_shell("printf '\\033[6 q'; exec \"$0\" <keys"), options);
  EXPECT_EQ(pty.wait_exit(), std::optional<int>(255));  // the input ends inside a line
  EXPECT_TRUE(on_screen(pty, "? ab")) << pty.screen();
  EXPECT_EQ(pty.output().find("\x1bP$q"), std::string::npos) << "the shape is not asked";
  EXPECT_EQ(pty.output().find(" q"), pty.output().find("\x1b[6 q") + 3) << pty.output();
  EXPECT_EQ(pty.cursor_shape(), VTERM_PROP_CURSORSHAPE_BAR_LEFT);
}

// ---- what the program needs of the terminal

// A compiled terminfo entry without cursor addressing in folder, named "nocup"; false
// when tic cannot make one.
bool make_entry_without_cursor_addressing(const TempDir& folder) {
  write_file(folder.file("nocup.src"),
             "nocup|a terminal without cursor addressing,\n\tcols#80, lines#24,\n"
             "\tbel=^G, cr=\\r, cud1=\\n, ind=\\n,\n");
  const std::string command =
      "tic -o '" + folder.path() + "' '" + folder.file("nocup.src") + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 && path_exists(folder.file("n/nocup"));
}

TEST(TerminalEdges, AWindowTooSmallOrATerminalThatCannotPlaceTheCursorIsToldAtStart) {
  TempDir entries;
  const bool have_entry = make_entry_without_cursor_addressing(entries);
  struct Case {
    const char* what;
    int rows, columns;
    std::vector<std::string> env;
    const char* told;  // the line on standard error; none: the program runs
  } cases[] = {
      {"14 rows", 14, 80, {}, "the window has 14 rows and 80 columns"},
      {"9 columns", 25, 9, {}, "the window has 25 rows and 9 columns"},
      {"TERM=dumb", 25, 80, {"TERM=dumb"}, "the terminal (TERM=dumb) cannot place the cursor"},
      {"an entry without cup",
       25,
       80,
       {"TERM=nocup", "TERMINFO=" + entries.path()},
       "the terminal (TERM=nocup) cannot place the cursor"},
      {"15 rows of 80", 15, 80, {}, nullptr},
      {"15 rows of 10", 15, 10, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!have_entry && c.env.size() > 1) continue;  // no tic to make the entry
    PtyOptions options;
    options.rows = c.rows;
    options.columns = c.columns;
    options.env = c.env;
    PtyScreen pty({kBrondex}, options);
    if (c.told == nullptr) {
      EXPECT_TRUE(pty.wait_until([&] {
        return !same_settings(pty.settings(), pty.initial_settings());
      })) << "takes the terminal";
      EXPECT_FALSE(pty.wait_exit(300).has_value());
      continue;
    }
    EXPECT_EQ(pty.wait_exit(), std::optional<int>(255));
    const std::string& out = pty.output();
    EXPECT_TRUE(out.starts_with("brondex: ")) << out;
    EXPECT_NE(out.find(c.told), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line, and nothing else written:\n" << out;
    EXPECT_TRUE(same_settings(pty.settings(), pty.initial_settings()));
  }
}

// The size taken at start holds for the run: a window made smaller later still answers the
// dialogue to its end (its questions stand on rows up to 14).
TEST(TerminalEdges, AWindowMadeSmallerLaterKeepsTheSizeTakenAtStart) {
  TempDir dir;
  write_file(dir.file("data.bin"), "12345");
  PtyOptions options;
  options.cwd = dir.path();
  PtyScreen pty({kBrondex}, options);
  ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
  winsize smaller{};
  smaller.ws_row = 12;
  smaller.ws_col = 80;
  ASSERT_EQ(ioctl(pty.master_fd(), TIOCSWINSZ, &smaller), 0);  // the kernel sends SIGWINCH
  pty.send("1data.bin\r2\r");
  EXPECT_EQ(pty.wait_exit(), std::optional<int>(0));
  EXPECT_EQ(file_or_empty(dir.file("data.003")), "5");
}

// ---- keys typed ahead, key files

// Typed before the program took the terminal, under its own settings (icrnl turns each
// Enter into a line feed): the keys still answer the dialogue to its end.
TEST(TerminalEdges, EntersTypedAheadOfTheStartAreTheEntersPressed) {
  TempDir dir;
  write_file(dir.file("data.bin"), "12345");
  PtyOptions options;
  options.cwd = dir.path();
  PtyScreen pty(from_shell("while [ ! -e go ]; do sleep 0.01; done; exec \"$0\""), options);
  ASSERT_TRUE(pty.initial_settings().c_iflag & ICRNL);
  pty.send("1data.bin\r2\r");
  ASSERT_TRUE(pty.wait_until([&] { return pty.typed_not_read() == 12; })) << pty.typed_not_read();
  write_file(dir.file("go"), "");
  EXPECT_EQ(pty.wait_exit(), std::optional<int>(0)) << pty.screen();
  EXPECT_TRUE(on_screen(pty, "Finished!!")) << pty.screen();
  EXPECT_EQ(file_or_empty(dir.file("data.003")), "5");
}

TEST(TerminalEdges, AKeyFilesLinesMayEndInLfInCrOrInBoth) {
  for (const char* keys : {"1data.bin\n2\n", "1data.bin\r2\r", "1data.bin\r\n2\r\n"}) {
    SCOPED_TRACE(testing::PrintToString(keys));
    TempDir dir;
    write_file(dir.file("data.bin"), "12345");
    RunOptions options;
    options.cwd = dir.path();
    options.typed = keys;
    const RunResult result = run_program(options);
    EXPECT_EQ(result.status, std::optional<int>(0)) << result.describe();
    EXPECT_TRUE(result.out.ends_with("Finished!!\r\n")) << result.describe();
    EXPECT_EQ(file_or_empty(dir.file("data.003")), "5");
  }
}

// ---- é from the keyboard and from a script

TEST(TerminalEdges, AnEAcuteFromAScriptIsDecodedUnderAUtf8LocaleOnly) {
  struct Case {
    const char* locale;
    int status;
  } cases[] = {{"LC_ALL=C.UTF-8", 0}, {"LC_ALL=C", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    TempDir dir;
    write_file(dir.file("caf\xC3\xA9.bin"), "12345");
    RunOptions options;
    options.cwd = dir.path();
    options.typed = "1caf\xC3\xA9.bin\r2\r";
    options.env = {c.locale};
    const RunResult result = run_program(options);
    EXPECT_EQ(result.status, std::optional<int>(c.status)) << result.describe();
    if (c.status == 0) {
      EXPECT_EQ(file_or_empty(dir.file("caf\xC3\xA9.003")), "5");
    } else {
      // the bytes are code page characters of their own: another name, not found
      EXPECT_EQ(reported_error(result.out), std::optional<std::string>("File not found"));
    }
  }
}

// A character of a UTF-8 script that the code page lacks, or a broken sequence, is no
// character of a name: never the name without it (ab.bin), nor a folder's '?'.
TEST(TerminalEdges, ACharacterTheCodePageLacksFromAScriptIsRefusedAsAName) {
  struct Case {
    const char* what;
    const char* typed;
    const char* error;
  } cases[] = {
      {"a euro sign",
       "1a\xE2\x82\xAC"
       "b.bin\r2\r",
       "Bad file name"},
      {"a broken sequence",
       "1a\xE2\x82"
       "b.bin\r2\r",
       "Bad file name"},
      {"a euro sign in a folder's name", "1q\xE2\x82\xAC/ab.bin\r2\r", "Bad file name"},
      {"a euro sign in the size", "1ab.bin\r\xE2\x82\xAC\r", "Redo from start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("ab.bin"), "12345");
    std::filesystem::create_directory(dir.file("q?"));
    write_file(dir.file("q?/ab.bin"), "12345");
    RunOptions options;
    options.cwd = dir.path();
    options.typed = c.typed;
    options.env = {"LC_ALL=C.UTF-8"};
    const RunResult result = run_program(options);
    EXPECT_NE(result.out.find(c.error), std::string::npos) << result.describe();
    EXPECT_FALSE(std::filesystem::exists(dir.file("ab.001")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("q?/ab.001")));
  }
}

// At the keyboard é is found under either locale; the transcript on a redirected standard
// output is UTF-8 under a UTF-8 locale and code page bytes under C.
TEST(TerminalEdges, AnEAcuteAtTheKeyboardIsWrittenToTheTranscriptInTheLocalesCharacterSet) {
  struct Case {
    const char* locale;
    const char* echoed;
  } cases[] = {{"LC_ALL=C.UTF-8", "? caf\xC3\xA9.bin\r\n"}, {"LC_ALL=C", "? caf\x82.bin\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    TempDir dir;
    write_file(dir.file("caf\xC3\xA9.bin"), "12345");
    PtyOptions options;
    options.cwd = dir.path();
    options.env = {c.locale};
    options.stdout_file = dir.file("transcript");
    PtyScreen pty({kBrondex}, options);
    ASSERT_TRUE(
        pty.wait_until([&] { return !same_settings(pty.settings(), pty.initial_settings()); }));
    pty.send("1caf\xC3\xA9.bin\r2\r");
    EXPECT_EQ(pty.wait_exit(), std::optional<int>(0)) << pty.screen();
    EXPECT_EQ(file_or_empty(dir.file("caf\xC3\xA9.003")), "5");
    const std::string transcript = file_or_empty(dir.file("transcript"));
    EXPECT_NE(transcript.find(c.echoed), std::string::npos) << testing::PrintToString(transcript);
  }
}

// ---- the ends and the terminal's late answer

// SIGTERM while the start's question is unanswered: the answer is waited for and dropped,
// as the normal end does, and keys typed meanwhile reach the next program in order.
TEST(TerminalEdges, AnEndAskedForWhileTheAnswerIsDueWaitsForItAndGivesTheKeysBack) {
  default_asked_end_signals();
  for (int signal_number : {SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    PtyOptions options;
    options.cwd = dir.path();
    options.answer_delay_ms = 800;
    PtyScreen pty(from_shell("\"$0\"; echo ended; stty -icanon -echo min 0 time 30; "
                             "cat >after.txt"),
                  options);
    ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
    ASSERT_GT(child_of(pty.pid()), 0);
    kill(child_of(pty.pid()), signal_number);
    pty.send("xy");
    ASSERT_TRUE(pty.wait_until([&] { return on_screen(pty, "ended"); }, 8000)) << pty.screen();
    pty.send("ls\r");
    EXPECT_TRUE(pty.wait_exit(8000).has_value());
    EXPECT_EQ(file_or_empty(dir.file("after.txt")), "xyls\n");
  }
}

// Keys typed while the normal end waits for the late answer go back to the terminal
// after its own settings are restored: Enter is mapped as the shell expects.
TEST(TerminalEdges, KeysTypedDuringTheEndsWaitGoBackUnderTheTerminalsOwnSettings) {
  TempDir dir;
  PtyOptions options;
  options.cwd = dir.path();
  options.answer_delay_ms = 800;
  PtyScreen pty(from_shell("\"$0\" </dev/null; echo ended; stty -icanon -echo min 0 time 30; "
                           "cat >after.txt"),
                options);
  ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
  pty.send("ab\r");
  ASSERT_TRUE(pty.wait_until([&] { return on_screen(pty, "ended"); }, 8000)) << pty.screen();
  pty.send("cd\r");
  EXPECT_TRUE(pty.wait_exit(8000).has_value());
  EXPECT_EQ(file_or_empty(dir.file("after.txt")), "ab\ncd\n");
}

// Keys typed in one go with the last answer, read by the program with it but never
// taken, go to the next program at the end, in the order typed.
TEST(TerminalEdges, KeysReadWithTheLastAnswerButNotTakenReachTheNextProgram) {
  TempDir dir;
  write_file(dir.file("data.bin"), "12345");
  PtyOptions options;
  options.cwd = dir.path();
  PtyScreen pty(from_shell("\"$0\"; echo \"ended $?\"; stty -icanon -echo min 0 time 10; "
                           "cat >after.txt"),
                options);
  ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
  pty.send("1data.bin\r2\rls\r");
  ASSERT_TRUE(pty.wait_until([&] { return on_screen(pty, "ended 0"); })) << pty.screen();
  EXPECT_TRUE(pty.wait_exit(8000).has_value());
  EXPECT_EQ(file_or_empty(dir.file("data.003")), "5");
  EXPECT_EQ(file_or_empty(dir.file("after.txt")), "ls\n");
}

// After a signal end in the middle of a typed line, what the shell writes next starts on
// a line of its own.
TEST(TerminalEdges, AfterASignalEndTheShellsLineStartsOnARowOfItsOwn) {
  default_asked_end_signals();
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGSEGV}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    PtyOptions options;
    options.cwd = dir.path();
    PtyScreen pty(from_shell("\"$0\"; echo next"), options);
    ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
    pty.send("1ab");
    ASSERT_TRUE(pty.wait_for_row(12, "         ? ab")) << pty.screen();
    ASSERT_TRUE(pty.wait_keys_taken(50));
    ASSERT_GT(child_of(pty.pid()), 0);
    kill(child_of(pty.pid()), signal_number);
    ASSERT_TRUE(pty.wait_until([&] { return on_screen(pty, "next"); })) << pty.screen();
    EXPECT_EQ(pty.row(12), "         ? ab") << pty.screen();  // the shell's notice, if any, below
    pty.wait_exit();
  }
}

}  // namespace
}  // namespace brondex::test
