// Run-time errors and the ends of the program on a scripted host: the message table, the
// error sites, raise_error with and without the line-input hook, and run_to_end with its
// error report, final key wait, exit status and restore, on the screen and redirected.
#include "services/errors.h"
#include "services/program_ends.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "services/channels/channels.h"
#include "services/console/console.h"
#include "tests/support/checks.h"
#include "tests/support/scripted_host.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

// Errors, hook and end state belong to the process, not to the fixture. A test that needs other
// redirection or keys scripts a local host and starts the console on it.
class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { start(host); }
  void start(ScriptedHost& h) { start_scripted_console(h); }
  ScriptedHost host;
};

TEST_F(ErrorsTest, MessageTextFindsEveryMessageByIdAndByBareNumber) {
  // An id from 0x1000 up carries the bare error number in its low byte: 0x1035 is 0x1000 + 53 and
  // gives the text of 53. The prefix has to match, so 0x2035 is not found although it ends in the
  // same byte.
  struct Case {
    uint16_t id;
    const char* text;
  } cases[] = {
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {13, "Type mismatch"},
      {24, "Device timeout"},
      {25, "Device fault"},
      {27, "Out of paper"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {54, "Bad file mode"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {58, "File already exists"},
      {0x103A, "File already exists"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {63, "Bad record number"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {80, "Feature removed"},
      {0x1035, "File not found"},
      {0x1050, "Feature removed"},
      {0x10FF, "Unprintable error"},
      {0x8000, "Redo from start"},
      {0x8007, "Hit any key to return to system"},
      {0x8008, " in "},
      {0x800B, "module "},
      {0x800C, " at address "},
      {0x800D, "*Break*"},
      {0x9801, "Error during run-time initialization"},
      {0x9802, "Out of memory"},
      {0x9803, "DOS memory-arena error"},
      {0x9804, "Far heap corrupt"},
      // Missing ids fall back to the unprintable error.
      {0, "Unprintable error"},
      {1, "Unprintable error"},
      {59, "Unprintable error"},
      {0xFF, "Unprintable error"},
      {0x1001, "Unprintable error"},
      {0x8001, "Unprintable error"},
      {0x9000, "Unprintable error"},
      {0x2035, "Unprintable error"},
      {0xFFFF, "Unprintable error"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_text(c.id), c.text) << "id 0x" << std::hex << c.id;
}

TEST_F(ErrorsTest, TheLocationIsFourHexDigitsAColonAndFourMore) {
  struct Case {
    // Both halves are padded with zeros to four digits and written in capitals, so the text is 9
    // characters long whatever the values.
    ErrorSite site;
    const char* text;
  } cases[] = {
      {{0x0001, 0x002A}, "0001:002A"},
      {{0x00FF, 0xFFFF}, "00FF:FFFF"},
      {{0xABCD, 0x0009}, "ABCD:0009"},
      {{0, 0}, "0000:0000"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_location_text(c.site), c.text);
}

// The two sites differ in both halves, so an error that reports the wrong one cannot pass by
// chance.
constexpr ErrorSite kOuter{0x0001, 0x0002};
constexpr ErrorSite kInner{0x0003, 0x0004};

// A service that calls another service, which fails with a site of its own.
void outer_service(ErrorSite where = {}) {
  // The call object has to stay alive while the inner service runs. If it carries a site, that
  // site wins over the one set_cursor gets; if where is empty, the inner site counts.
  ServiceCall call(where);
  // Row 0 is outside the screen, so the call always fails with error 5.
  set_cursor(0, 1, kInner);
}

// Runs act and returns the site of the error it raised. If act returns normally, the test is
// marked as failed and an empty site comes back, so the caller's comparison can still go on.
ErrorSite site_of(void (*act)()) {
  try {
    act();
  } catch (const RunTimeError& e) {
    return e.site;
  }
  ADD_FAILURE() << "no error";
  return {};
}

TEST_F(ErrorsTest, AnErrorNamesTheSiteOfTheFirstServiceCallThatGaveOne) {
  // The order matters: the last case gives no site and runs after others that failed with one. It
  // gets kNoSite only if a failed call takes its site away as the exception passes.
  struct Case {
    const char* name;
    void (*act)();
    ErrorSite site;
  } cases[] = {
      {"a service's own calls report its caller's site", [] { outer_service(kOuter); }, kOuter},
      {"a call that gives none leaves the inner call's", [] { outer_service(); }, kInner},
      {"a direct raise with a site", [] { raise_error(Error::DiskFull, kOuter); }, kOuter},
      {"a direct raise with none", [] { raise_error(Error::DiskFull); }, kNoSite},
      {"a failed call leaves no site in force", [] { set_cursor(1, 0); }, kNoSite},
  };
  for (const Case& c : cases) {
    const ErrorSite site = site_of(c.act);
    // Compared as text, so that a failure shows the two addresses.
    EXPECT_EQ(error_location_text(site), error_location_text(c.site)) << c.name;
  }
  try {
    raise_error(Error::BadFileNameOrNumber);
  } catch (const RunTimeError& e) {
    EXPECT_EQ(e.number, 52);
  }
}

// Global because the hook is a lambda that captures nothing and needs somewhere to leave the
// number.
int g_hooked = 0;

TEST_F(ErrorsTest, WhileTheHookIsSetAnErrorGoesToItAndEndsNothing) {
  g_hooked = 0;
  set_line_input_error_hook([](int number) { g_hooked = number; });
  // With a hook set, the error calls it and then throws LineInputRefusal in place of RunTimeError.
  // It still must not return, as the failed service would otherwise carry on.
  try {
    outer_service();
    ADD_FAILURE() << "raise_error returned";
  } catch (const LineInputRefusal& refusal) {
    EXPECT_EQ(refusal.number, 5);
  }
  EXPECT_EQ(g_hooked, 5);
  EXPECT_EQ(end_state().error_state, 0);
  EXPECT_EQ(end_state().exit_status, 0);
  EXPECT_EQ(shown_row(1), "") << "no report";

  // The hook applies to the whole process; left in place, it would also take the errors of the
  // tests that follow.
  clear_line_input_error_hook();
  // The refused call above left through another exception. Had its inner site stayed in force,
  // kInner would be reported here instead of kOuter.
  const ErrorSite site = site_of([] { outer_service(kOuter); });
  EXPECT_EQ(error_location_text(site), error_location_text(kOuter))
      << "after the hook the site is recorded afresh";
}

// Bodies for run_to_end. g_site is the site each error body raises its error at.
ErrorSite g_site;

void raise_file_not_found() {
  // Stored before the raise, which does not return; report_line reads it afterwards to build the
  // expected address.
  g_site = kOuter;
  raise_error(Error::FileNotFound, kOuter);
}

void type_then_fail() {
  clear_screen();
  // The text leaves the cursor in mid-row, so the report's leading line break takes it to row 6.
  set_cursor(5, 1);
  write_text("typed");
  raise_file_not_found();
}

void type_then_break() {
  clear_screen();
  set_cursor(12, 12);
  // Ends at column 16 of row 12. The break text is expected right there, with no line break before
  // it.
  write_text("name");
  end_on_break();
}

void print_then_end() {
  clear_screen();
  print_line("Finished!!");
  end_program();
}

std::string report_line(const char* message) {
  // Uses the site of the last body that raised an error, so it may be called only after run_to_end
  // has run that body.
  return std::string(message) + " in module BRONDEX  at address " + error_location_text(g_site);
}

TEST_F(ErrorsTest, WithOutputRedirectedTheReportIsExactlyItsBytes) {
  ScriptedHost h;
  h.redirect_stdout();
  start(h);
  EXPECT_EQ(run_to_end(raise_file_not_found), 255);
  // The report is line break, text, line break. The key prompt is missing because output is
  // redirected.
  EXPECT_EQ(h.stdout_bytes, "\r\n" + report_line("File not found") + "\r\n");
  // The state keeps the long form of the number: 0x1000 + 53.
  EXPECT_EQ(end_state().error_state, 0x1035);
  EXPECT_TRUE(h.finished);
}

TEST_F(ErrorsTest, TheReportAndTheFinalKeyWaitOnTheScreen) {
  // The end waits for a key after an error on the screen, so one has to be ready.
  host.type("k");
  EXPECT_EQ(run_to_end(type_then_fail), 255);
  EXPECT_EQ(shown_row(5), "typed");
  EXPECT_EQ(shown_row(6), report_line("File not found"));
  // The report's own line break ends row 6 and the prompt begins with another, which leaves row 7
  // empty and puts the prompt on row 8.
  EXPECT_EQ(shown_row(7), "");
  EXPECT_EQ(shown_row(8), "Hit any key to return to system");
  EXPECT_EQ(shown_row(9), "");
  EXPECT_EQ(host.keys_left(), 0u) << "the key was waited for";
  EXPECT_EQ(host.stdout_bytes, "");
  EXPECT_TRUE(host.finished);
  EXPECT_TRUE(host.last_frame.cursor_visible);
  EXPECT_EQ(host.last_frame.cursor_shape, CursorShape::Start);
  EXPECT_EQ(host.last_frame.cursor_row, 9);
  EXPECT_EQ(host.last_frame.cursor_column, 1);
  // Index 5 * 80 = 400 is column 1 of row 6. Checking the drawn frame and not just the model shows
  // that the report was visible when the program ended.
  EXPECT_EQ(host.last_cells[5 * 80].character, 'F') << "the last frame shows the report";
}

TEST_F(ErrorsTest, TheBreakShowsRightAfterTheTextAndEndsWithStatusZero) {
  host.type("k");
  EXPECT_EQ(run_to_end(type_then_break), 0);
  // Eleven blanks bring the text to column 12. There is no empty row before the prompt here,
  // unlike after an error.
  EXPECT_EQ(shown_row(12), std::string(11, ' ') + "name*Break*");
  EXPECT_EQ(shown_row(13), "Hit any key to return to system");
  EXPECT_EQ(cursor_position().row, 14);
  // The state holds the message id of the break text, yet the exit status is 0: a break does not
  // count as a failure.
  EXPECT_EQ(end_state().error_state, 0x800D);
  EXPECT_EQ(host.keys_left(), 0u);
  EXPECT_GE(host.discards, 1);
}

// Near the bottom the report moves the screen up rather than write over its own lines;
// the key line on row 25 is neither written over nor moved up into the text, so nothing
// of its labels is left when the end turns it off.
int g_bottom_row = 24;
// The bodies take no arguments, so the case loop sets this and the row before it calls run_to_end.
bool g_bottom_key_line = false;

void type_at_the_bottom_then_break() {
  clear_screen();
  // Drawn after the clear and before the text; toggling leaves the cursor where it is.
  if (g_bottom_key_line) toggle_key_line();
  set_cursor(g_bottom_row, 1);
  write_text("name");
  end_on_break();
}

void type_at_the_bottom_then_fail() {
  clear_screen();
  if (g_bottom_key_line) toggle_key_line();
  set_cursor(g_bottom_row, 1);
  write_text("typed");
  raise_file_not_found();
}

TEST_F(ErrorsTest, NearTheBottomTheReportMovesTheScreenUpAndLeavesNoKeyLabels) {
  // With the key line on, row 24 is the bottom. An error typed on row 23 goes down by the report,
  // an empty row, the prompt and its line break, 4 breaks in all. The first reaches row 24 and the
  // other 3 move the screen up, so "typed" ends on row 23 - 3 = 20 and the prompt on row 23. With
  // the key line off, row 25 is used first.
  struct Case {
    const char* name;
    bool key_line;
    int row;
    bool error;                                     // else a break
    std::vector<std::pair<int, std::string>> rows;  // every row that is not blank at the end
  } cases[] = {
      {"break on row 24", false, 24, false, {{23, "name*Break*"}, {24, "Hit any key"}}},
      {"break on row 24, key line on", true, 24, false, {{22, "name*Break*"}, {23, "Hit any key"}}},
      {"break on row 23, key line on", true, 23, false, {{22, "name*Break*"}, {23, "Hit any key"}}},
      {"error on row 23, key line on",
       true,
       23,
       true,
       {{20, "typed"}, {21, "File not found"}, {23, "Hit any key"}}},
  };
  for (const Case& c : cases) {
    ScriptedHost h;
    h.type("k");
    start(h);
    g_bottom_row = c.row;
    g_bottom_key_line = c.key_line;
    run_to_end(c.error ? type_at_the_bottom_then_fail : type_at_the_bottom_then_break);
    // Each row that is not blank, cut to the length of the text wanted there.
    std::vector<std::pair<int, std::string>> rows;
    // The whole screen is read, so a label that had been moved up into the text would appear as a
    // row no case expects.
    for (int row = 1; row <= 25; ++row) {
      std::string text = shown_row(row);
      if (text.empty()) continue;
      // The wanted texts give only the start of a line, since a report goes on with module and
      // address. A row that is not wanted stays uncut and makes the comparison fail.
      for (const auto& [want_row, want] : c.rows)
        if (want_row == row) text = text.substr(0, want.size());
      rows.emplace_back(row, text);
    }
    EXPECT_EQ(rows, c.rows) << c.name;
    // The last wanted row is the prompt. The cut above hides everything after "Hit any key", so it
    // is checked once more in full.
    EXPECT_EQ(shown_row(c.rows.back().first), "Hit any key to return to system") << c.name;
  }
}

TEST_F(ErrorsTest, TheNormalEndWritesNothing) {
  // No key is typed here: a normal end neither shows the prompt nor waits.
  EXPECT_EQ(run_to_end(print_then_end), 0);
  EXPECT_EQ(shown_row(1), "Finished!!");
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(shown_row(row), "") << row;
  EXPECT_EQ(cursor_position().row, 2);
  EXPECT_TRUE(host.finished);
}

TEST_F(ErrorsTest, StatusesAndTheFinalKeyWaitForEveryEndAndRedirection) {
  enum class End { Normal, Error, Break };
  // The prompt and the wait come only after an error or a break, and only when neither input nor
  // output is redirected. The status depends on the kind of end alone.
  struct Case {
    End end;
    bool stdin_redirected;
    bool stdout_redirected;
    int status;
    bool key_wait;
  } cases[] = {
      {End::Normal, false, false, 0, false}, {End::Error, false, false, 255, true},
      {End::Break, false, false, 0, true},   {End::Normal, true, false, 0, false},
      {End::Error, true, false, 255, false}, {End::Break, true, false, 0, false},
      {End::Normal, false, true, 0, false},  {End::Error, false, true, 255, false},
      {End::Break, false, true, 0, false},   {End::Error, true, true, 255, false},
  };
  for (const Case& c : cases) {
    ScriptedHost h;
    if (c.stdin_redirected) h.set_stdin("");
    if (c.stdout_redirected) h.redirect_stdout();
    // A key is ready in all the cases, even where none should be taken, so the number left tells
    // whether the end waited.
    h.type("k");
    start(h);
    void (*body)() = c.end == End::Normal  ? print_then_end
                     : c.end == End::Error ? type_then_fail
                                           : type_then_break;
    const std::string name = std::string(c.end == End::Normal  ? "normal"
                                         : c.end == End::Error ? "error"
                                                               : "break") +
                             (c.stdin_redirected ? ", stdin redirected" : "") +
                             (c.stdout_redirected ? ", stdout redirected" : "");
    EXPECT_EQ(run_to_end(body), c.status) << name;
    // The prompt might turn up on either side, so both are searched: the redirected bytes and the
    // 25 rows of the screen.
    std::string shown = h.stdout_bytes;
    for (int row = 1; row <= 25; ++row) shown += screen_row(row);
    EXPECT_EQ(shown.find("Hit any key") != std::string::npos, c.key_wait) << name;
    EXPECT_EQ(h.keys_left(), c.key_wait ? 0u : 1u) << name;
    EXPECT_TRUE(h.finished) << name;
  }
}

TEST_F(ErrorsTest, WithOutputRedirectedTheBreakGoesToStandardOutput) {
  ScriptedHost h;
  h.redirect_stdout();
  start(h);
  EXPECT_EQ(run_to_end(type_then_break), 0);
  // The break text goes out with no line end after it, and no prompt follows.
  EXPECT_EQ(h.stdout_bytes, "name*Break*") << "right after the typed text";
}

TEST_F(ErrorsTest, AnErrorLeavesTheBufferedLinesOfAnOpenChannelInItsFile) {
  ScriptedHost h;
  h.redirect_stdout();
  start(h);
  TempDir dir;
  // The body opens its file by a bare name, so it has to run inside the temporary directory.
  in_directory(dir.path(), [] {
    EXPECT_EQ(run_to_end([] {
                open_channel("log.txt", 3, OpenMode::Output);
                select_output_channel(3);
                channel_write_text("kept");
                channel_end_line();
                // The line is still in the channel's buffer when the error comes; closing the
                // channel at the end is what brings it into the file.
                end_output_statement();
                raise_error(Error::DiskFull);
              }),
              255);
  });
  // Reading the whole directory also checks that the end left exactly one file, whatever its name
  // on disk.
  std::vector<std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    contents.push_back(read_file(entry.path().string()));
  EXPECT_EQ(contents, std::vector<std::string>{"kept\r\n"});
  EXPECT_FALSE(channel_is_open(3)) << "the end closes every channel";
}

// While it lives, no file of this process may grow: a text line buffered for a channel is
// then lost when the end sequence writes it out.
class NoFileMayGrow {
 public:
  NoFileMayGrow() {
    // Must come before the limit. By default a write past the limit raises SIGXFSZ, which ends the
    // process; when it is ignored, the write just fails with an error the channel can report.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit none = old_;
    // Only the soft limit is lowered. The hard limit stays, since a process without privileges
    // could not raise it again in the destructor.
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoFileMayGrow() {
    // Undone in reverse order, so the signal is still ignored for as long as the limit holds.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// Opening succeeds under the limit, because an empty file does not grow. The text waits in the
// buffer, so the failure shows only when the end writes it out.
void buffer_a_line() {
  open_channel("lost.txt", 3, OpenMode::Output);
  select_output_channel(3);
  channel_write_text("lost");
  channel_end_line();
  end_output_statement();
}

// The words " in module " stand once in a report whatever its message, so counting them counts the
// reports.
int count_reports(const std::string& out) {
  int reports = 0;
  for (auto at = out.find(" in module "); at != std::string::npos;
       at = out.find(" in module ", at + 1))
    ++reports;
  return reports;
}

TEST_F(ErrorsTest, TextThatCannotBeWrittenOutAtTheEndMakesTheEndAnError) {
  struct Case {
    const char* name;
    void (*body)();
    // Stops before the address, which the test does not fix.
    std::string starts;  // what standard output begins with
  } cases[] = {
      {"normal end",
       [] {
         // The program ends normally, but losing the line turns that into "Disk full" and status
         // 255.
         buffer_a_line();
         end_program();
       },
       "\r\nDisk full in module BRONDEX  at address "},
      {"break end",
       [] {
         // The break text is out before the channels are closed, so the disk error follows it, on
         // a line of its own.
         buffer_a_line();
         end_on_break();
       },
       "*Break*\r\nDisk full in module BRONDEX  at address "},
      {"error end: only the first error is reported",
       [] {
         // The failed write comes while an error is already being ended. It must not add a second
         // report or replace the first message.
         buffer_a_line();
         raise_error(Error::FileNotFound);
       },
       "\r\nFile not found in module BRONDEX  at address "},
  };
  for (const Case& c : cases) {
    ScriptedHost h;
    h.redirect_stdout();
    start(h);
    TempDir dir;
    int status = 0;
    in_directory(dir.path(), [&] {
      // Lives only as long as this lambda, so the limit is lifted before the checks run and the
      // directory is removed.
      NoFileMayGrow limit;
      status = run_to_end(c.body);
    });
    EXPECT_EQ(status, 255) << c.name;
    EXPECT_EQ(h.stdout_bytes.substr(0, c.starts.size()), c.starts) << c.name;
    EXPECT_EQ(count_reports(h.stdout_bytes), 1) << c.name << ": " << h.stdout_bytes;
    EXPECT_FALSE(channel_is_open(3)) << c.name;
  }
}

TEST_F(ErrorsTest, ExceptionsOutsideTheErrorModelStillEndThroughTheReport) {
  // Neither exception carries a site, and the report gives 00FF:0000 as the address. The bad_alloc
  // becomes "Out of memory"; the refusal keeps its number, 13, and so reads "Type mismatch" even
  // though no hook is there to take it.
  struct Case {
    void (*body)();
    std::string report;
  } cases[] = {
      {[] { throw std::bad_alloc(); },
       "\r\nOut of memory in module BRONDEX  at address 00FF:0000\r\n"},
      {[] { throw LineInputRefusal{13}; },
       "\r\nType mismatch in module BRONDEX  at address 00FF:0000\r\n"},
  };
  for (const Case& c : cases) {
    ScriptedHost h;
    h.redirect_stdout();
    start(h);
    EXPECT_EQ(run_to_end(c.body), 255);
    EXPECT_EQ(h.stdout_bytes, c.report);
    EXPECT_TRUE(h.finished);
  }
}

TEST_F(ErrorsTest, EndProgramClearsTheErrorState) {
  // Set to an error first, so that the reset by end_program shows. The call leaves by throwing
  // ProgramEnd, so the state must be cleared before the throw.
  end_state().error_state = 0x1035;
  EXPECT_THROW(end_program(), ProgramEnd);
  EXPECT_EQ(end_state().error_state, 0);
}

}  // namespace
}  // namespace brondex::test
