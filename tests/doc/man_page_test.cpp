// The examples of the man page, run as written: the scripted split and join, and the
// command whose error report the page shows, with the line it ends with; the README shows
// that same line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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
  const std::vector<std::string>& commands = blocks_["SCRIPTED USE"][0];
  ASSERT_EQ(commands.size(), 2u) << "a split and a join";

  // Pieces of 1,000,000 bytes: two full ones and a short last one.
  const std::string source = pattern_bytes(2'345'678, 7);
  write_file(dir_.file("data.bin"), source);
  RunResult split = run_shell(dir_.path(), commands[0]);
  ASSERT_EQ(split.status, std::optional<int>(0)) << commands[0] << "\n" << split.describe();
  EXPECT_TRUE(read_file(dir_.file("transcript")).ends_with("Finished!!\r\n"));
  EXPECT_EQ(read_file(dir_.file("data.001")), source.substr(0, 1'000'000));
  EXPECT_EQ(read_file(dir_.file("data.002")), source.substr(1'000'000, 1'000'000));
  EXPECT_EQ(read_file(dir_.file("data.003")), source.substr(2'000'000));
  EXPECT_FALSE(path_exists(dir_.file("data.004")));
  EXPECT_EQ(read_file(dir_.file("data.ini")), "\"data.bin\"\r\n3\r\n");

  std::filesystem::remove(dir_.file("data.bin"));
  RunResult join = run_shell(dir_.path(), commands[1]);
  ASSERT_EQ(join.status, std::optional<int>(0)) << commands[1] << "\n" << join.describe();
  EXPECT_TRUE(read_file(dir_.file("transcript")).ends_with("Joined, now enjoy!\r\n"));
  EXPECT_EQ(read_file(dir_.file("data.bin")), source);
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
  const std::string readme = read_file(std::string(BRONDEX_SOURCE_DIR) + "/README.md");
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
