// Test support: a fresh temporary directory, removed with its content at the end, and
// small helpers to write and read whole files in it.
#pragma once

#include <string>
#include <string_view>

namespace brondex::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);  // throws when the file cannot be read
bool path_exists(const std::string& path);
// Sets or clears the immutable flag, which refuses writes even to root; false when the
// file system has no such flag.
bool set_immutable(const std::string& path, bool on);
// The same for the append-only flag (chattr +a).
bool set_append_only(const std::string& path, bool on);
// Bytes that differ from place to place (a scrambled sequence), so that a slice out of
// place shows; the same seed gives the same bytes.
std::string pattern_bytes(std::size_t length, unsigned seed = 1);

// Runs body with the working directory changed to dir, then changes back.
template <class F>
void in_directory(const std::string& dir, F&& body);

// The path of a test program built from tests/programs/<name>.cpp.
std::string test_program(std::string_view name);

void change_directory(const std::string& dir);
std::string current_directory();

template <class F>
void in_directory(const std::string& dir, F&& body) {
  std::string old = current_directory();
  change_directory(dir);
  try {
    body();
  } catch (...) {
    change_directory(old);
    throw;
  }
  change_directory(old);
}

}  // namespace brondex::test
