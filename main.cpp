// The start-up: takes the host terminal, sets the console up, and runs the program to one
// of its ends; the exit status is that end's.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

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

constexpr std::string_view kUsage =
    "Usage: brondex\n"
    "Cuts one file into numbered pieces (file.zip into file.001, file.002, ... and a\n"
    "manifest file.ini), or joins such pieces back into the file, byte for byte.\n"
    "\n"
    "brondex takes no other arguments: it asks its questions on the screen. Press 1\n"
    "to split, then type the file's name and the size of a piece; or 2 to join, then\n"
    "type the manifest's name. Each start does one split or one join.\n"
    "\n"
    "From a script, give the same keys on standard input, each answer ended by a line\n"
    "end:\n"
    "  printf '1data.bin\\r1000000\\r' | brondex > transcript\n"
    "  printf '2data.ini\\n' | brondex > transcript\n"
    "\n"
    "See man brondex for the rules of names, the messages and the exit status.\n";

constexpr std::string_view kVersion = "brondex " BRONDEX_VERSION
                                      "\n"
                                      "Copyright (c) 2026 The brondex makers. MIT License.\n";

// The answer to the one argument a Linux user tries first, or none: every other argument
// is not read, as the program reads none.
std::string_view answer_to(int argc, char** argv) {
  if (argc != 2) return {};
  std::string_view argument = argv[1];
  if (argument == "--help") return kUsage;
  if (argument == "--version") return kVersion;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (std::string_view answer = answer_to(argc, argv); !answer.empty()) {
    return brondex::write_standard_output(answer) ? 0 : 255;
  }
  return brondex::start_and_run(start, [] { brondex::run_program(); });
}
