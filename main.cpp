// The start-up: takes the host terminal, sets the console up, and runs the program to one
// of its ends; the exit status is that end's.
#include "app/program_flow.h"
#include "platform/linux_host.h"
#include "services/console.h"
#include "services/errors.h"

int main() {
  auto host = brondex::open_linux_host();
  brondex::start_console(*host);
  return brondex::run_to_end([] { brondex::run_program(); });
}
