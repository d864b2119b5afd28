// What the fuzz targets share: the check that stops a run when an invariant fails, one
// private scratch directory per process (on /dev/shm when the host has it, so that the file
// targets do not wear a disk), and a stay in it as the working directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace brondex::fuzz {

// Stops the run where the invariant failed, so libFuzzer keeps the input as a crash.
inline void require(bool invariant_holds) {
  if (!invariant_holds) __builtin_trap();
}

// Made on first use and removed at exit. Its name is an 8.3 name ("bf" and six letters or
// digits) under directories of short names, so it is a valid name for the channels too.
inline const std::filesystem::path& private_directory() {
  // Never destroyed, so the removal at exit still finds it.
  static const std::filesystem::path* const directory = [] {
    std::error_code error;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", error) ? "/dev/shm" : "/tmp";
    std::string name = (base / "bfXXXXXX").string();
    require(mkdtemp(name.data()) != nullptr);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(private_directory(), ignored);
    });
    return new std::filesystem::path(name);
  }();
  return *directory;
}

// The private directory is the working directory while this lives, and the fuzzer's own
// again after, before anything is checked (libFuzzer's paths may be relative).
class InPrivateDirectory {
 public:
  InPrivateDirectory() : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(private_directory());
  }
  ~InPrivateDirectory() { std::filesystem::current_path(saved_); }
  InPrivateDirectory(const InPrivateDirectory&) = delete;
  InPrivateDirectory& operator=(const InPrivateDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace brondex::fuzz
