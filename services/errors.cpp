#include "services/errors.h"

#include <cstdlib>

namespace brondex {

ServiceCall::ServiceCall(const Caller&) {}
ServiceCall::~ServiceCall() {}
ErrorSite error_site_of(const Caller&) {
  std::abort();
}
void raise_error(int, const Caller&) {
  std::abort();
}
std::string_view message_text(uint16_t) {
  std::abort();
}
void set_line_input_error_hook(LineInputErrorHook) {
  std::abort();
}
void clear_line_input_error_hook() {
  std::abort();
}
void end_program() {
  std::abort();
}
void end_on_break() {
  std::abort();
}
int run_to_end(void (*)()) {
  std::abort();
}
EndState& end_state() {
  std::abort();
}

}  // namespace brondex
