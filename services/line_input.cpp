#include "services/line_input.h"

#include <cstdlib>

namespace brondex {

std::vector<FieldValue> read_line_input(std::string_view, bool, bool, const std::vector<FieldKind>&,
                                        const Caller&) {
  std::abort();
}
TextField take_text_field(std::string_view, std::size_t) {
  std::abort();
}
NumberField parse_number(std::string_view, std::size_t, FieldKind, const Caller&) {
  std::abort();
}
FieldValue read_field(int, FieldKind, const Caller&) {
  std::abort();
}

}  // namespace brondex
