// Test support for the tests that work on real files: a fresh temporary folder as the
// working directory, the services' state reset and the console started on a scripted
// host, so that a channel, an engine or a dialogue can run; whatever a failure left open
// is closed at the end. Also a child process for faults that need their own limits, and
// the DOS form of a host path.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "services/channels/channels.h"
#include "services/console/console.h"
#include "services/errors.h"
#include "tests/support/checks.h"
#include "tests/support/scripted_host.h"
#include "tests/support/snapshot.h"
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
std::string dos_form(const std::string& host_path);

inline const uint8_t* bytes_of(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string path(std::string_view name) const { return dir_.file(name); }
  void put(std::string_view name, std::string_view bytes) { write_file(path(name), bytes); }
  std::string get(std::string_view name) const { return read_file(path(name)); }
  bool exists(std::string_view name) const { return path_exists(path(name)); }
  Snapshot files() const { return snapshot(dir_.path()); }
  // The full name of the working directory, with its closing "\".
  std::string here() const { return dos_form(real_dir_) + "\\"; }
  // What a person sees on a screen row, without its trailing blanks.
  static std::string row(int number) { return shown_row(number); }

  TempDir dir_;
  ScriptedHost host_;
  std::string old_dir_;
  std::string real_dir_;  // the host's own spelling of the folder, links resolved
};

}  // namespace brondex::test
