// The Linux host on a real terminal (a pseudo-terminal read back through an emulator),
// driven by the host probe: geometry and start cursor, raw keys, the lone Esc, cursor
// shapes and their reset, the terminal given back on an abort, a crash or an exit, the
// glyphs with and without UTF-8, and no terminal at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <vterm.h>

#include <cstdlib>
#include <string>

#include "tests/support/pty_screen.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

std::vector<std::string> probe() {
  return {test_program("host_probe")};
}

// The probe started by a shell that first puts the terminal's cursor at (row, column).
std::vector<std::string> probe_with_cursor_at(int row, int column) {
  return {"/bin/sh", "-c",
          "printf '\\033[" + std::to_string(row) + ";" + std::to_string(column) + "H'; exec " +
              test_program("host_probe")};
}

// Waits until the probe has listed n keys; returns them as "CC SS" texts.
std::vector<std::string> keys_listed(PtyScreen& pty, std::size_t n) {
  std::vector<std::string> keys;
  pty.wait_until([&] { return pty.row(static_cast<int>(n) + 1).starts_with("key "); });
  for (int r = 2; r <= 19 && pty.row(r).starts_with("key "); ++r)
    keys.push_back(pty.row(r).substr(4));
  return keys;
}

TEST(LinuxHost, TakesTheTerminalsSizeAndWhereItsCursorStood) {
  struct Case {
    int rows, columns, cursor_row, cursor_column;
  } cases[] = {{25, 80, 1, 1}, {25, 80, 7, 12}, {25, 80, 25, 80}, {43, 132, 40, 100}};
  for (const Case& c : cases) {
    PtyOptions options;
    options.rows = c.rows;
    options.columns = c.columns;
    PtyScreen pty(probe_with_cursor_at(c.cursor_row, c.cursor_column), options);
    std::string want = "rows=" + std::to_string(c.rows) + " columns=" + std::to_string(c.columns) +
                       " start=" + std::to_string(c.cursor_row) + "," +
                       std::to_string(c.cursor_column) + " stdin=1 stdout=1";
    EXPECT_TRUE(pty.wait_for_row(1, want)) << pty.screen();
  }
}

TEST(LinuxHost, KeysTypedWhileTheCursorIsAskedForAreKept) {
  PtyScreen pty(probe_with_cursor_at(9, 30));
  pty.send("ab\x1b[A");  // before the terminal can answer the question
  ASSERT_TRUE(pty.wait_until([&] { return pty.row(1).starts_with("rows=25 columns=80 start=9,"); }))
      << pty.screen();
  EXPECT_EQ(keys_listed(pty, 3), (std::vector<std::string>{"61 1E", "62 30", "E0 48"}))
      << pty.screen();
}

TEST(LinuxHost, ControlKeysReachTheProgramAsCharacters) {
  PtyScreen pty(probe());
  ASSERT_TRUE(pty.wait_for_row(1, "rows=")) << pty.screen();
  // Ctrl-C, Ctrl-Z, Ctrl-S, Ctrl-Q, Ctrl-backslash, Enter, both Backspaces, Ctrl-T
  pty.send("\x03\x1a\x13\x11\x1c\r\x7f\x08\x14");
  EXPECT_EQ(keys_listed(pty, 9),
            (std::vector<std::string>{"03 2E", "1A 2C", "13 1F", "11 10", "1C 2B", "0D 1C", "08 0E",
                                      "08 0E", "14 14"}))
      << pty.screen();
  // neither stopped by Ctrl-Z nor ended by Ctrl-C or Ctrl-backslash; it may still be
  // busy with the last key when the screen shows it
  const char state = pty.process_state();
  EXPECT_TRUE(state == 'S' || state == 'R') << "still running: " << state;
}

TEST(LinuxHost, ALoneEscIsTheEscKeyAndASequenceIsOneKey) {
  PtyScreen pty(probe());
  ASSERT_TRUE(pty.wait_for_row(1, "rows=")) << pty.screen();
  pty.send("\x1b");
  ASSERT_EQ(keys_listed(pty, 1), (std::vector<std::string>{"1B 01"})) << pty.screen();
  pty.send("\x1b[1;5D\x1b[99~\x1bOP");
  EXPECT_EQ(keys_listed(pty, 4), (std::vector<std::string>{"1B 01", "E0 73", "00 FF", "00 3B"}))
      << pty.screen();
}

TEST(LinuxHost, ASequenceSplitAcrossReadsIsStillOneKey) {
  PtyOptions options;
  options.env = {"ESCDELAY=1000"};  // the rest comes well within the escape delay
  PtyScreen pty(probe(), options);
  ASSERT_TRUE(pty.wait_for_row(1, "rows=")) << pty.screen();
  pty.send("\x1b[");
  ASSERT_TRUE(pty.wait_keys_taken(0));
  pty.send("1;5C");
  EXPECT_EQ(keys_listed(pty, 1), (std::vector<std::string>{"E0 74"})) << pty.screen();
}

