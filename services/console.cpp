/*
 * Defines the console functions so that each one ends the process through std::abort: nothing is
 * drawn, read or stored, no error is raised to the caller, and no call returns.
 */
#include "services/console.h"

#include <cstdlib>

namespace brondex {

// Needs no return statement although a reference is promised: std::abort never returns, so no
// caller receives one.
Console& console() {
  std::abort();
}
void start_console(ConsoleHost&) {
  std::abort();
}
void clear_screen() {
  std::abort();
}
void set_cursor(std::optional<int>, std::optional<int>, const Caller&) {
  std::abort();
}
void print_line(std::string_view) {
  std::abort();
}
void write_text(std::string_view) {
  std::abort();
}
void put_char(uint8_t) {
  std::abort();
}
void put_screen_char(uint8_t) {
  std::abort();
}
void end_line() {
  std::abort();
}
void end_screen_line() {
  std::abort();
}
void sound_bell() {
  std::abort();
}
std::string poll_key() {
  std::abort();
}
bool key_ready() {
  std::abort();
}
// Ends the process as well, so a loop that waits here for a key never gets one to test.
Key read_key() {
  std::abort();
}
int read_input_byte() {
  std::abort();
}
void toggle_key_line() {
  std::abort();
}
void show_cursor(CursorShape) {
  std::abort();
}
void hide_cursor() {
  std::abort();
}
CursorPosition cursor_position() {
  std::abort();
}
void restore_cursor_position(CursorPosition) {
  std::abort();
}
void write_report_text(std::string_view) {
  std::abort();
}
void write_report_line_break() {
  std::abort();
}
void discard_typed_keys() {
  std::abort();
}
void wait_for_any_key() {
  std::abort();
}
void pause_briefly() {
  std::abort();
}
void refresh_screen() {
  std::abort();
}
void restore_console() {
  std::abort();
}
std::string screen_row(int) {
  std::abort();
}
ScreenCell screen_cell(int, int) {
  std::abort();
}

}  // namespace brondex
