/*
 * Ends the process through std::abort in every function defined here, so a call neither returns
 * nor raises an error number that a caller could handle.
 */
#include "services/channels.h"

#include <cstdlib>

namespace brondex {

// The functions with a result need no return statement, because std::abort is declared noreturn
// and control never reaches their closing brace.
NormalisedName normalise_file_name(std::string_view, const Caller&) {
  std::abort();
}
void open_channel(std::string_view, int, int, OpenMode, const Caller&) {
  std::abort();
}
void close_channels(std::initializer_list<int>, const Caller&) {
  std::abort();
}
void close_all_channels() {
  std::abort();
}
// From here to channel_length the signatures match the definitions in
// services/channel_transfers.cpp, so one program can link only one of the two sets.
int64_t read_bytes_at(int, int64_t, uint8_t*, int64_t, const Caller&) {
  std::abort();
}
void write_bytes_at(int, int64_t, const uint8_t*, int64_t, const Caller&) {
  std::abort();
}
int64_t copy_bytes_at(int, int64_t, int, int64_t, int64_t, const Caller&) {
  std::abort();
}
void truncate_channel(int, int64_t, const Caller&) {
  std::abort();
}
int64_t channel_length(int, const Caller&) {
  std::abort();
}
bool channel_is_open(int) {
  std::abort();
}
OpenMode channel_mode(int) {
  std::abort();
}
bool same_file(std::string_view, std::string_view) {
  std::abort();
}
bool file_exists(std::string_view) {
  std::abort();
}
void select_output_channel(int, const Caller&) {
  std::abort();
}
void channel_write_text(std::string_view) {
  std::abort();
}
void channel_end_line() {
  std::abort();
}
void end_output_statement() {
  std::abort();
}
void select_input_channel(int, const Caller&) {
  std::abort();
}
int channel_read_char() {
  std::abort();
}
void channel_unread_char() {
  std::abort();
}
void end_input_statement() {
  std::abort();
}

}  // namespace brondex