TEST(LinuxHost, CursorShapesFollowTheFrameAndTheEndRestoresTheStartShape) {
  PtyScreen pty(probe());
  ASSERT_TRUE(pty.wait_for_row(1, "rows=")) << pty.screen();
  EXPECT_FALSE(pty.cursor_visible());
  struct Case {
    const char* key;
    bool visible;
    int shape;
  } cases[] = {{"N", true, VTERM_PROP_CURSORSHAPE_UNDERLINE},
               {"I", true, VTERM_PROP_CURSORSHAPE_BLOCK},
               {"N", true, VTERM_PROP_CURSORSHAPE_UNDERLINE},
               {"H", false, VTERM_PROP_CURSORSHAPE_UNDERLINE}};
  std::size_t keys = 0;
  for (const Case& c : cases) {
    pty.send(c.key);
    keys_listed(pty, ++keys);
    EXPECT_TRUE(pty.wait_until([&] { return pty.cursor_visible() == c.visible; })) << c.key;
    EXPECT_EQ(pty.cursor_shape(), c.shape) << c.key;
  }
  pty.send("Q");
  EXPECT_EQ(pty.wait_exit(), std::optional<int>(0));
  EXPECT_TRUE(pty.cursor_visible());
  EXPECT_EQ(pty.cursor_shape(), VTERM_PROP_CURSORSHAPE_BLOCK) << "the terminal's default again";
  EXPECT_EQ(pty.cursor_row(), 7) << "where the last frame had it";
  EXPECT_TRUE(same_settings(pty.settings(), pty.initial_settings()));
}

// Ways out that bypass the host's finish still give the terminal back.
TEST(LinuxHost, AbortsCrashesAndExitsGiveTheTerminalBack) {
  struct Case {
    const char* key;
    int status;
  } cases[] = {{"A", 128 + SIGABRT}, {"V", 128 + SIGSEGV}, {"X", 3}};
  for (const Case& c : cases) {
    PtyScreen pty(probe());
    ASSERT_TRUE(pty.wait_for_row(1, "rows=")) << pty.screen();
    pty.send("N");  // a cursor shape to take back
    keys_listed(pty, 1);
    pty.send("H");
    keys_listed(pty, 2);
    EXPECT_FALSE(same_settings(pty.settings(), pty.initial_settings()));
    pty.send(c.key);
    EXPECT_EQ(pty.wait_exit(), std::optional<int>(c.status)) << c.key;
    EXPECT_TRUE(same_settings(pty.settings(), pty.initial_settings())) << c.key;
    EXPECT_TRUE(pty.cursor_visible()) << c.key;
    EXPECT_EQ(pty.cursor_shape(), VTERM_PROP_CURSORSHAPE_BLOCK) << c.key;
    EXPECT_TRUE(pty.row(1).starts_with("rows=")) << "the screen is kept\n" << pty.screen();
  }
}

TEST(LinuxHost, TheLinuxConsoleGetsItsOwnCursorSequences) {
  PtyOptions options;
  options.env = {"TERM=linux"};
  PtyScreen pty(probe(), options);
  ASSERT_TRUE(pty.wait_for_row(1, "rows=")) << pty.screen();
  pty.send("I");
  keys_listed(pty, 1);
  ASSERT_TRUE(pty.wait_until([&] { return pty.output().find("\x1b[?6c") != std::string::npos; }));
  pty.send("Q");
  EXPECT_EQ(pty.wait_exit(), std::optional<int>(0));
  EXPECT_NE(pty.output().find("\x1b[?0c"), std::string::npos);
  EXPECT_EQ(pty.output().find(" q"), std::string::npos) << "no DECSCUSR for the Linux console";
}

TEST(LinuxHost, GlyphsAreShownInUtf8OrAsAsciiStandIns) {
  struct Case {
    const char* lang;
    std::string row_20_start;  // bytes 0x00..0x05
    std::string row_22_part;   // bytes 0xB0..0xB3 at columns 49..52
  } cases[] = {{"LANG=C.UTF-8", " ☺☻♥♦♣", "░▒▓│"}, {"LANG=C", " oo***", ":%#|"}};
  for (const Case& c : cases) {
    PtyOptions options;
    options.env = {c.lang};
    PtyScreen pty(probe(), options);
    ASSERT_TRUE(pty.wait_for_row(1, "rows=")) << pty.screen();
    pty.send("G");
    ASSERT_TRUE(pty.wait_for_row(20, c.row_20_start)) << c.lang << "\n" << pty.screen();
    EXPECT_NE(pty.row(22).find(c.row_22_part), std::string::npos) << c.lang << "\n" << pty.screen();
    if (std::string(c.lang) == "LANG=C") {
      for (char ch : pty.output()) ASSERT_LT(static_cast<uint8_t>(ch), 0x80) << "ASCII only";
    }
  }
}

// No controlling terminal: a 25 x 80 screen, neither stream is the console, and a wait
// for ever for a key ends without one instead of hanging.
TEST(LinuxHost, WithoutATerminalNoKeyComes) {
  TempDir dir;
  std::string command = "cd " + dir.path() + " && timeout 20 setsid -w " +
                        test_program("host_probe") + " </dev/null >out 2>&1";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dir.file("out")), "rows=25 columns=80 start=1,1 stdin=0 stdout=0 key=none\n");
}

// Standard streams on the terminal but redirected are not the console; the keys still
// come from the terminal.
TEST(LinuxHost, RedirectedStreamsAreNotTheConsole) {
  TempDir dir;
  write_file(dir.file("in"), "");
  PtyOptions options;
  options.stdin_file = dir.file("in");
  PtyScreen pty(probe(), options);
  ASSERT_TRUE(pty.wait_for_row(1, "rows=25 columns=80 start=1,1 stdin=0 stdout=1")) << pty.screen();
  pty.send("z");
  EXPECT_EQ(keys_listed(pty, 1), (std::vector<std::string>{"7A 2C"}));
}

}  // namespace
}  // namespace brondex::test
