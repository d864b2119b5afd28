// Test support: runs a program in a pseudo-terminal of R x C cells and feeds its output to
// a terminal emulator (libvterm), so a test looks at the screen as a person would: the
// rows of text, the cursor, its shape, and the exit status. The emulator answers the
// program's queries (the cursor position report) the way a terminal does.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brondex::test {

struct PtyOptions {
  int rows = 25, columns = 80;
  std::string cwd;               // empty: the test's own working directory
  std::string stdin_file;        // non-empty: the child's standard input comes from this file
  std::string stdout_file;       // non-empty: the child's standard output goes to this file
  std::vector<std::string> env;  // extra NAME=VALUE entries (TERM=xterm-256color and a UTF-8
                                 // LANG are set by default; "NAME=" alone removes NAME)
  bool as_job = false;      // run as a job under a parent that stays, as a shell with job control
                            // runs it: only then can a stop signal stop it
  int answer_delay_ms = 0;  // the terminal's answers (cursor position, ...) come this late,
                            // as over a slow link
  int answer_piece_gap_ms = 0;  // and, where set, in pieces this far apart: the Esc they start
                                // with alone, then each part up to the next Esc
  std::vector<std::pair<int, rlim_t>> limits;  // soft resource limits set before exec
};

struct PtyEmulator;

class PtyScreen {
 public:
  PtyScreen(const std::vector<std::string>& argv, const PtyOptions& options = {});
  ~PtyScreen();  // kills the child if it still runs
  PtyScreen(const PtyScreen&) = delete;
  PtyScreen& operator=(const PtyScreen&) = delete;

  void send(std::string_view bytes);  // as typed at the terminal
  // Pumps the child's output into the emulator until pred() holds or the deadline passes.
  bool wait_until(const std::function<bool()>& pred, int timeout_ms = 5000);
  bool wait_for_row(int row, std::string_view text, int timeout_ms = 5000);  // row starts with text
  // Pumps whatever output is there now, without waiting for more.
  void pump();

  std::string row(int row) const;  // 1-based; the row's cells as UTF-8, trailing blanks cut
  std::string screen() const;      // every row, numbered, for failure messages
  int rows() const;
  int columns() const;
  int cursor_row() const;  // 1-based
  int cursor_column() const;
  bool cursor_visible() const;
  int cursor_shape() const;            // VTERM_PROP_CURSORSHAPE value (block, underline, bar)
  bool alternate_screen() const;       // the terminal shows its alternate screen now
  bool alternate_screen_used() const;  // the program switched to it at some time
  const std::string& output() const;   // every byte the program sent to the terminal
  bool answers_sent() const;           // the terminal holds back no answer (late, or in pieces)

  // The terminal settings: as the terminal had them before the program started, and now.
  const termios& initial_settings() const { return initial_settings_; }
  termios settings() const;
  // Bytes typed that the program has not read yet (-1 when that cannot be told).
  int typed_not_read() const;
  // Waits until the program has read everything typed and then slept for settle_ms (for
  // a key whose meaning depends on the pause after it, such as a lone Esc), and for at
  // least a short while in any case: bytes written to the terminal reach its input queue
  // a moment later, so an empty queue right after send() proves nothing.
  bool wait_keys_taken(int settle_ms, int timeout_ms = 5000);
  // Writes to the terminal as another program would (a shell while this one is stopped).
  void write_to_terminal(std::string_view bytes);
  // The child's state letter from /proc (R running, S sleeping, T stopped, Z ended).
  char process_state() const;
  // The processor time the program has used so far, in clock ticks (user and system).
  long cpu_ticks() const;
  // Closes the terminal's other side, as a closed window or a dropped link does.
  void hang_up();

  std::optional<int> wait_exit(int timeout_ms = 5000);  // exit status (or 128+signal), if it ended
  pid_t pid() const { return pid_; }                    // the program's own process
  int master_fd() const { return master_; }

 private:
  bool pump_for(int timeout_ms);  // false when the terminal's other side is closed

  PtyEmulator* emulator_ = nullptr;
  pid_t pid_ = -1;    // the program
  pid_t child_ = -1;  // the process waited for: the program, or its parent when run as a job
  int master_ = -1;
  bool closed_ = false;
  std::optional<int> status_;
  termios initial_settings_{};
};

// Whether two terminal settings are the same in every flag, control character and speed.
bool same_settings(const termios& a, const termios& b);

}  // namespace brondex::test
