// Run-time errors and the three ends of the program: the message table, raise_error and
// its error report, the line-input error hook, the normal end, the break end, and the one
// end sequence (close every channel, the final key wait, restore the console, the status).
// raise_error, end_program and end_on_break never return: they throw to the start-up,
// which runs the end sequence (run_to_end).
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace brondex {

// Where a service was called from; every public service entry takes one as its last,
// defaulted argument, so a failure names the call site in the program's own flow.
using Caller = std::source_location;

// An error location: the code block (the calling module) and the position in it (line).
struct ErrorSite {
  uint16_t block = 0;
  uint16_t position = 0;
};

// Marks a service call in progress. Only the outermost one counts, so a service that
// calls other services still reports the site its own caller gave.
class ServiceCall {
 public:
  explicit ServiceCall(const Caller& where);
  ~ServiceCall();
  ServiceCall(const ServiceCall&) = delete;
  ServiceCall& operator=(const ServiceCall&) = delete;
};

// The site of a caller: block from the calling module's file name, position its line.
ErrorSite error_site_of(const Caller& where);
// The same from a file path (only its last component counts, so every build names a site
// alike) and a line.
ErrorSite error_site_of_file(std::string_view file, uint32_t line);
// The report's form of a site: four uppercase hex digits, ":", four more (0001:002A).
std::string error_location_text(ErrorSite site);

// Thrown by raise_error: the error number (1..255) and the location of the failure.
struct RunTimeError {
  uint8_t number = 0;
  ErrorSite site;
};
// Thrown by raise_error while the line-input error hook is set (after calling it).
struct LineInputRefusal {
  uint8_t number = 0;
};
// Thrown by end_program and end_on_break to reach the end sequence.
struct ProgramEnd {};

[[noreturn]] void raise_error(int number, const Caller& where = Caller::current());

// The text of a message id; a bare error number (high byte 0) means group 0x10; a missing
// id gives the text of 0x10FF, "Unprintable error".
std::string_view message_text(uint16_t id);

using LineInputErrorHook = void (*)(int number);
void set_line_input_error_hook(LineInputErrorHook handler);
void clear_line_input_error_hook();

[[noreturn]] void end_program();
[[noreturn]] void end_on_break();

// The whole start: start (the host and the console set up), then run_to_end (body). A
// start that fails writes "Out of memory" or "Error during run-time initialization" alone
// on standard output and gives status 255; no failure ends in an abort.
int start_and_run(void (*start)(), void (*body)());

// The start-up's part: runs body (run_program) and whichever end it reaches, the error
// report for a RunTimeError included, then the end sequence; returns the exit status.
int run_to_end(void (*body)());

// The error state (0, an error's message id, or 0x800D after a break) and the exit
// status, in one struct a test can reset.
struct EndState {
  uint16_t error_state = 0;
  int exit_status = 0;
  LineInputErrorHook hook = nullptr;
};
EndState& end_state();

}  // namespace brondex
