// The number parser behind parse_number: the radix forms (&H, &O, bare &), the decimal
// form with blanks between its characters, its value rounded to double precision from at
// most 19 significant digits, the type marks, and the conversion to a 16- or 32-bit kind.
#pragma once

#include <cstddef>
#include <string_view>

#include "services/errors.h"
#include "services/line_input.h"

namespace brondex {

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

// Reads the number at position, its type mark included; fails with 6 "Overflow" (beyond
// the double range, or a radix number of more than 32 bits) and 13 "Type mismatch" (a mark
// the number does not fit).
ScannedNumber scan_number(std::string_view characters, std::size_t position,
                          const Caller& where = Caller::current());

// The nearest integer, a half to the even neighbour (2.5 gives 2, -2.5 gives -2).
double round_half_even(double value);

}  // namespace brondex
