// Shared by the channel tests: a fresh directory to work in (the current directory for
// the test), the error number a body ends with, a child process for faults that need
// their own limits, and the DOS form of a host directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "services/channels.h"
#include "services/errors.h"
#include "tests/support/checks.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {

// Runs body in a forked child and gives back what it returned (0..255), or -1 when the
// child did not end normally (a signal).
template <class F>
int in_child(F&& body) {
  pid_t child = fork();
  if (child == 0) {
    int result = 255;
    try {
      result = body();
    } catch (...) {
    }
    _exit(result);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "C:" and the host path in DOS form: upper case, "\" between components.
inline std::string dos_form(const std::string& host_path) {
  std::string dos = "C:";
  for (char c : host_path) {
    if (c == '/') {
      dos += '\\';
    } else {
      dos += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return dos;
}

inline const uint8_t* bytes_of(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = current_directory();
    change_directory(dir_.path());
    real_dir_ = current_directory();  // the host's own spelling, links resolved
    end_state() = EndState{};
  }
  void TearDown() override {
    error_of([] { close_all_channels(); });
    change_directory(old_dir_);
  }
  std::string path(std::string_view name) const { return dir_.file(name); }
  void put(std::string_view name, std::string_view bytes) { write_file(path(name), bytes); }
  std::string get(std::string_view name) const { return read_file(path(name)); }
  bool exists(std::string_view name) const { return path_exists(path(name)); }

  // The full name of the working directory, with its closing "\".
  std::string here() const { return dos_form(real_dir_) + "\\"; }

  TempDir dir_;
  std::string old_dir_;
  std::string real_dir_;
};

}  // namespace brondex::test
