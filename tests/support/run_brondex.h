// Test support: runs brondex (or another program) as a child without a terminal, with
// its standard input from given bytes, standard output captured, closed or a pipe nobody
// reads, resource limits and ignored signals set before exec, and a deadline after which
// it is killed; and what a test looks at afterwards: the error report.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brondex::test {

enum class StdoutKind {
  Captured,    // a pipe that the test reads to its end
  Closed,      // no standard output at all: descriptor 1 is not open at exec
  BrokenPipe,  // a pipe whose reading end is closed: every write fails
  // A pipe left non-blocking, as another program may leave a shared standard output, and
  // full when the program starts: the test reads it only once the program sleeps or has
  // ended, so every write meets EAGAIN first. What filled it is not in the transcript.
  NonBlockingFull,
};

// Whether the program (built as the tests are) runs under AddressSanitizer, which needs
// more address space than any RLIMIT_AS a test sets.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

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

}  // namespace brondex::test
