// The examples of the man page and of the README, run as written: the scripted split and
// join of each, and the command whose error report the page shows, with the line it ends
// with; the README shows that same line, and the line that refuses a small window as the
// program writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "terminal/terminal_entry.h"
#include "tests/support/run_brondex.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

// Undoes the two escapes the examples use: \e for a backslash, \- for a minus.
std::string unescape_roff(const std::string& line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == 'e' || line[i + 1] == '-')) {
      text += line[i + 1] == 'e' ? '\\' : '-';
      ++i;
    } else {
      text += line[i];
    }
  }
  return text;
}

// The unfilled blocks (.nf to .fi) of the page, by section, each as its lines.
using Blocks = std::map<std::string, std::vector<std::vector<std::string>>>;

Blocks example_blocks(const std::string& page) {
  Blocks blocks;
  std::string section;
  std::vector<std::string>* block = nullptr;
  std::size_t at = 0;
  while (at < page.size()) {
    std::size_t end = page.find('\n', at);
    if (end == std::string::npos) end = page.size();
    std::string line = page.substr(at, end - at);
    at = end + 1;
    if (line.starts_with(".SH ")) {
      section = line.substr(4);
    } else if (line == ".nf") {
      block = &blocks[section].emplace_back();
    } else if (line == ".fi") {
      block = nullptr;
    } else if (block != nullptr) {
      block->push_back(unescape_roff(line));
    }
  }
  return blocks;
}

// Runs one line of the page with sh in dir, the program found on the PATH.
RunResult run_shell(const std::string& dir, const std::string& command) {
  const char* path = std::getenv("PATH");
  RunOptions options;
  options.argv = {"/bin/sh", "-c", command};
  options.cwd = dir;
  options.env = {"PATH=" + std::filesystem::path(BRONDEX_BINARY).parent_path().string() + ":" +
                 (path != nullptr ? path : "/usr/bin:/bin")};
  return run_program(options);
}

// The lines of the README's sh blocks under the heading that starts with heading.
std::vector<std::string> readme_commands(const std::string& readme, const std::string& heading) {
  std::vector<std::string> commands;
  bool under = false;   // below the heading, before the next one
  bool fenced = false;  // inside a ``` block
  bool sh = false;      // and that block is sh
  std::size_t at = 0;
  while (at < readme.size()) {
    std::size_t end = std::min(readme.find('\n', at), readme.size());
    const std::string line = readme.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("```")) {
      fenced = !fenced;
      sh = fenced && line == "```sh";
    } else if (fenced) {
      if (sh && under) commands.push_back(line);
    } else if (line.starts_with("#")) {
      under = line.starts_with(heading);
    }
  }
  return commands;
}

std::string read_readme() {
  return read_file(std::string(BRONDEX_SOURCE_DIR) + "/README.md");
}

// A split of data.bin into pieces of 1,000,000 bytes (two full ones and a short last one)
// by the first command, and its join by the second, each into transcript.
void expect_split_then_join(const TempDir& dir, const std::vector<std::string>& commands) {
  ASSERT_EQ(commands.size(), 2u) << "a split and a join";
  const std::string source = pattern_bytes(2'345'678, 7);
  write_file(dir.file("data.bin"), source);
  RunResult split = run_shell(dir.path(), commands[0]);
  ASSERT_EQ(split.status, std::optional<int>(0)) << commands[0] << "\n" << split.describe();
  EXPECT_TRUE(read_file(dir.file("transcript")).ends_with("Finished!!\r\n"));
  EXPECT_EQ(read_file(dir.file("data.001")), source.substr(0, 1'000'000));
  EXPECT_EQ(read_file(dir.file("data.002")), source.substr(1'000'000, 1'000'000));
  EXPECT_EQ(read_file(dir.file("data.003")), source.substr(2'000'000));
  EXPECT_FALSE(path_exists(dir.file("data.004")));
  EXPECT_EQ(read_file(dir.file("data.ini")), "\"data.bin\"\r\n3\r\n");

  std::filesystem::remove(dir.file("data.bin"));
  RunResult join = run_shell(dir.path(), commands[1]);
  ASSERT_EQ(join.status, std::optional<int>(0)) << commands[1] << "\n" << join.describe();
  EXPECT_TRUE(read_file(dir.file("transcript")).ends_with("Joined, now enjoy!\r\n"));
  EXPECT_EQ(read_file(dir.file("data.bin")), source);
}

class ManPage : public ::testing::Test {
 protected:
  void SetUp() override {
    blocks_ = example_blocks(read_file(std::string(BRONDEX_SOURCE_DIR) + "/doc/brondex.1"));
  }
  Blocks blocks_;
  TempDir dir_;
};

TEST_F(ManPage, TheScriptedSplitAndJoinDoWhatThePageSays) {
  ASSERT_EQ(blocks_["SCRIPTED USE"].size(), 1u);
  expect_split_then_join(dir_, blocks_["SCRIPTED USE"][0]);
}

TEST_F(ManPage, TheReadmesScriptedSplitAndJoinDoWhatItSays) {
  expect_split_then_join(dir_, readme_commands(read_readme(), "### Scripted use"));
}

TEST_F(ManPage, TheReadmesSmallWindowLineIsTheOneTheProgramWrites) {
  const std::string readme = read_readme();
  const std::size_t at = readme.find("\nbrondex: the window has ");
  ASSERT_NE(at, std::string::npos);
  const std::string line = readme.substr(at + 1, readme.find('\n', at + 1) - at - 1);
  int rows = 0, columns = 0;
  ASSERT_EQ(
      std::sscanf(line.c_str(), "brondex: the window has %d rows and %d columns", &rows, &columns),
      2)
      << line;
  EXPECT_EQ(line, start_refusal(rows, columns, true, "xterm"));
}

TEST_F(ManPage, TheExampleErrorIsTheLineTheProgramWrites) {
  // The command, then the report it ends with.
  const auto& diagnostics = blocks_["DIAGNOSTICS"];
  ASSERT_EQ(diagnostics.size(), 2u);
  ASSERT_EQ(diagnostics[0].size(), 1u);
  ASSERT_EQ(diagnostics[1].size(), 1u);
  const std::string& command = diagnostics[0][0];
  const std::string& report = diagnostics[1][0];

  RunResult run = run_shell(dir_.path(), command);
  EXPECT_EQ(run.status, std::optional<int>(255)) << command << "\n" << run.describe();
  EXPECT_TRUE(run.out.ends_with("\r\n" + report + "\r\n")) << command << "\n" << run.describe();
  EXPECT_EQ(snapshot(dir_.path()).size(), 0u) << "an error writes no file";

  // Every report line the README shows is this one.
  const std::string readme = read_readme();
  std::vector<std::string> shown;
  std::size_t at = 0;
  while (at < readme.size()) {
    std::size_t end = std::min(readme.find('\n', at), readme.size());
    std::string line = readme.substr(at, end - at);
    if (line.find(" in module BRONDEX  at address ") != std::string::npos) shown.push_back(line);
    at = end + 1;
  }
  EXPECT_EQ(shown, std::vector<std::string>{report});
}

}  // namespace
}  // namespace brondex::test
