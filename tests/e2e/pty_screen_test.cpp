// The pseudo-terminal harness itself, driven by small shell scripts: what a program
// writes lands in the right cells, typed bytes reach it, the emulator answers the cursor
// position query, and the exit status and redirections come through.
#include "tests/support/pty_screen.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <vterm.h>

#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

// Runs small `/bin/sh` scripts on a pseudo-terminal and compares the emulated screen, cursor,
// settings or exit status with what each script must produce. Most scripts print and then block in
// `read` or `sleep`, so the child is still there to be looked at. The script runs at its own pace,
// so a test waits for the expected row or for the exit before its plain checks.
std::vector<std::string> shell(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

TEST(PtyScreen, ShowsTextWhereTheProgramPutItAndFollowsTheCursor) {
  // The three octal bytes are the UTF-8 form of one character that fills one cell: from column 20
  // it takes 20, `x` takes 21, and the cursor rests at 22.
  PtyScreen pty(shell("printf '\\033[3;5Hhello\\033[10;20H\\342\\226\\221x'; read x"));
  ASSERT_TRUE(pty.wait_for_row(10, std::string(19, ' ') + "░x")) << pty.screen();
  EXPECT_EQ(pty.row(3), "    hello");
  EXPECT_EQ(pty.row(1), "");
  EXPECT_EQ(pty.cursor_row(), 10);
  EXPECT_EQ(pty.cursor_column(), 22);
}

TEST(PtyScreen, TypedBytesReachTheProgram) {
  PtyScreen pty(shell("read x; printf '\\033[2;1Hgot %s.' \"$x\"; read y"));
  pty.send("abc\r");
  EXPECT_TRUE(pty.wait_for_row(2, "got abc.")) << pty.screen();
}

TEST(PtyScreen, AnswersTheCursorPositionQuery) {
  // The reply, ESC `[5;7R`, is six bytes without a newline, hence `-icanon` and `bs=6`; `${r#?}`
  // drops the ESC so that the rest can be printed as text.
  PtyScreen pty(
      shell("stty -echo -icanon min 0 time 20; printf '\\033[5;7H\\033[6n';"
            " r=$(dd bs=6 count=1 2>/dev/null); printf '\\033[1;1H%s.' \"${r#?}\"; read x"));
  EXPECT_TRUE(pty.wait_for_row(1, "[5;7R.")) << pty.screen();
}

// A slow terminal's answer: late, and in pieces, the Esc first and alone.
TEST(PtyScreen, AnswersLateAndInPiecesWhereAsked) {
  PtyOptions options;
  options.answer_delay_ms = 150;
  options.answer_piece_gap_ms = 150;
  PtyScreen pty(
      shell("stty -echo -icanon min 1 time 0; printf '\\033[5;7H\\033[6n';"
            " a=$(dd bs=16 count=1 2>/dev/null | wc -c); b=$(dd bs=16 count=1 2>/dev/null | wc -c);"
            " printf '\\033[1;1H%s %s.' $a $b; read x"),
      options);
  EXPECT_TRUE(pty.wait_for_row(1, "1 5.")) << pty.screen();
  EXPECT_TRUE(pty.answers_sent());
}

TEST(PtyScreen, ReportsCursorVisibilityShapeAndTheAlternateScreen) {
  // `done` is printed last, so once it shows, the sequences before it have taken effect.
  PtyScreen pty(shell("printf '\\033[?25l\\033[4 q\\033[?1049h\\033[1;1Hdone'; read x"));
  ASSERT_TRUE(pty.wait_for_row(1, "done")) << pty.screen();
  EXPECT_FALSE(pty.cursor_visible());
  EXPECT_EQ(pty.cursor_shape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
  EXPECT_TRUE(pty.alternate_screen());
  EXPECT_TRUE(pty.alternate_screen_used());
}

TEST(PtyScreen, GivesTheExitStatusOrTheSignal) {
  struct Case {
    const char* script;
    // The exit code, or 128 plus the signal's number: SIGTERM gives 143.
    int status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -TERM $$", 128 + 15},
  };
  for (const Case& c : cases) {
    PtyScreen pty(shell(c.script));
    EXPECT_EQ(pty.wait_exit(), std::optional<int>(c.status)) << c.script;
  }
}

TEST(PtyScreen, RedirectsStandardStreamsAndSetsTheEnvironment) {
  TempDir dir;
  write_file(dir.file("in"), "line one\n");
  PtyOptions options;
  options.cwd = dir.path();
  options.stdin_file = dir.file("in");
  options.stdout_file = dir.file("out");
  // `HOME=` takes the variable away: `${HOME-unset}` gives `unset` only for a missing variable,
  // not for an empty one.
  options.env = {"EXTRA=yes", "HOME="};
  PtyScreen pty(shell("cat; printf '%s %s %s %s' \"$TERM\" \"$LANG\" \"$EXTRA\" \"${HOME-unset}\";"
                      " pwd >/dev/tty"),
                options);
  ASSERT_EQ(pty.wait_exit(), std::optional<int>(0));
  EXPECT_EQ(read_file(dir.file("out")), "line one\nxterm-256color C.UTF-8 yes unset");
  EXPECT_EQ(pty.row(1), dir.path()) << pty.screen();
}

TEST(PtyScreen, TakesTheSizeAsked) {
  PtyOptions options;
  options.rows = 10;
  options.columns = 40;
  PtyScreen pty(shell("stty size; read x"), options);
  EXPECT_TRUE(pty.wait_for_row(1, "10 40")) << pty.screen();
  EXPECT_EQ(pty.rows(), 10);
  EXPECT_EQ(pty.columns(), 40);
}

TEST(PtyScreen, SeesTheTerminalSettingsAndWhatIsTypedButNotRead) {
  // Raw mode hands over bytes without waiting for a line end, so `read` takes `abc` and goes on
  // waiting.
  PtyScreen pty(shell("stty raw -echo; printf 'ready'; read -r x; exec sleep 10"));
  ASSERT_TRUE(pty.wait_for_row(1, "ready")) << pty.screen();
  EXPECT_TRUE(same_settings(pty.initial_settings(), pty.initial_settings()));
  EXPECT_FALSE(same_settings(pty.settings(), pty.initial_settings())) << "stty changed them";
  EXPECT_FALSE(pty.settings().c_lflag & ECHO);
  EXPECT_TRUE(pty.initial_settings().c_lflag & ECHO);
  pty.send("abc");
  EXPECT_TRUE(pty.wait_keys_taken(0)) << "read takes the bytes";
  EXPECT_EQ(pty.typed_not_read(), 0);
}

TEST(PtyScreen, TellsAStoppedChildAndShowsWhatAnotherProgramWrites) {
  // `exec` puts `sleep` in the shell's own process, so `pid()` names the one process to stop and
  // continue.
  PtyScreen pty(shell("printf 'mine'; exec sleep 10"));
  ASSERT_TRUE(pty.wait_for_row(1, "mine")) << pty.screen();
  kill(pty.pid(), SIGSTOP);
  EXPECT_TRUE(pty.wait_until([&] { return pty.process_state() == 'T'; }));
  // The child is stopped, so this text can't come from it.
  pty.write_to_terminal("\x1b[3;1Hfrom the shell");
  EXPECT_TRUE(pty.wait_for_row(3, "from the shell")) << pty.screen();
  kill(pty.pid(), SIGCONT);
  EXPECT_TRUE(pty.wait_until([&] { return pty.process_state() == 'S'; }));
}

}  // namespace
}  // namespace brondex::test
