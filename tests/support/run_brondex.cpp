/*
 * Runs a program as a child process on pipes and collects what it wrote and how it ended.
 * run_program prepares the arguments, environment and pipes, forks into start_child, closes its
 * own copies of the child's pipe ends, then lets pump feed the input and drain both outputs until
 * they end. Only after that does wait_child collect the exit status. One deadline, taken after the
 * fork, covers all these waits; when it passes, the child is killed and reaped. A descriptor
 * variable is -1 once closed, and close_fd and pump both rely on that.
 */
#include "tests/support/run_brondex.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>

extern char** environ;

namespace brondex::test {
namespace {

// The monotonic clock keeps a change of the system time from moving a deadline.
long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// There is no destructor: the ends stay open until closed by hand, because the moment each one
// closes decides when the other side sees its end.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read = fds[0];
    write = fds[1];
  }
};

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void start_child(const RunOptions& options, const std::vector<char*>& argv,
                              const std::vector<char*>& envp, const Pipe& in, const Pipe& out,
                              const Pipe& err, int broken) {
  // Makes the child's process group id equal its pid, which the kill(-pid) in run_program depends
  // on.
  setsid();
  dup2(in.read, 0);
  if (options.stdout_kind == StdoutKind::Captured ||
      options.stdout_kind == StdoutKind::NonBlockingFull) {
    dup2(out.write, 1);
  }
  if (options.stdout_kind == StdoutKind::BrokenPipe) dup2(broken, 1);
  dup2(err.write, 2);
  // Without this the program would inherit the test's own descriptor 1.
  if (options.stdout_kind == StdoutKind::Closed) close(1);
  close_range(3, ~0U, 0);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  // Blocked and ignored signals survive exec, so the test's mask and the SIGPIPE setting of
  // run_program are undone here. This comes before the loop over ignored_signals so that a test
  // can still ask for SIGPIPE to be ignored.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  for (int s : options.ignored_signals) signal(s, SIG_IGN);
  for (const RunLimit& limit : options.limits) {
    rlimit r{};
    getrlimit(limit.resource, &r);
    // A soft limit above the hard one would be refused: with a hard limit of 1024, a request for
    // 4096 sets 1024.
    r.rlim_cur = limit.value < r.rlim_max ? limit.value : r.rlim_max;
    setrlimit(limit.resource, &r);
  }
  // Returns only on failure. A status of 127 can therefore mean that the program did not start,
  // and 126 that its directory could not be entered.
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

// Moves bytes between the test and the child until both of the child's output pipes are
// at their end or the deadline passes; false at the deadline.
bool pump(int& to_child, std::string_view typed, int& out, int& err, RunResult& result,
          long deadline) {
  std::size_t sent = 0;
  while (out >= 0 || err >= 0) {
    // poll skips negative descriptors and leaves their revents at 0, so streams already closed
    // need no special case.
    pollfd fds[3] = {{to_child, POLLOUT, 0}, {out, POLLIN, 0}, {err, POLLIN, 0}};
    long left = deadline - now_ms();
    if (left <= 0) return false;
    int ready = poll(fds, 3, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::runtime_error("poll failed");
    if (to_child >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // With nothing typed this writes 0 bytes, sent already equals the size, and the close below
      // gives the child its end of input at once.
      ssize_t n = write(to_child, typed.data() + sent, typed.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 || sent == typed.size()) close_fd(to_child);  // EPIPE: the child is gone
    }
    // The references let close_fd set the caller's out and err to -1, which is what ends the outer
    // loop.
    struct {
      int& fd;
      std::string& text;
      short revents;
    } readers[] = {{out, result.out, fds[1].revents}, {err, result.err, fds[2].revents}};
    for (auto& reader : readers) {
      if (reader.fd < 0 || reader.revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(reader.fd, buffer, sizeof buffer);
      if (n > 0) reader.text.append(buffer, static_cast<std::size_t>(n));
      // A pipe ends only when its last writer closes it, so a grandchild that keeps it open holds
      // the loop until the deadline.
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) close_fd(reader.fd);
    }
  }
  return true;
}

// Fills the pipe until it takes no more; the number of bytes it took.
std::size_t fill_without_blocking(int fd) {
  // The flag belongs to the open pipe end, not to the descriptor number, so the child's copy on
  // descriptor 1 is non-blocking too.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  static const char kFiller[4096] = {};
  std::size_t filled = 0;
  for (ssize_t n; (n = write(fd, kFiller, sizeof kFiller)) > 0;) filled += static_cast<size_t>(n);
  // A write of up to PIPE_BUF bytes goes in whole or not at all, so a gap too small for 4096 bytes
  // may remain; single bytes fill it.
  for (ssize_t n; (n = write(fd, kFiller, 1)) > 0;) filled += static_cast<size_t>(n);
  return filled;
}

// Waits until the child sleeps (in a wait of its own) or has ended.
void wait_until_asleep(pid_t pid, long deadline) {
  while (now_ms() < deadline) {
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr) return;
    char state = 0;
    // Skips the pid and the name in parentheses: "4211 (brondex) S" gives 'S'.
    int matched = std::fscanf(stat, "%*d (%*[^)]) %c", &state);
    std::fclose(stat);
    if (matched != 1 || state == 'S' || state == 'Z') return;
    timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
}

std::optional<int> wait_child(pid_t pid, long deadline) {
  for (;;) {
    int status = 0;
    // Polls, as waitpid has no timeout. The deadline is checked afterwards, so a child that has
    // already ended is still collected when time is up.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A child ended by SIGKILL, signal 9, gives 137.
      return 128 + WTERMSIG(status);
    }
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (now_ms() >= deadline) return std::nullopt;
    timespec pause{0, 2'000'000};
    nanosleep(&pause, nullptr);
  }
}

// The test's environment with the entries of `extra` in place of those of the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& x : extra) {
      // The '=' is part of the comparison, so PATH=/bin replaces PATH=/usr but leaves PATHEXT=x
      // alone.
      replaced = replaced || entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
    }
    if (!replaced) entries.emplace_back(entry);
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

}  // namespace

