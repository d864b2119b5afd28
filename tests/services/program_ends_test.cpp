// The end sequence when the host fails it, over the scripted console and the fault host:
// the text still buffered for a file is written out at the end, and that write (or the
// close after it) fails, is cut short or is interrupted. Whatever happens, one report at
// most is written, the status says whether the text reached its file, and the console is
// given back.
#include "services/program_ends.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <string>

#include "services/channels/channels.h"
#include "services/errors.h"
#include "services/services_state.h"
#include "tests/support/fault_host.h"
#include "tests/support/folder_test.h"

namespace brondex::test {
namespace {

constexpr ErrorSite kRaisedAt{0x0007, 0x0001};
constexpr ErrorSite kEndedAt{0x0007, 0x0002};

// Two lines for notes.txt, left in its text buffer for the end to write out.
void buffer_notes() {
  open_channel("notes.txt", 3, OpenMode::Output);
  select_output_channel(3);
  channel_write_text("\"notes\"");
  channel_end_line();
  channel_write_text("2");
  channel_end_line();
  end_output_statement();
}

void notes_then_normal_end() {
  buffer_notes();
  end_program(kEndedAt);
}

void notes_then_error() {
  buffer_notes();
  raise_error(Error::FileNotFound, kRaisedAt);
}

using ProgramEnds = FolderTest;

TEST_F(ProgramEnds, TheEndsWriteOutFailingOrNotGivesOneReportTheStatusAndTheConsoleBack) {
  const std::string notes = "\"notes\"\r\n2\r\n";
  struct Case {
    const char* what;
    bool error_end;
    HostCallKind call;  // the end's call on notes.txt that fails
    int failure;
    int status;
    const char* message;  // the one report, or nullptr for none
    bool written;         // notes.txt holds both lines
  } cases[] = {
      {"a normal end", false, HostCallKind::Write, 0, 0, nullptr, true},
      {"an I/O error in the write", false, HostCallKind::Write, EIO, 255, "Device I/O error",
       false},
      {"a full disk", false, HostCallKind::Write, ENOSPC, 255, "Disk full", false},
      {"a file locked for now (EAGAIN)", false, HostCallKind::Write, EAGAIN, 255,
       "Permission denied", false},
      {"a short write", false, HostCallKind::Write, kShortTransfer, 0, nullptr, true},
      {"a signal during the write", false, HostCallKind::Write, EINTR, 0, nullptr, true},
      {"an I/O error in the close", false, HostCallKind::Close, EIO, 255, "Device I/O error", true},
      {"a signal during the close", false, HostCallKind::Close, EINTR, 0, nullptr, true},
      {"an error end", true, HostCallKind::Write, 0, 255, "File not found", true},
      {"an error end whose write fails too", true, HostCallKind::Write, EIO, 255, "File not found",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("notes.txt", "older text");
    FaultHost faults;
    // Nothing is written before the end: the first write, and the first close, of the
    // file are the end's.
    faults.fault = {"notes.txt", 1, c.failure, c.call};
    reset_services_state();
    host_ = ScriptedHost();
    host_.redirect_stdout();
    start_console(host_);
    int status = 0;
    {
      InstalledFileHost installed(faults);
      status = run_to_end(c.error_end ? notes_then_error : notes_then_normal_end);
    }
    if (c.failure != 0) {
      EXPECT_TRUE(faults.fault_met);
    }
    EXPECT_EQ(status, c.status);
    const std::string& out = host_.stdout_bytes;
    const std::string report = " in module BRONDEX  at address ";
    if (c.message == nullptr) {
      EXPECT_EQ(out.find(report), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find(report), out.rfind(report)) << "one report: " << out;
      EXPECT_NE(out.find(std::string(c.message) + report), std::string::npos) << out;
      const std::string address = error_location_text(c.error_end ? kRaisedAt : kEndedAt);
      EXPECT_NE(out.find(report + address), std::string::npos) << "the address: " << out;
    }
    EXPECT_TRUE(host_.finished) << "the console is given back";
    EXPECT_EQ(get("notes.txt") == notes, c.written) << get("notes.txt");
  }
}

}  // namespace
}  // namespace brondex::test
