#include "platform/directory_index.h"

#include <dirent.h>
#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace brondex {
namespace {

// A split looks up each piece before it makes it; listing the directory for every lookup
// would take time in the square of the number of pieces. An index stays while the
// kernel reports no change to its directory but the files this program made itself; a
// change by anyone else, or a lost report, has the directory listed again.
struct DirectoryIndex {
  bool valid = false;
  std::string path;
  int watch = -1;                                          // its watch on path
  std::unordered_map<std::string, std::string> spellings;  // upper case -> first spelling
  std::unordered_set<std::string> made;                    // made here since the listing
};

// Several directories are kept: a folder typed in another case than the host's is looked
// up in its parent before every piece is looked up in the folder itself.
constexpr std::size_t kKeptDirectories = 8;

struct DirectoryIndexes {
  int watcher = -1;                     // the inotify instance, made once
  std::vector<DirectoryIndex> indexes;  // the least recently listed first
};

DirectoryIndexes& directory_indexes() {
  static DirectoryIndexes all;
  return all;
}

int listings = 0;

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

DirectoryIndex* index_watched_by(DirectoryIndexes& all, int watch) {
  for (DirectoryIndex& index : all.indexes) {
    if (index.watch == watch) return &index;
  }
  return nullptr;
}

void forget_all(DirectoryIndexes& all) {
  for (DirectoryIndex& index : all.indexes) index.valid = false;
}

// Reads every pending report; an index that a report shows changed by someone else is no
// longer valid (all of them when reports were lost).
void take_reports(DirectoryIndexes& all) {
  if (all.watcher < 0) return;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t got = read(all.watcher, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) forget_all(all);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        forget_all(all);
        continue;
      }
      DirectoryIndex* index = index_watched_by(all, event->wd);
      if (index == nullptr) continue;  // a watch given up
      bool ours = (event->mask & IN_CREATE) && event->len > 0 && index->made.count(event->name);
      if (!ours) index->valid = false;
    }
  }
}

void stop_watching(DirectoryIndexes& all, DirectoryIndex& index) {
  if (index.watch >= 0) inotify_rm_watch(all.watcher, index.watch);
  index.watch = -1;
}

// The index for directory, kept or made (giving up the least recently listed one when
// too many are kept).
DirectoryIndex& index_for(DirectoryIndexes& all, const std::string& directory) {
  auto found = std::find_if(all.indexes.begin(), all.indexes.end(),
                            [&](const DirectoryIndex& index) { return index.path == directory; });
  if (found != all.indexes.end()) {
    DirectoryIndex index = std::move(*found);
    all.indexes.erase(found);
    all.indexes.push_back(std::move(index));
  } else {
    if (all.indexes.size() == kKeptDirectories) {
      stop_watching(all, all.indexes.front());
      all.indexes.erase(all.indexes.begin());
    }
    all.indexes.push_back({});
    all.indexes.back().path = directory;
  }
  return all.indexes.back();
}

// The watch is set first, so a change during the listing has the directory listed again
// at the next lookup. One directory reached by two paths has one watch: only the index
// listed last keeps it.
bool watch(DirectoryIndexes& all, DirectoryIndex& index) {
  if (all.watcher < 0) all.watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (all.watcher < 0) return false;
  take_reports(all);  // the reports so far, for the other indexes
  int watch = inotify_add_watch(all.watcher, index.path.c_str(), kChanges);
  if (watch >= 0 && watch != index.watch) {
    if (DirectoryIndex* other = index_watched_by(all, watch)) {
      other->valid = false;
      other->watch = -1;
    }
  }
  index.watch = watch;
  return watch >= 0;
}

bool list_directory(DirectoryIndexes& all, DirectoryIndex& index) {
  ++listings;
  index.valid = false;
  index.spellings.clear();
  index.made.clear();
  bool watched = watch(all, index);
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(index.path.c_str()), closedir);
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
  DirectoryIndexes& all = directory_indexes();
  take_reports(all);
  DirectoryIndex& index = index_for(all, directory);
  if (!index.valid && !list_directory(all, index)) return false;
  auto found = index.spellings.find(folded(name));
  if (found == index.spellings.end()) return false;
  spelling = found->second;
  return true;
}

int directory_listings() {
  return listings;
}

void note_file_made(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  for (DirectoryIndex& index : directory_indexes().indexes) {
    if (!index.valid || index.path != directory) continue;
    std::string spelling = path.substr(slash + 1);
    add_spelling(index, spelling);
    index.made.insert(spelling);
  }
}

}  // namespace brondex
