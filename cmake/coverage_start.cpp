// Built into every executable of a coverage build (BRONDEX_COVERAGE), never into the
// program. The profile runtime writes each process's profile file whole as the process
// starts and keeps it open, its counters mapped from it, so that a process that a signal
// ends keeps what it ran. Two things a test sets up for the program would get in the way:
// a closed standard stream, whose descriptor the file would take (the program would never
// see the stream closed, and would write its transcript into its profile), and a file size
// limit smaller than the profile (the process would end at its start). So the profile is
// opened here, before any other start-up code, with each closed standard stream held on
// /dev/null and the limit raised to its ceiling for that moment only.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// The profile runtime's start; its own call later finds the file open and does nothing.
extern "C" void __llvm_profile_initialize(void);  // NOLINT(bugprone-reserved-identifier)

namespace {

__attribute__((constructor(101))) void open_profile_first() {
  bool held[3] = {false, false, false};
  for (int fd = 0; fd <= 2; ++fd) {
    // The lowest free descriptor is this one: those below it are open or held.
    if (fcntl(fd, F_GETFD) == -1) held[fd] = open("/dev/null", O_RDWR) == fd;
  }
  rlimit size{};
  const bool limited = getrlimit(RLIMIT_FSIZE, &size) == 0 && size.rlim_cur != size.rlim_max;
  if (limited) {
    rlimit ceiling{size.rlim_max, size.rlim_max};
    setrlimit(RLIMIT_FSIZE, &ceiling);
  }
  __llvm_profile_initialize();
  if (limited) setrlimit(RLIMIT_FSIZE, &size);
  for (int fd = 0; fd <= 2; ++fd) {
    if (held[fd]) close(fd);
  }
}

}  // namespace
