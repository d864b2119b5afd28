// Shared by the engine and dialogue tests: a fresh directory to work in, a scripted
// console so the engines can print, the error number a body ends with, and a picture of
// a directory's files to show that a refused job changed nothing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "services/channels.h"
#include "services/console.h"
#include "services/errors.h"
#include "tests/support/checks.h"
#include "tests/support/scripted_host.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {

// Every regular file under dir (relative path -> content), directories as "<dir>",
// symbolic links as "<link to target>", FIFOs as "<fifo>".
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    std::string name = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink()) {
      files[name] = "<link to " + std::filesystem::read_symlink(entry.path()).string() + ">";
    } else if (entry.is_fifo()) {
      files[name] = "<fifo>";
    } else {
      files[name] = entry.is_directory() ? "<dir>" : read_file(entry.path().string());
    }
  }
  return files;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = current_directory();
    change_directory(dir_.path());
    start_console(host_);
    end_state() = EndState{};
  }
  void TearDown() override {
    close_all_channels();  // an error leaves its channels open for the end sequence
    change_directory(old_dir_);
  }
  std::string path(std::string_view name) const { return dir_.file(name); }
  void put(std::string_view name, std::string_view bytes) { write_file(path(name), bytes); }
  std::string get(std::string_view name) const { return read_file(path(name)); }
  bool exists(std::string_view name) const { return path_exists(path(name)); }
  std::map<std::string, std::string> files() const { return snapshot(dir_.path()); }
  // What a person sees on a screen row, without its trailing blanks.
  static std::string row(int number) { return shown_row(number); }

  TempDir dir_;
  ScriptedHost host_;
  std::string old_dir_;
};

}  // namespace brondex::test
