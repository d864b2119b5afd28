#include "platform/directory_index.h"

#include <dirent.h>
#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace brondex {
namespace {

// A split looks up each piece before it makes it; listing the directory for every lookup
// would take time in the square of the number of pieces. The index stays while the
// kernel reports no change to the directory but the files this program made itself; a
// change by anyone else, or a lost report, has the directory listed again.
struct DirectoryIndex {
  bool valid = false;
  std::string path;
  int watcher = -1;                                        // the inotify instance, made once
  int watch = -1;                                          // its watch on path
  std::unordered_map<std::string, std::string> spellings;  // upper case -> first spelling
  std::unordered_set<std::string> made;                    // made here since the listing
};

DirectoryIndex& directory_index() {
  static DirectoryIndex index;
  return index;
}

constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR;

std::string folded(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

void add_spelling(DirectoryIndex& index, const std::string& spelling) {
  auto [at, added] = index.spellings.try_emplace(folded(spelling), spelling);
  if (!added && spelling < at->second) at->second = spelling;
}

// Reads every pending report; false when one of them is a change the index does not know.
bool only_known_changes(DirectoryIndex& index) {
  alignas(inotify_event) char buffer[4096];
  bool known = true;
  for (;;) {
    ssize_t got = read(index.watcher, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return known && (got == 0 || errno == EAGAIN);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->wd != index.watch && !(event->mask & IN_Q_OVERFLOW)) continue;  // an old watch
      bool ours = (event->mask & IN_CREATE) && event->len > 0 && index.made.count(event->name);
      if (!ours) known = false;
    }
  }
}

bool watch(DirectoryIndex& index, const std::string& directory) {
  if (index.watcher < 0) index.watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (index.watcher < 0) return false;
  if (index.watch >= 0 && index.path != directory) inotify_rm_watch(index.watcher, index.watch);
  index.watch = inotify_add_watch(index.watcher, directory.c_str(), kChanges);
  only_known_changes(index);  // reports from before the listing are covered by it
  return index.watch >= 0;
}

// Lists directory into the index; the watch is set first, so a change during the listing
// has it listed again at the next lookup.
bool list_directory(DirectoryIndex& index, const std::string& directory) {
  index.valid = false;
  index.spellings.clear();
  index.made.clear();
  bool watched = watch(index, directory);
  index.path = directory;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
  if (!listing) return false;
  while (const dirent* entry = readdir(listing.get())) {
    std::string spelling = entry->d_name;
    if (spelling != "." && spelling != "..") add_spelling(index, spelling);
  }
  index.valid = watched;  // without a watch the index serves this one lookup only
  return true;
}

}  // namespace

bool find_spelling_ignoring_case(const std::string& directory, const std::string& name,
                                 std::string& spelling) {
  DirectoryIndex& index = directory_index();
  bool holds = index.valid && index.path == directory && only_known_changes(index);
  if (!holds && !list_directory(index, directory)) return false;
  auto found = index.spellings.find(folded(name));
  if (found == index.spellings.end()) return false;
  spelling = found->second;
  return true;
}

void note_file_made(const std::string& path) {
  DirectoryIndex& index = directory_index();
  std::size_t slash = path.rfind('/');
  if (!index.valid || slash == std::string::npos) return;
  std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  if (directory != index.path) return;
  std::string spelling = path.substr(slash + 1);
  add_spelling(index, spelling);
  index.made.insert(spelling);
}

}  // namespace brondex
