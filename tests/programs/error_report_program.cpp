// An error report on the real terminal. The program clears the screen, prints
// "error report program" on row 1 and, on row 2, the line its report must show:
// "expect: Illegal function call in module BRONDEX  at address 00FF:0000" (a call that
// names no site of its own). Then set_cursor(0, 1) fails with Error::IllegalFunctionCall.
// The report follows: row 3 stays empty, row 4 holds the report line; with both streams
// on the terminal, row 6 shows "Hit any key to return to system" and the program waits
// for one key. Keys typed before the wait (it starts about 200 ms after the prompt shows)
// are thrown away, so a test sends its key until the program ends. It ends with status
// 255 and the cursor visible on row 7, column 1.
#include <cstdio>
#include <string>

#include "platform/linux_host.h"
#include "services/console/console.h"
#include "services/errors.h"
#include "services/program_ends.h"

namespace {

void fail_after_printing_the_expected_report() {
  const std::string expected = "Illegal function call in module BRONDEX  at address " +
                               brondex::error_location_text(brondex::kNoSite);
  brondex::clear_screen();
  brondex::print_line("error report program");
  brondex::print_line("expect: " + expected);
  brondex::set_cursor(0, 1);
}

}  // namespace

int main() {
  std::string refusal;
  auto host = brondex::open_linux_host(refusal);
  if (!host) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 255;
  }
  brondex::start_console(*host);
  return brondex::run_to_end(fail_after_printing_the_expected_report);
}
