// Line input and field parsing: typed lines split into fields and converted (a bad line
// is refused with "Redo from start" and asked for again), fields read from a text file on
// an Input channel, and the shared rules of what a text field and a number are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/errors.h"

namespace brondex {

enum class FieldKind : uint8_t { Text, Integer16, Integer32 };

// A converted field: the text of a Text field, the number of an integer field.
using FieldValue = std::variant<std::string, int32_t>;

// What follows a field: the character (a to z counted as A to Z), or kEndOfLine.
inline constexpr int kEndOfLine = -1;

struct TextField {
  std::string text;
  int terminator = kEndOfLine;
  std::size_t next = 0;  // the position after the terminator
};
struct NumberField {
  int32_t value = 0;
  int terminator = kEndOfLine;
  std::size_t next = 0;
};

// One value per kind, in order; refuses and re-asks bad lines itself.
std::vector<FieldValue> read_line_input(std::string_view prompt, bool question_mark,
                                        bool stay_on_line, const std::vector<FieldKind>& kinds,
                                        const Caller& where = Caller::current());

TextField take_text_field(std::string_view characters, std::size_t position);
// Fails with 6 "Overflow" or 13 "Type mismatch" through raise_error.
NumberField parse_number(std::string_view characters, std::size_t position, FieldKind kind,
                         const Caller& where = Caller::current());

// The next field of an Input channel, converted to kind.
FieldValue read_field(int channel, FieldKind kind, const Caller& where = Caller::current());

}  // namespace brondex
