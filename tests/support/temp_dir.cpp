/*
 * Gives a test a scratch directory that lives as long as its TempDir, with helpers for files,
 * attribute flags and the working directory. Reading, writing and changing directory throw on
 * failure, while the flag setters return false so that a test can tell when flags are not
 * available.
 */
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brondex::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brondex-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so path_ is taken from pattern only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code keeps remove_all from reporting failures by exception in a destructor. Files
  // still immutable or append-only cannot be removed, so clear those flags first.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream all;
  // An empty file sets the fail bit on all, but str() still returns an empty string.
  all << in.rdbuf();
  return all.str();
}

bool path_exists(const std::string& path) {
  std::error_code ignored;
  // The link itself is examined, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

namespace {

// Sets or clears one of a file's or a folder's attribute flags; false where there are none.
bool set_attribute_flag(const std::string& path, int flag, bool on) {
  // O_NONBLOCK keeps a fifo from blocking the open; read-only access also works on an immutable
  // file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Changes one bit of the flags just read, so the file's other attributes survive.
    flags = on ? (flags | flag) : (flags & ~flag);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

}  // namespace

bool set_immutable(const std::string& path, bool on) {
  return set_attribute_flag(path, FS_IMMUTABLE_FL, on);
}

bool set_append_only(const std::string& path, bool on) {
  return set_attribute_flag(path, FS_APPEND_FL, on);
}

std::string pattern_bytes(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  unsigned state = seed * 2654435761u + 12345u;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    // Uses bits 16 to 23, because the lowest bits of such a generator repeat after short cycles.
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

std::string test_program(std::string_view name) {
  return std::string(BRONDEX_TEST_PROGRAMS) + "/" + std::string(name);
}

void change_directory(const std::string& dir) {
  // The working directory belongs to the whole process, so relative paths in every thread are
  // affected.
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot change to " + dir);
}

std::string current_directory() {
  return std::filesystem::current_path().string();
}

}  // namespace brondex::test
