// The real program and its terminal in the states a terminal really gets into: a hang-up
// with SIGHUP ignored, a file size limit, the bytes a terminal sends that are no keys
// (answers, strings, mouse and focus reports), answers that come late, a user's own
// cursor shape, and a start with too little memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <vterm.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/pty_screen.h"
#include "tests/support/run_brondex.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

const std::string kMenu = "         Split(1) or Join(2)?";
const std::string kPrompt = "         ?";

bool menu_shown(const PtyScreen& pty) {
  return pty.row(10) == kMenu;
}

// brondex started from a shell line, as a user's shell would run it ("$0" is brondex).
std::vector<std::string> from_shell(const std::string& line) {
  return {"/bin/sh", "-c", line, BRONDEX_BINARY};
}

// ---- a hang-up

TEST(TerminalStates, AHangUpWithSighupIgnoredEndsTheProgramAtOnce) {
  struct Case {
    const char* where;
    const char* keys;     // typed before the hang-up
    const char* waiting;  // on the screen while the program waits there
    int status;
  } cases[] = {
      {"at the menu", "", "Split(1) or Join(2)?", 0},
      {"in a line input", "1da", "? da",
       255},  // Error::InputPastEndOfFile, as for redirected input
      {"in the final key wait", "2\r", "Hit any key to return to system", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TempDir dir;
    PtyOptions options;
    options.cwd = dir.path();
    PtyScreen pty(from_shell("trap '' HUP; exec \"$0\""), options);
    ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
    pty.send(c.keys);
    ASSERT_TRUE(pty.wait_until([&] { return pty.screen().find(c.waiting) != std::string::npos; }))
        << pty.screen();
    ASSERT_TRUE(pty.wait_keys_taken(50));
    const long before = pty.cpu_ticks();
    pty.hang_up();
    long after = before;
    // it ends within two seconds, and the time it takes is spent asleep, not spinning
    ASSERT_TRUE(pty.wait_until(
        [&] {
          const long ticks = pty.cpu_ticks();
          if (ticks >= 0) after = ticks;
          return pty.process_state() == 'Z' || ticks < 0;
        },
        2000))
        << "still running after the hang-up";
    EXPECT_LE(after - before, 5) << "processor ticks after the hang-up";
    EXPECT_EQ(pty.wait_exit(), std::optional<int>(c.status));
  }
}

// ---- a file size limit

TEST(TerminalStates, AFileSizeLimitIsADiskFullAndTheTerminalComesBack) {
  struct Case {
    const char* job;
    const char* keys;
    rlim_t limit;
    const char* made;  // the file the limit stops
    std::size_t kept;  // with the bytes it keeps; none for a joined file, never named
  } cases[] = {
      {"split", "1data.bin\r200000\r", 100'000, "data.001", 100'000},
      {"join", "2data.ini\r", 250'000, "data.bin", 0},
  };
  const std::string source = pattern_bytes(300'000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    TempDir dir;
    if (std::string(c.job) == "split") {
      write_file(dir.file("data.bin"), source);
    } else {
      for (int i = 0; i < 3; ++i)
        write_file(dir.file("data.00" + std::to_string(i + 1)),
                   source.substr(i * 100'000, 100'000));
      write_file(dir.file("data.ini"), "\"data.bin\"\r\n3\r\n");
    }
    PtyOptions options;
    options.cwd = dir.path();
    options.limits = {{RLIMIT_FSIZE, c.limit}};
    PtyScreen pty({BRONDEX_BINARY}, options);  // SIGXFSZ as the shell leaves it: its default
    ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
    pty.send(c.keys);
    ASSERT_TRUE(pty.wait_until([&] {
      return pty.screen().find("Hit any key to return to system") != std::string::npos;
    })) << pty.screen();
    EXPECT_NE(pty.screen().find("Disk full in module BRONDEX  at address "), std::string::npos)
        << pty.screen();
    pty.wait_until([] { return false; }, 400);  // keys typed during the pause are thrown away
    pty.send("x");
    EXPECT_EQ(pty.wait_exit(), std::optional<int>(255)) << pty.screen();
    EXPECT_TRUE(same_settings(pty.settings(), pty.initial_settings()));
    EXPECT_TRUE(pty.cursor_visible());
    if (c.kept == 0) {
      EXPECT_FALSE(path_exists(dir.file(c.made)));
    } else {
      EXPECT_EQ(read_file(dir.file(c.made)), source.substr(0, c.kept));
    }
  }
}

// ---- what a terminal sends that is no key

struct Report {
  const char* what;
  const char* bytes;
};
const Report kReports[] = {
    {"an OSC colour answer ended by ST", "\x1b]11;rgb:0000/0000/0000\x1b\\"},
    {"an OSC colour answer ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07"},
    {"a DCS answer", "\x1bP1$r2 q\x1b\\"},
    {"an APC string", "\x1b_12 body\x1b\\"},
    {"a PM string", "\x1b^12\x1b\\"},
    {"an SOS string", "\x1bX12\x1b\\"},
    {"an X10 mouse report", "\x1b[M 21"},
    {"an SGR mouse press and release", "\x1b[<0;12;2M\x1b[<0;12;2m"},
    {"a urxvt mouse report", "\x1b[32;12;2M"},
    {"focus in and out", "\x1b[I\x1b[O"},
    {"a cursor position report", "\x1b[12;1R"},
    {"device attributes", "\x1b[?62;22c\x1b[>1;10;0c"},
    {"bracketed paste markers", "\x1b[200~\x1b[201~"},
};

TEST(TerminalStates, TerminalReportsNeitherChooseAtTheMenuNorTypeIntoALine) {
  for (const Report& r : kReports) {
    SCOPED_TRACE(r.what);
    TempDir dir;
    PtyOptions options;
    options.cwd = dir.path();
    PtyScreen pty({BRONDEX_BINARY}, options);
    ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
    const std::size_t sent = pty.output().size();
    pty.send(r.bytes);
    ASSERT_TRUE(pty.wait_keys_taken(100));
    pty.pump();
    EXPECT_EQ(pty.row(11), "") << "no dialogue starts\n" << pty.screen();
    EXPECT_EQ(pty.output().size(), sent) << "nothing is drawn, no bell";
    // In a line, only the keys typed around the report are there, in order.
    pty.send("1ab");
    pty.send(r.bytes);
    pty.send("cd");
    ASSERT_TRUE(pty.wait_keys_taken(100));
    pty.pump();
    EXPECT_EQ(pty.row(12), kPrompt + " abcd") << pty.screen();
    EXPECT_EQ(pty.output().find('\a'), std::string::npos) << "no bell";
  }
}

// Over a slow link a report comes in parts, 100 ms apart: the parts are still one report,
// at the menu and in a line.
TEST(TerminalStates, ReportsWhoseBytesComeApartAreStillNoKeys) {
  struct Case {
    const char* what;
    std::vector<std::string> parts;
  } cases[] = {
      {"a cursor report cut after its row", {"\x1b[5", ";2R"}},
      {"a cursor report a byte at a time", {"\x1b[", "5", ";", "2", "R"}},
      {"an X10 mouse report cut after Esc [ M", {"\x1b[M", "1!!"}},
      {"a mode report cut before its $", {"\x1b[4;2", "$y"}},
  };
  const auto send_apart = [](PtyScreen& pty, const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
      pty.send(part);
      pty.wait_until([] { return false; }, 100);  // the link's pace, not a wait for a state
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    PtyOptions options;
    options.cwd = dir.path();
    PtyScreen pty({BRONDEX_BINARY}, options);
    ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
    send_apart(pty, c.parts);
    ASSERT_TRUE(pty.wait_keys_taken(100));
    pty.pump();
    EXPECT_EQ(pty.row(11), "") << "no dialogue starts\n" << pty.screen();
    pty.send("1ab");
    send_apart(pty, c.parts);
    pty.send("cd");
    ASSERT_TRUE(pty.wait_keys_taken(100));
    pty.pump();
    EXPECT_EQ(pty.row(12), kPrompt + " abcd") << pty.screen();
  }
}

// ---- answers that come late

// The cursor position answer comes after the start has stopped waiting for it, and after
// the program has ended: the program that reads the terminal next gets none of it, but
// does get the keys typed for it.
TEST(TerminalStates, ALateCursorReportNeverReachesTheNextProgram) {
  for (int delay : {300, 800}) {
    SCOPED_TRACE(std::to_string(delay) + " ms");
    TempDir dir;
    PtyOptions options;
    options.cwd = dir.path();
    options.answer_delay_ms = delay;
    PtyScreen pty(from_shell("\"$0\" </dev/null; echo ended; stty -icanon -echo min 0 time 30; "
                             "cat >after.txt"),
                  options);
    ASSERT_TRUE(pty.wait_until([&] { return pty.screen().find("ended") != std::string::npos; }))
        << pty.screen();
    pty.wait_until([] { return false; }, delay + 100);  // the answer has come by now
    pty.send("ls\r");
    EXPECT_TRUE(pty.wait_exit(8000).has_value());
    EXPECT_EQ(read_file(dir.file("after.txt")), "ls\n");
    EXPECT_EQ(pty.output().find("\x1b[6n"), pty.output().rfind("\x1b[6n")) << "asked once";
  }
}

// The answers to the start's questions come 170 to 300 ms late, about when the menu is
// drawn, and in pieces: the Esc alone, then the rest 60 ms later. While a question is
// unanswered such bytes are its answer, never keys: the "1" of "5;1R" starts no split.
TEST(TerminalStates, ALateAnswerInPiecesIsNoKey) {
  for (int delay : {170, 230, 300}) {
    SCOPED_TRACE(std::to_string(delay) + " ms");
    TempDir dir;
    PtyOptions options;
    options.cwd = dir.path();
    options.answer_delay_ms = delay;
    options.answer_piece_gap_ms = 60;
    PtyScreen pty(from_shell("printf '\\033[5;1H'; exec \"$0\""), options);
    ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty) && pty.answers_sent(); }))
        << pty.screen();
    ASSERT_TRUE(pty.wait_keys_taken(100));
    pty.pump();
    EXPECT_EQ(pty.row(11), "") << "no dialogue starts\n" << pty.screen();
    pty.send("2");
    ASSERT_TRUE(pty.wait_for_row(12, kPrompt)) << pty.screen();
    pty.send("ab");
    ASSERT_TRUE(pty.wait_keys_taken(50));
    pty.pump();
    EXPECT_EQ(pty.row(12), kPrompt + " ab") << pty.screen();
  }
}

