#include "platform/directory_index.h"

#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/ascii.h"
#include "platform/file_host.h"

namespace brondex {
namespace {

// Several directories are kept: the folders on the way to a file are looked up as well.
constexpr std::size_t kKeptDirectories = 8;

constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                              IN_MOVE_SELF | IN_ONLYDIR;

unsigned char folded(char c) {
  return static_cast<unsigned char>(upper_ascii(c));
}

// Two NUL-ended names compared by their upper-case forms (ASCII letters only have a case).
int compare_folded(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = folded(*a);
    unsigned char y = folded(*b);
    if (x != y || x == 0) return x < y ? -1 : (x > y ? 1 : 0);
  }
}

void forget_all(DirectoryIndexes& all) {
  for (DirectoryIndex& index : all.indexes) index.valid = false;
}

DirectoryIndex* index_watched_by(DirectoryIndexes& all, int watch) {
  for (DirectoryIndex& index : all.indexes) {
    if (index.watch == watch) return &index;
  }
  return nullptr;
}

bool reports_waiting(int watcher) {
  pollfd ready{watcher, POLLIN, 0};
  for (;;) {
    int got = poll(&ready, 1, 0);
    if (got >= 0) return got > 0;
    if (errno != EINTR) return true;  // the read will tell
  }
}

// Reads every pending report, but only when the kernel says there is one: a directory
// that no one changes costs one poll per fresh look-up. An index that a report shows
// changed is no longer valid (all of them when reports were lost).
void take_reports(DirectoryIndexes& all) {
  if (all.watcher < 0 || !reports_waiting(all.watcher)) return;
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
      if (DirectoryIndex* index = index_watched_by(all, event->wd)) index->valid = false;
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
  // A job's look-ups ask for one directory many times in a row: it is the last one already.
  if (!all.indexes.empty() && all.indexes.back().path == directory) return all.indexes.back();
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
// at the next fresh look-up. One directory reached by two paths has one watch: only the
// index listed last keeps it.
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

// A directory that cannot be read gives an empty listing, which a fresh look-up tries again.
// A listing for a look-up that takes it as it stands is not watched.
void list_directory(DirectoryIndexes& all, DirectoryIndex& index, bool fresh) {
  ++all.listings;
  index.valid = false;
  index.listed = true;
  index.whole = false;
  index.entries = 0;
  index.scans = 0;
  index.names.clear();
  index.sorted.clear();
  bool watched = fresh && watch(all, index);
  // What was listed is kept even when the listing was cut short; an interrupted one is
  // made again.
  HostCall listed;
  while ((listed = file_host().list_folder(index.path, index.names)).failure == EINTR) {
    index.names.clear();
  }
  if (index.names.size() >= std::numeric_limits<uint32_t>::max()) {
    index.names.clear();  // more than the offsets can reach: nothing is found here
    return;
  }
  index.entries = static_cast<std::size_t>(std::ranges::count(index.names, '\0'));
  index.whole = listed.ok();
  index.valid = watched;  // without a watch the index serves one fresh look-up only
}

// The listing in the order of upper-case forms, then bytes, made once.
void sort_listing(DirectoryIndex& index) {
  if (!index.sorted.empty() || index.names.empty()) return;
  // Room for every name at once: a table grown by doubling would pass through up to three
  // times the size it ends at, which a folder of 32,767 pieces would feel in the job's peak.
  index.sorted.reserve(index.entries);
  for (std::size_t at = 0; at < index.names.size(); at = index.names.find('\0', at) + 1) {
    index.sorted.push_back(static_cast<uint32_t>(at));
  }
  const char* names = index.names.data();
  std::sort(index.sorted.begin(), index.sorted.end(), [names](uint32_t a, uint32_t b) {
    int order = compare_folded(names + a, names + b);
    return order != 0 ? order < 0 : std::string_view(names + a) < std::string_view(names + b);
  });
}

// The index of directory as a look-up of this freshness wants it.
DirectoryIndex& current_index(const std::string& directory, bool fresh) {
  DirectoryIndexes& all = directory_indexes();
  if (fresh) take_reports(all);
  DirectoryIndex& index = index_for(all, directory);
  if (!index.valid && (fresh || !index.listed)) list_directory(all, index, fresh);
  if (!fresh && index.watch >= 0) {
    stop_watching(all, index);
    index.valid = false;  // the next fresh look-up lists the directory again
  }
  return index;
}

// The first of the names equal to name but for case, in byte order, by one pass over them.
const char* scan_for_folded(const DirectoryIndex& index, const std::string& name) {
  const char* best = nullptr;
  const char* names = index.names.data();
  for (std::size_t at = 0; at < index.names.size(); at = index.names.find('\0', at) + 1) {
    const char* entry = names + at;
    if (compare_folded(entry, name.c_str()) == 0 &&
        (best == nullptr || std::string_view(entry) < std::string_view(best))) {
      best = entry;
    }
  }
  return best;
}

// The first name whose upper-case form is not below the one wanted: the smallest in byte
// order of those equal to it; nullptr when there is none.
const char* first_folded(DirectoryIndex& index, const std::string& name) {
  if (index.sorted.empty() &&
      index.scans < static_cast<std::size_t>(std::bit_width(index.entries))) {
    ++index.scans;
    return scan_for_folded(index, name);
  }
  sort_listing(index);
  const char* names = index.names.data();
  auto found = std::lower_bound(index.sorted.begin(), index.sorted.end(), name,
                                [names](uint32_t at, const std::string& key) {
                                  return compare_folded(names + at, key.c_str()) < 0;
                                });
  if (found == index.sorted.end() || compare_folded(names + *found, name.c_str()) != 0)
    return nullptr;
  return names + *found;
}

}  // namespace

bool find_spelling_ignoring_case(const std::string& directory, const std::string& name,
                                 std::string& spelling, bool fresh) {
  const char* found = first_folded(current_index(directory, fresh), name);
  if (found == nullptr) return false;
  spelling = found;
  return true;
}

Listing listing_holds(const std::string& directory, const std::string& name, bool fresh) {
  DirectoryIndex& index = current_index(directory, fresh);
  if (first_folded(index, name) != nullptr) return Listing::Listed;
  return index.whole ? Listing::NotListed : Listing::Unknown;
}

int directory_listings() {
  return directory_indexes().listings;
}

}  // namespace brondex
