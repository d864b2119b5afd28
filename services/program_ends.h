// The program's three ends and its start: the start-up's run of the program, the error
// report, and the one end sequence that every end takes (close every channel, the final
// key wait, restore the console, the exit status). On top of the console and the channels.
#pragma once

namespace brondex {

// The whole start: start (the host and the console set up), then run_to_end (body). A
// start that fails writes "Out of memory" or "Error during run-time initialization" alone
// on standard output and gives status 255; no failure ends in an abort.
int start_and_run(void (*start)(), void (*body)());

// The start-up's part: runs body (run_program) and whichever end it reaches, the error
// report for a RunTimeError included, then the end sequence; returns the exit status.
int run_to_end(void (*body)());

}  // namespace brondex
