// The start-up: takes the host terminal, sets the console up, and runs the program to one
// of its ends; the exit status is that end's.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/program_flow.h"
#include "platform/linux_host.h"
#include "services/console/console.h"
#include "services/errors.h"
#include "services/program_ends.h"

namespace {

std::unique_ptr<brondex::ConsoleHost> g_host;  // lives until the process ends

// A terminal the program cannot run on is told in one line on standard error, and the
// program ends with the status of an error, the terminal untouched.
void start() {
  std::string refusal;
  g_host = brondex::open_linux_host(refusal);
  if (!g_host) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    std::exit(255);
  }
  brondex::start_console(*g_host);
}

}  // namespace

int main() {
  return brondex::start_and_run(start, [] { brondex::run_program(); });
}
