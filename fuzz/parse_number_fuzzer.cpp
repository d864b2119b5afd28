// The field rules on arbitrary bytes: parse_number (the first byte picks Integer16 or
// Integer32) and take_text_field, both from position 0 of the remaining bytes.
// Invariants:
// - parse_number returns or raises Error::Overflow or Error::TypeMismatch, nothing else; a value
// lies in the
//   kind's range; next <= size; the terminator is the end of the line (then next == size,
//   only blanks follow) or the byte before next, counted in upper case;
// - a plain integer (a sign and up to 18 digits, nothing else) gives its exact value, or
// Error::Overflow
//   when the kind cannot hold it; a decimal number alone of at most 19 digits (a point, an
//   exponent) gives its correctly rounded double rounded half to even, or Error::Overflow;
// - take_text_field never throws; its text is a substring of the input; a quoted text holds
//   no double quote, an unquoted one no comma and no trailing space; next and the
//   terminator obey the same rules as the number's.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "services/errors.h"
#include "services/fields.h"

namespace {

using brondex::fuzz::require;

int upper(char c) {
  const int code = static_cast<unsigned char>(c);
  return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// What follows a field: the end (nothing but blanks from `from` on) or one character.
void check_terminator(std::string_view input, int terminator, std::size_t next) {
  require(next <= input.size());
  if (terminator == brondex::kEndOfLine) {
    require(next == input.size());
    return;
  }
  require(next >= 1 && upper(input[next - 1]) == terminator);
}

// The value of a sign and 1 to 18 digits, or false for anything else.
bool plain_integer(std::string_view input, int64_t& value) {
  std::size_t i = 0;
  const bool negative = !input.empty() && input[0] == '-';
  if (!input.empty() && (input[0] == '-' || input[0] == '+')) i = 1;
  if (input.size() == i || input.size() - i > 18) return false;
  value = 0;
  for (; i < input.size(); ++i) {
    if (input[i] < '0' || input[i] > '9') return false;
    value = value * 10 + (input[i] - '0');
  }
  if (negative) value = -value;
  return true;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The value of a decimal number alone: a sign, 1 to 19 digits with at most one point among
// or before them, and an exponent (E or D in either case, a sign, 1 to 4 digits); false
// for anything else. The C library's conversion is correctly rounded.
bool plain_decimal(std::string_view input, double& value) {
  std::size_t i = 0;
  std::string text;
  if (i < input.size() && (input[i] == '+' || input[i] == '-')) text += input[i++];
  int digits = 0;
  bool point = false;
  for (; i < input.size() && (is_digit(input[i]) || (input[i] == '.' && !point)); ++i) {
    digits += is_digit(input[i]) ? 1 : 0;
    point = point || input[i] == '.';
    text += input[i];
  }
  if (digits == 0 || digits > 19) return false;
  if (i < input.size() && (upper(input[i]) == 'E' || upper(input[i]) == 'D')) {
    text += 'e';
    ++i;
    if (i < input.size() && (input[i] == '+' || input[i] == '-')) text += input[i++];
    int exponent_digits = 0;
    for (; i < input.size() && is_digit(input[i]); ++i, ++exponent_digits) text += input[i];
    if (exponent_digits == 0 || exponent_digits > 4) return false;
  }
  if (i != input.size()) return false;
  value = std::strtod(text.c_str(), nullptr);
  return true;
}

void check_number(std::string_view input, brondex::FieldKind kind) {
  const bool narrow = kind == brondex::FieldKind::Integer16;
  const int64_t low = narrow ? -32768 : INT32_MIN;
  const int64_t high = narrow ? 32767 : INT32_MAX;
  int64_t expected = 0;
  const bool plain = plain_integer(input, expected);
  double decimal = 0;
  const bool alone = plain_decimal(input, decimal);
  // the nearest integer, a half to the even one (the default rounding of the C library)
  const double rounded = std::nearbyint(decimal);
  const bool decimal_fits = std::isfinite(rounded) && rounded >= static_cast<double>(low) &&
                            rounded <= static_cast<double>(high);
  try {
    const brondex::NumberField field = brondex::parse_number(input, 0, kind);
    require(field.value >= low && field.value <= high);
    check_terminator(input, field.terminator, field.next);
    if (plain) require(field.value == expected && field.terminator == brondex::kEndOfLine);
    if (alone) require(decimal_fits && field.value == static_cast<int32_t>(rounded));
  } catch (const brondex::RunTimeError& error) {
    require(error.number == 6 || error.number == 13);
    if (plain) require(error.number == 6 && (expected < low || expected > high));
    if (alone) require(error.number == 6 && !decimal_fits);
  } catch (...) {
    require(false);
  }
}

void check_text(std::string_view input) {
  const brondex::TextField field = brondex::take_text_field(input, 0);
  require(input.find(field.text) != std::string_view::npos);
  check_terminator(input, field.terminator, field.next);
  std::size_t start = 0;
  while (start < input.size() && is_blank(input[start])) ++start;
  if (start < input.size() && input[start] == '"') {
    require(field.text.find('"') == std::string::npos);
  } else {
    require(field.text.find(',') == std::string::npos);
    require(field.text.empty() || field.text.back() != ' ');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kind =
      (data[0] & 1) != 0 ? brondex::FieldKind::Integer32 : brondex::FieldKind::Integer16;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  check_number(input, kind);
  try {
    check_text(input);
  } catch (...) {
    require(false);  // take_text_field raises nothing
  }
  return 0;
}
