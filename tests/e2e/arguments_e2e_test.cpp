// The program's arguments: exactly one "--help" or "--version" is answered on standard
// output, with status 0 (255 when that write fails), and the terminal is never touched;
// any other argument is ignored, and the program runs as it would without it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/pty_screen.h"
#include "tests/support/run_brondex.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

const std::string kMenu = "Split(1) or Join(2)?";

RunResult run_with(std::vector<std::string> arguments, StdoutKind stdout_kind) {
  RunOptions options;
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.stdout_kind = stdout_kind;
  options.deadline_ms = 10000;
  return run_program(options);
}

TEST(Arguments, HelpAndVersionAreAnsweredOnStandardOutput) {
  RunResult help = run_with({"--help"}, StdoutKind::Captured);
  EXPECT_EQ(help.status, std::optional<int>(0)) << help.describe();
  EXPECT_TRUE(help.out.starts_with("Usage: brondex\n")) << help.describe();
  for (const char* said :
       {"asks its questions on the screen", "printf '1data.bin\\r1000000\\r'", "man brondex"}) {
    EXPECT_NE(help.out.find(said), std::string::npos) << said << "\n" << help.describe();
  }
  EXPECT_EQ(help.out.find(kMenu), std::string::npos) << help.describe();
  EXPECT_EQ(help.err, "");

  RunResult version = run_with({"--version"}, StdoutKind::Captured);
  EXPECT_EQ(version.status, std::optional<int>(0)) << version.describe();
  EXPECT_EQ(version.out, std::string("brondex ") + BRONDEX_VERSION +
                             "\nCopyright (c) 2026 The brondex makers. MIT License.\n");
  EXPECT_EQ(version.err, "");
}

// The answer is the whole run: an answer that cannot be written is an error's status.
TEST(Arguments, AnAnswerThatCannotBeWrittenEndsWithTheErrorStatus) {
  for (const char* flag : {"--help", "--version"}) {
    for (StdoutKind kind : {StdoutKind::Closed, StdoutKind::BrokenPipe}) {
      SCOPED_TRACE(std::string(flag) + (kind == StdoutKind::Closed ? ", closed" : ", broken"));
      RunResult run = run_with({flag}, kind);
      EXPECT_EQ(run.status, std::optional<int>(255)) << run.describe();
    }
  }
}

// Every other argument is the design's: not read. The menu comes, and the end of the
// input ends it.
TEST(Arguments, AnyOtherArgumentIsIgnored) {
  const std::vector<std::vector<std::string>> cases = {
      {"-h"}, {"--Help"}, {"help"}, {"--help", "x"}, {"--version", "--help"}, {""}, {"data.bin"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : ""));
    RunResult run = run_with(arguments, StdoutKind::Captured);
    EXPECT_EQ(run.status, std::optional<int>(0)) << run.describe();
    EXPECT_NE(run.out.find(kMenu), std::string::npos) << run.describe();
  }
}

// At a terminal the answer is plain lines: no setting is changed, nothing is asked, and
// the screen is not cleared.
TEST(Arguments, AtATerminalTheAnswerLeavesTheTerminalAlone) {
  for (const char* flag : {"--help", "--version"}) {
    SCOPED_TRACE(flag);
    PtyScreen pty({BRONDEX_BINARY, flag});
    ASSERT_EQ(pty.wait_exit(), std::optional<int>(0)) << pty.screen();
    pty.pump();
    EXPECT_TRUE(
        pty.row(1).starts_with(flag == std::string("--help") ? "Usage: brondex" : "brondex "))
        << pty.screen();
    EXPECT_EQ(pty.output().find('\x1b'), std::string::npos) << pty.screen();
    EXPECT_TRUE(same_settings(pty.settings(), pty.initial_settings()));
  }
}

}  // namespace
}  // namespace brondex::test
