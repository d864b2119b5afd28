// The Linux host of the console: the controlling terminal (/dev/tty) in raw mode, drawn
// on its normal screen, or an in-memory 25 x 80 screen with no keyboard when there is no
// terminal. It restores the terminal on every way out, signals included.
#pragma once

#include <memory>

#include "platform/console_host.h"

namespace brondex {

// Opens the controlling terminal if there is one and takes it over for the run.
std::unique_ptr<ConsoleHost> open_linux_host();

}  // namespace brondex
