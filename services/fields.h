// The field parsers that typed lines and text files share: what a text field is, and the
// number parser (the radix forms &H, &O and bare &, the decimal form with blanks between
// its characters, its value rounded to double precision from at most 19 significant
// digits, the type marks, and the conversion to a 16- or 32-bit kind).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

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

TextField take_text_field(std::string_view characters, std::size_t position);
// Fails with Error::Overflow or Error::TypeMismatch through raise_error.
NumberField parse_number(std::string_view characters, std::size_t position, FieldKind kind,
                         ErrorSite where = {});

// Blanks before a field and before a terminator: the space, the tab and the line feed.
std::size_t skip_blanks(std::string_view characters, std::size_t position);

// What follows at position, blanks skipped: the character (a to z counted as A to Z) or
// kEndOfLine, and the position after it.
struct Terminator {
  int character = kEndOfLine;
  std::size_t next = 0;
};
Terminator terminator_at(std::string_view characters, std::size_t position);

// A number as scanned, before its conversion to a kind.
struct ScannedNumber {
  double value = 0;
  bool fits16 = false;          // may carry the % mark
  bool fits32 = false;          // may carry the & mark
  int terminator = kEndOfLine;  // the character after the number, in upper case
  std::size_t next = 0;         // the position after the terminator
};

// Reads the number at position, its type mark included; fails with Error::Overflow (beyond
// the double range, or a radix number of more than 32 bits) and Error::TypeMismatch (a mark
// the number does not fit).
ScannedNumber scan_number(std::string_view characters, std::size_t position, ErrorSite where = {});

// The nearest integer, a half to the even neighbour (2.5 gives 2, -2.5 gives -2).
double round_half_even(double value);

}  // namespace brondex
