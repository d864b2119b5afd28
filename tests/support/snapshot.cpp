/*
 * Walks a folder and records each entry in a map ordered by relative path, so two snapshots
 * compare equal whatever order the file system lists entries in. The other functions work on that
 * map, except set_mtime, which changes a file's time on disk before a snapshot is taken.
 */
#include "tests/support/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

EntryType type_of(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Link;
  if (S_ISFIFO(mode)) return EntryType::Fifo;
  if (S_ISSOCK(mode)) return EntryType::Socket;
  if (S_ISREG(mode)) return EntryType::File;
  // Character and block devices both end up here.
  return EntryType::Device;
}

}  // namespace

Snapshot snapshot(const std::string& dir) {
  Snapshot entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    std::string path = entry.path().string();
    struct stat st {};
    // lstat describes a link itself, so a dangling link is recorded instead of failing.
    if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    FileState state;
    state.type = type_of(st.st_mode);
    // 5 s and 7 ns become 5000000007.
    state.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // Only regular files are opened; opening a fifo to read would block until a writer came.
    if (state.type == EntryType::File) state.bytes = read_file(path);
    if (state.type == EntryType::Link) state.bytes = std::filesystem::read_symlink(path).string();
    entries[entry.path().lexically_relative(dir).string()] = state;
  }
  return entries;
}

Snapshot without_times(Snapshot entries) {
  for (auto& [name, state] : entries) state.mtime_ns = 0;
  return entries;
}

std::string names_of(const Snapshot& entries) {
  std::string names;
  for (const auto& [name, state] : entries) names += (names.empty() ? "" : " ") + name;
  return names;
}

void set_mtime(const std::string& path, int64_t seconds) {
  // The first entry is the access time, which is set to the same second.
  timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    throw std::runtime_error("cannot set the time of " + path);
  }
}

void PrintTo(const FileState& state, std::ostream* out) {
  // Of 40 bytes, the first 32 are shown, followed by dots; the size printed is still 40.
  constexpr std::size_t kShown = 32;
  *out << static_cast<char>(state.type) << ' ' << state.bytes.size() << " bytes \""
       << state.bytes.substr(0, kShown) << (state.bytes.size() > kShown ? "...\"" : "\"") << " at "
       << state.mtime_ns;
}

}  // namespace brondex::test
