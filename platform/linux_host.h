// The Linux host of the console: the controlling terminal (/dev/tty) in raw mode, drawn
// on its normal screen, or an in-memory 25 x 80 screen with no keyboard when there is no
// terminal or neither standard stream is it. It restores the terminal on every way out,
// signals included, and gives back the keys the program did not take.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "terminal/console_host.h"

namespace brondex {

// Opens the controlling terminal if there is one and takes it over for the run. A terminal
// the program cannot run on (a window too small, no cursor addressing) is left untouched:
// the result is then none, and refusal says why in one line.
std::unique_ptr<ConsoleHost> open_linux_host(std::string& refusal);

// Writes text whole to standard output as a plain stream, the terminal neither opened nor
// changed; a closed or broken standard output is a failed write (false), never a signal.
bool write_standard_output(std::string_view text);

}  // namespace brondex