// ---- the cursor shape

TEST(TerminalStates, TheUsersCursorShapeIsGivenBack) {
  struct Case {
    const char* run;
    const char* keys;
    int answer_delay_ms;
  } cases[] = {
      {"ended while a line is edited", "1ab", 0},
      {"ended after a line was taken", "1a.b\r", 0},
      {"the terminal says its shape late", "1ab", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    TempDir dir;
    PtyOptions options;
    options.cwd = dir.path();
    options.answer_delay_ms = c.answer_delay_ms;
    // a steady bar, the user's own choice
    PtyScreen pty(from_shell("printf '\\033[6 q'; exec \"$0\""), options);
    ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
    pty.wait_until([] { return false; }, c.answer_delay_ms);
    pty.send(c.keys);
    ASSERT_TRUE(pty.wait_keys_taken(50));
    kill(pty.pid(), SIGTERM);
    EXPECT_EQ(pty.wait_exit(), std::optional<int>(128 + SIGTERM));
    EXPECT_EQ(pty.cursor_shape(), VTERM_PROP_CURSORSHAPE_BAR_LEFT) << pty.output();
    EXPECT_EQ(pty.output().find("\x1b[0 q"), std::string::npos) << "never the default shape";
  }
  // A menu-only run writes no shape at all.
  PtyScreen pty({BRONDEX_BINARY});
  ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
  kill(pty.pid(), SIGTERM);
  EXPECT_EQ(pty.wait_exit(), std::optional<int>(128 + SIGTERM));
  std::string output = pty.output();
  const std::size_t question = output.find("\x1bP$q q\x1b\\");
  if (question != std::string::npos) output.erase(question, 7);
  EXPECT_EQ(output.find(" q"), std::string::npos) << "only the question";
}

// The terminal says its shape 800 ms late, after an asked end began: the end waits for the
// answer (within 1.5 s of the question), as the normal end does, and gives back the shape
// it says, the user's own, never the terminal's default.
TEST(TerminalStates, AShapeAnsweredAfterASignalEndBeganIsTheOneGivenBack) {
  for (int signal_number : {SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir dir;
    PtyOptions options;
    options.cwd = dir.path();
    options.answer_delay_ms = 800;
    // a steady bar, the user's own choice
    PtyScreen pty(from_shell("printf '\\033[6 q'; exec \"$0\""), options);
    ASSERT_TRUE(pty.wait_until([&] { return menu_shown(pty); })) << pty.screen();
    pty.send("1ab");  // a line: the shape is changed
    ASSERT_TRUE(pty.wait_for_row(12, kPrompt + " ab")) << pty.screen();
    ASSERT_FALSE(pty.answers_sent()) << "the answer came before the end began";
    kill(pty.pid(), signal_number);
    EXPECT_EQ(pty.wait_exit(), std::optional<int>(128 + signal_number)) << pty.screen();
    EXPECT_EQ(pty.cursor_shape(), VTERM_PROP_CURSORSHAPE_BAR_LEFT) << pty.output();
    EXPECT_EQ(pty.output().find("\x1b[0 q"), std::string::npos) << "never the default shape";
  }
}

// ---- a start with too little memory

// From the smallest address space the loader can start the program in, upwards: the start
// either fails with its report alone and 255, or runs; it never aborts.
TEST(TerminalStates, AStartWithTooLittleMemoryReportsAndNeverAborts) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer needs more address space than any limit";
  int reports = 0;
  bool ran = false;
  for (rlim_t kib = 2048; kib <= 65536 && !ran; kib += 16) {
    RunOptions options;
    options.limits = {{RLIMIT_AS, kib * 1024}};
    RunResult run = run_program(options);
    ASSERT_TRUE(run.status.has_value()) << kib << " KiB: " << run.describe();
    if (*run.status == 127) continue;  // the loader could not map the libraries
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    if (*run.status == 0) {
      ran = true;
      continue;
    }
    EXPECT_EQ(*run.status, 255) << run.describe();
    EXPECT_TRUE(run.out == "Out of memory" || run.out == "Error during run-time initialization")
        << run.describe();
    ++reports;
  }
  EXPECT_TRUE(ran) << "no limit let the program run";
  if (reports == 0) std::printf("no limit made the start fail after the loader\n");
}

}  // namespace
}  // namespace brondex::test
