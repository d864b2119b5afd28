// One line typed at row 12 after "? " in column 10, on the real terminal: after the line
// end its length is printed on row 2 and the line itself from row 3 (above the line, so
// a long line never scrolls), then the program ends normally. Ctrl-C and the end of
// redirected input end it through the editor instead.
#include <cstdio>
#include <string>

#include "platform/linux_host.h"
#include "services/console/console.h"
#include "services/console/line_editor.h"
#include "services/errors.h"
#include "services/program_ends.h"

int main() {
  std::string refusal;
  auto host = brondex::open_linux_host(refusal);
  if (!host) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 255;
  }
  brondex::start_console(*host);
  return brondex::run_to_end([] {
    brondex::clear_screen();
    brondex::set_cursor(12, 10);
    brondex::write_text("? ");
    const std::string line = brondex::edit_line();
    brondex::end_line();
    brondex::set_cursor(2, 1);
    brondex::print_line("length " + std::to_string(line.size()));
    brondex::print_line(line);
    brondex::end_program();
  });
}
