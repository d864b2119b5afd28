// The whole program, a split and a join from start to end: typed at the keyboard of a
// terminal and looked at on its screen, and scripted with standard input and output
// redirected to files, where the transcript is compared byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "tests/support/pty_screen.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

const std::string kSplitQuestion = "File to split with extention. ie: file.zip not file";
const std::string kSizeQuestion =
    "Size of files to split to in bytes up to2,000,000,000(thats 2 gigs!)";
const std::string kJoinQuestion = "Load ini ie: file.ini";
const std::string kOpening = "No status bar, it goes twice as fast without it";
const std::string kMenu = "Split(1) or Join(2)?";
const std::regex kFileNotFound(
    "File not found in module BRONDEX  at address [0-9A-F]{4}:[0-9A-F]{4}");

std::string at_column(int column, const std::string& text) {
  return std::string(static_cast<std::size_t>(column - 1), ' ') + text;
}

void expect_rows(const PtyScreen& pty, int first, const std::vector<std::string>& rows) {
  for (std::size_t k = 0; k < rows.size(); ++k) {
    int row = first + static_cast<int>(k);
    EXPECT_EQ(pty.row(row), rows[k]) << "row " << row << "\n" << pty.screen();
  }
}

class SplitJoinE2e : public ::testing::Test {
 protected:
  PtyOptions in_dir() const {
    PtyOptions options;
    options.cwd = dir_.path();
    return options;
  }
  // Starts brondex and answers the menu.
  std::unique_ptr<PtyScreen> start(const std::string& menu_key) {
    auto pty = std::make_unique<PtyScreen>(std::vector<std::string>{BRONDEX_BINARY}, in_dir());
    EXPECT_TRUE(pty->wait_for_row(10, at_column(10, kMenu))) << pty->screen();
    pty->send(menu_key);
    EXPECT_TRUE(pty->wait_for_row(12, at_column(10, "?"))) << pty->screen();
    return pty;
  }
  TempDir dir_;
};

TEST_F(SplitJoinE2e, ASplitAndAJoinTypedAtTheKeyboard) {
  const std::string source = std::string("\0\x1A\r\n\xFFxyz", 8) + std::string(1000, 'q');
  write_file(dir_.file("data.bin"), source);

  auto split = start("1");
  split->send("data.bin\r");
  ASSERT_TRUE(split->wait_for_row(14, at_column(10, "?"))) << split->screen();
  split->send("300\r");
  EXPECT_EQ(split->wait_exit(), std::optional<int>(0));
  expect_rows(
      *split, 11,
      {at_column(10, kSplitQuestion), at_column(10, "? data.bin"), at_column(10, kSizeQuestion),
       at_column(10, "? 300"), "", kOpening, "Finished!!", ""});
  EXPECT_EQ(split->cursor_row(), 18);
  EXPECT_EQ(split->cursor_column(), 1);
  EXPECT_EQ(read_file(dir_.file("data.004")), source.substr(900));
  EXPECT_EQ(read_file(dir_.file("data.ini")), "\"data.bin\"\r\n4\r\n");

  std::filesystem::remove(dir_.file("data.bin"));
  auto join = start("2");
  join->send("data.ini\r");
  EXPECT_EQ(join->wait_exit(), std::optional<int>(0));
  expect_rows(*join, 11,
              {at_column(10, kJoinQuestion), at_column(10, "? data.ini"), kOpening,
               "Joined, now enjoy!", ""});
  EXPECT_EQ(join->cursor_row(), 15);
  EXPECT_EQ(join->cursor_column(), 1);
  EXPECT_EQ(read_file(dir_.file("data.bin")), source);
}