RunResult run_program(const RunOptions& options) {
  signal(SIGPIPE, SIG_IGN);  // a child that ends before reading all it was given
  // Done before the fork because the child may not allocate. args and env own the characters that
  // argv and envp point to, so they must stay unchanged until then.
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment_with(options.env);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  Pipe in, out, err;
  std::size_t filler = 0;
  if (options.stdout_kind == StdoutKind::NonBlockingFull) filler = fill_without_blocking(out.write);
  int broken = -1;
  if (options.stdout_kind == StdoutKind::BrokenPipe) {
    Pipe nobody;
    close(nobody.read);  // nobody will ever read
    broken = nobody.write;
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) start_child(options, argv, envp, in, out, err, broken);
  // While the test held a write end, pump would never see that output end; while it held in.read,
  // writing to a dead child would not fail.
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  close_fd(broken);

  RunResult result;
  long deadline = now_ms() + options.deadline_ms;
  // Draining the pipe earlier would make room before the program's first write.
  if (filler > 0) wait_until_asleep(pid, deadline);
  bool in_time = pump(in.write, options.typed, out.read, err.read, result, deadline);
  // The filler was first in the pipe, so it is cut from the front. At the deadline less may have
  // been read: with 65536 filled and 40000 read, all 40000 go.
  result.out.erase(0, std::min(filler, result.out.size()));
  if (in_time) result.status = wait_child(pid, deadline);
  if (!result.status) {
    kill(-pid, SIGKILL);  // the whole session: a child of its own too
    // Reaches a child that has not yet called setsid and so has no group of its own.
    kill(pid, SIGKILL);
    wait_child(pid, now_ms() + 10000);
  }
  close_fd(in.write);
  close_fd(out.read);
  close_fd(err.read);
  return result;
}

std::string RunResult::describe() const {
  std::string text = status ? "status " + std::to_string(*status) : "killed at the deadline";
  return text + "\nstdout: " + out + "\nstderr: " + err;
}

std::optional<std::string> reported_error(std::string_view transcript) {
  // The message cannot contain a line break, so only the transcript's last line can match.
  static const std::regex report(
      "\r\n([^\r\n]*) in module BRONDEX  at address [0-9A-F]{4}:[0-9A-F]{4}\r\n$");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(transcript.begin(), transcript.end(), match, report)) return std::nullopt;
  return match[1].str();
}

}  // namespace brondex::test
