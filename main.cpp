// The start-up: takes the host terminal, sets the console up, and runs the program to one
// of its ends; the exit status is that end's.
#include <memory>

#include "app/program_flow.h"
#include "platform/linux_host.h"
#include "services/console.h"
#include "services/errors.h"
#include "services/program_ends.h"

namespace {

std::unique_ptr<brondex::ConsoleHost> g_host;  // lives until the process ends

void start() {
  g_host = brondex::open_linux_host();
  brondex::start_console(*g_host);
}

}  // namespace

int main() {
  return brondex::start_and_run(start, [] { brondex::run_program(); });
}