// What the user saw is in the bytes the terminal got, as a recording or an expect script
// sees them: each question's "? " whole, and the cursor put back at the end once.
TEST_F(SplitJoinE2e, TheTerminalsBytesHoldThePromptsAndTheEndOnce) {
  write_file(dir_.file("data.bin"), "hello");
  auto split = start("1");
  split->send("data.bin\r");
  ASSERT_TRUE(split->wait_for_row(14, at_column(10, "?"))) << split->screen();
  split->send("2\r");
  EXPECT_EQ(split->wait_exit(), std::optional<int>(0));
  const std::string& out = split->output();
  EXPECT_NE(out.find("\x1b[12;10H? "), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[14;10H? "), std::string::npos) << out;
  const std::size_t finished = out.rfind("Finished!!");
  ASSERT_NE(finished, std::string::npos) << out;
  const std::string end = out.substr(finished);
  const auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = end.find(what); at != std::string::npos; at = end.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\x1b[18;1H"), 1u) << end;
  EXPECT_EQ(count("\x1b[?25h"), 1u) << end;
}

// A character the code page lacks (the euro sign) and a byte that is no UTF-8 are typed as
// "?" and shown so; a name that holds one is refused in any component, never another
// file's name, while a "?" typed in a folder's name keeps its meaning; a number that holds
// one is asked for again.
TEST_F(SplitJoinE2e, ACharacterTheCodePageLacksIsAQuestionMarkNoNameTakes) {
  struct Case {
    const char* what;
    const char* name;    // as typed at the terminal (UTF-8)
    const char* shown;   // the name's row as the user sees it
    const char* sizes;   // the answers to the size question
    const char* result;  // the screen holds this at the end
    const char* made;    // this file exists afterwards, or none
    const char* not_made;
  } cases[] = {
      {"a euro sign",
       "a\xE2\x82\xAC"
       "b.bin",
       "? a?b.bin", "2\r", "Bad file name", nullptr, "ab.001"},
      {"a byte that is no UTF-8",
       "a\xFF"
       "b.bin",
       "? a?b.bin", "2\r", "Bad file name", nullptr, "ab.001"},
      {"a euro sign in a folder's name", "q\xE2\x82\xAC/data.bin", "? q?/data.bin", "2\r",
       "Bad file name", nullptr, "q?/data.001"},
      {"a typed question mark in a folder's name", "q?/data.bin", "? q?/data.bin", "2\r",
       "Finished!!", "q?/data.001", nullptr},
      {"an e acute, which the code page has", "caf\xC3\xA9.bin", "? caf\xC3\xA9.bin", "2\r",
       "Finished!!", "caf\xC3\xA9.003", nullptr},
      {"a euro sign in the size", "ab.bin", "? ab.bin", "1\xE2\x82\xAC\r2\r", "Redo from start",
       "ab.003", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("ab.bin"), "hello");
    write_file(dir.file("caf\xC3\xA9.bin"), "hello");
    std::filesystem::create_directory(dir.file("q?"));
    write_file(dir.file("q?/data.bin"), "hello");
    PtyOptions options;
    options.cwd = dir.path();
    PtyScreen pty({BRONDEX_BINARY}, options);
    ASSERT_TRUE(pty.wait_for_row(10, at_column(10, kMenu))) << pty.screen();
    pty.send("1");
    ASSERT_TRUE(pty.wait_for_row(12, at_column(10, "?"))) << pty.screen();
    pty.send(std::string(c.name) + "\r");
    ASSERT_TRUE(pty.wait_for_row(14, at_column(10, "?"))) << pty.screen();
    EXPECT_EQ(pty.row(12), at_column(10, c.shown));
    pty.send(c.sizes);
    ASSERT_TRUE(pty.wait_until([&] {
      return pty.screen().find("Finished!!") != std::string::npos ||
             pty.screen().find("Hit any key") != std::string::npos;
    })) << pty.screen();
    EXPECT_NE(pty.screen().find(c.result), std::string::npos) << pty.screen();
    if (c.made != nullptr) {
      EXPECT_TRUE(std::filesystem::exists(dir.file(c.made))) << c.made;
    }
    if (c.not_made != nullptr) {
      EXPECT_FALSE(std::filesystem::exists(dir.file(c.not_made))) << c.not_made;
    }
  }
}

TEST_F(SplitJoinE2e, ARefusedSizeIsAskedForAgainAtTheSamePlace) {
  write_file(dir_.file("data.bin"), "12345");
  auto split = start("1");
  split->send("data.bin\r");
  ASSERT_TRUE(split->wait_for_row(14, at_column(10, "?"))) << split->screen();
  split->send("2000000001\r");
  ASSERT_TRUE(split->wait_until([&] {
    return split->row(14) == at_column(10, "?") && split->cursor_row() == 14 &&
           split->cursor_column() == 12;
  })) << split->screen();
  EXPECT_EQ(split->row(15), "");
  split->send("2\r");
  EXPECT_EQ(split->wait_exit(), std::optional<int>(0));
  expect_rows(*split, 14, {at_column(10, "? 2"), "", kOpening, "Finished!!", ""});
  EXPECT_EQ(read_file(dir_.file("data.003")), "5");
}

TEST_F(SplitJoinE2e, AMissingManifestIsReportedAndWaitsForAKey) {
  auto join = start("2");
  join->send("nosuch.ini\r");
  ASSERT_TRUE(join->wait_for_row(16, "Hit any key to return to system")) << join->screen();
  EXPECT_EQ(join->row(13), "");
  EXPECT_TRUE(std::regex_match(join->row(14), kFileNotFound)) << join->screen();
  EXPECT_EQ(join->row(15), "");
  EXPECT_FALSE(join->wait_exit(200).has_value());  // still waiting for the key
  // Keys typed during the short pause before the wait are thrown away: press until it ends.
  std::optional<int> status;
  for (int tries = 0; tries < 20 && !status; ++tries) {
    join->send("x");
    status = join->wait_exit(500);
  }
  EXPECT_EQ(status, std::optional<int>(255));
  EXPECT_EQ(join->row(17), "");
  EXPECT_FALSE(path_exists(dir_.file("nosuch.ini")));
}

// The banner's eight lines of 50 characters come first in every transcript; the rest is
// compared whole.
void expect_transcript(const std::string& transcript, const std::string& after_banner) {
  ASSERT_GE(transcript.size(), 8u * 52u) << transcript;
  for (std::size_t line = 0; line < 8; ++line) {
    std::string text = transcript.substr(line * 52, 52);
    EXPECT_EQ(text.substr(0, 11), std::string(11, ' ')) << "banner line " << line + 1;
    EXPECT_EQ(text.substr(50), "\r\n") << "banner line " << line + 1;
  }
  EXPECT_EQ(transcript.substr(8 * 52), after_banner);
}

TEST_F(SplitJoinE2e, ScriptedJobsWriteTheirDialogueToStandardOutput) {
  const std::string blanks(36, ' ');
  const std::string split_start = kMenu + "\r\n" + kSplitQuestion + "\r\n? data.bin\r\n" +
                                  kSizeQuestion + "\r\n" + blanks + "\r\n";
  const std::string split_end = "\r\n" + kOpening + "\r\nFinished!!\r\n";
  struct Case {
    const char* what;
    std::string typed;
    std::string expected;
    int status;
    const char* made;  // a file the job leaves behind
  } cases[] = {
      {"split", "1data.bin\r2\r", split_start + "? 2\r\n" + split_end, 0, "data.003"},
      {"split after a refused size", "1data.bin\r0\r2\r",
       split_start + "? 0\r\n" + blanks + "\r\n? 2\r\n" + split_end, 0, "data.003"},
      {"split after a malformed size", "1data.bin\rabc\r2\r",
       split_start + "? abc\r\n\r\nRedo from start\r\n? 2\r\n" + split_end, 0, "data.003"},
      {"join", "2data.ini\r",
       kMenu + "\r\n" + kJoinQuestion + "\r\n? data.ini\r\n" + kOpening +
           "\r\nJoined, now enjoy!\r\n",
       0, "data.bin"},
      {"join of a missing manifest", "2nosuch.ini\r",
       kMenu + "\r\n" + kJoinQuestion + "\r\n? nosuch.ini\r\n\r\n", 255, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_.file("data.bin"), "12345");
    write_file(dir_.file("data.001"), "12");
    write_file(dir_.file("data.002"), "34");
    write_file(dir_.file("data.003"), "5");
    write_file(dir_.file("data.ini"), "\"data.bin\"\r\n3\r\n");
    if (c.typed[0] == '2') std::filesystem::remove(dir_.file("data.bin"));
    write_file(dir_.file("typed"), c.typed);
    PtyOptions options = in_dir();
    options.stdin_file = dir_.file("typed");
    options.stdout_file = dir_.file("transcript");
    PtyScreen pty({BRONDEX_BINARY}, options);
    EXPECT_EQ(pty.wait_exit(), std::optional<int>(c.status));
    std::string transcript = read_file(dir_.file("transcript"));
    if (c.status == 0) {
      expect_transcript(transcript, c.expected);
      EXPECT_EQ(read_file(dir_.file(c.made)), c.made[5] == 'b' ? "12345" : "5");
    } else {
      // The report follows the dialogue; no key is waited for.
      std::string rest = transcript.substr(std::min(transcript.size(), 8 * 52 + c.expected.size()));
      expect_transcript(transcript.substr(0, 8 * 52 + c.expected.size()), c.expected);
      ASSERT_GE(rest.size(), 2u) << transcript;
      EXPECT_TRUE(std::regex_match(rest.substr(0, rest.size() - 2), kFileNotFound)) << rest;
      EXPECT_EQ(rest.substr(rest.size() - 2), "\r\n");
    }
  }
}

TEST_F(SplitJoinE2e, ScriptedJobsNeedNoTerminal) {
  write_file(dir_.file("data.bin"), "12345");
  std::string command = "cd '" + dir_.path() + "' && printf '1data.bin\\r2\\r' | setsid -w '" +
                        BRONDEX_BINARY + "' > transcript 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(read_file(dir_.file("data.003")), "5");
  std::string transcript = read_file(dir_.file("transcript"));
  EXPECT_NE(transcript.find("? data.bin\r\n"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.substr(transcript.size() - 12), "Finished!!\r\n");
}

}  // namespace
}  // namespace brondex::test
