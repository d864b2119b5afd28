// Test support: runs brondex (or another program) as a child without a terminal, with
// its standard input from given bytes, standard output captured, closed or a pipe nobody
// reads, resource limits and ignored signals set before exec, and a deadline after which
// it is killed; and what a test looks at afterwards: the error report, the files.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brondex::test {

enum class StdoutKind {
  Captured,    // a pipe that the test reads to its end
  Closed,      // no standard output at all: descriptor 1 is not open at exec
  BrokenPipe,  // a pipe whose reading end is closed: every write fails
};

struct RunLimit {
  int resource;  // RLIMIT_FSIZE, RLIMIT_NOFILE, ...
  rlim_t value;  // the soft limit
};

struct RunOptions {
  std::vector<std::string> argv = {BRONDEX_BINARY};
  std::string cwd;    // empty: the test's own working directory
  std::string typed;  // the whole standard input, then its end
  StdoutKind stdout_kind = StdoutKind::Captured;
  std::vector<RunLimit> limits;
  std::vector<int> ignored_signals;  // ignored at exec, as a shell's trap '' leaves them
  std::vector<std::string> env;      // NAME=VALUE entries added to the test's environment
  int deadline_ms = 30000;
};

struct RunResult {
  std::optional<int> status;     // exit status, or 128 + signal; none when killed at the deadline
  std::string out;               // standard output (Captured only)
  std::string err;               // standard error
  std::string describe() const;  // for failure messages
};

// Runs the program in a session of its own (no controlling terminal) with only
// descriptors 0, 1 and 2 open, and waits for it, killing its process group at the deadline.
RunResult run_program(const RunOptions& options);

// The message of the error report that ends a transcript ("Disk full" from
// "\r\nDisk full in module BRONDEX  at address 0004:0007\r\n"); none when it ends otherwise.
std::optional<std::string> reported_error(std::string_view transcript);

// One directory entry as a test compares it: its type, a regular file's bytes, a link's
// target (the link itself is never followed), and its modification time.
enum class EntryType : char {
  File = 'f',
  Directory = 'd',
  Link = 'l',
  Fifo = 'p',
  Socket = 's',
  Device = 'c',
};
struct FileState {
  EntryType type = EntryType::File;
  std::string bytes;  // a regular file's bytes, or a link's target
  int64_t mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};

// Every entry under dir, folders within it too, by its path from dir ("sub/name"); meant for
// folders of small files.
std::map<std::string, FileState> snapshot(const std::string& dir);

// The names in a snapshot, for failure messages.
std::string names_of(const std::map<std::string, FileState>& entries);

// Sets a file's modification time to `seconds` after the epoch (an old file stands out).
void set_mtime(const std::string& path, int64_t seconds);

}  // namespace brondex::test
