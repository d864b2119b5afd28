#include "services/fields.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/ascii.h"

namespace brondex {
namespace {

constexpr std::size_t kSignificantDigits = 19;
// Far beyond the double range in both directions, so clamping changes no result.
constexpr int64_t kExponentLimit = 100000;
constexpr uint64_t kRadixLimit = 0xFFFFFFFF;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}
// Inside a decimal number the carriage return is passed over as well.
bool is_number_blank(char c) {
  return is_blank(c) || c == '\r';
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

int upper(char c) {
  return static_cast<unsigned char>(upper_ascii(c));
}

// The decimal form's characters one at a time. Blanks are skipped only between them:
// none before the first, and the blanks after the last stay for the terminator.
struct DecimalReader {
  std::string_view s;
  std::size_t pos;       // just after the last character taken
  bool started = false;  // a character has been taken
  std::size_t at = 0;    // the place of the character looked at

  int look() {
    at = pos;
    if (started) {
      while (at < s.size() && is_number_blank(s[at])) ++at;
    }
    return at < s.size() ? upper(s[at]) : kEndOfLine;
  }
  void take() {
    pos = at + 1;
    started = true;
  }
};

// A decimal number as written: its first 19 significant digits and the power of ten they
// stand under; later digits only move the magnitude.
struct DecimalNumber {
  bool negative = false;
  bool any_digit = false;
  bool point = false;
  bool exponent = false;
  std::string significant;
  int64_t scale = 0;
  int64_t dropped = 0;  // significant digits beyond the 19th
  int fraction_digits = 0;
  int64_t exponent_value = 0;

  void add_digit(char digit) {
    any_digit = true;
    if (point) ++fraction_digits;
    if (significant.empty() && digit == '0') {
      if (point) --scale;
    } else if (significant.size() < kSignificantDigits) {
      significant += digit;
      if (point) --scale;
    } else {
      ++dropped;
      if (!point) ++scale;
    }
  }
};

void read_exponent(DecimalReader& reader, DecimalNumber& number) {
  number.exponent = true;
  bool negative = false;
  int c = reader.look();
  if (c == '+' || c == '-') {
    negative = c == '-';
    reader.take();
    c = reader.look();
  }
  int64_t value = 0;
  for (; is_digit(c); c = reader.look()) {
    value = std::min(value * 10 + (c - '0'), kExponentLimit);
    reader.take();
  }
  number.exponent_value = negative ? -value : value;
}

DecimalNumber read_decimal(DecimalReader& reader) {
  DecimalNumber number;
  int c = reader.look();
  if (c == '+' || c == '-') {
    number.negative = c == '-';
    reader.take();
    c = reader.look();
  }
  for (;; c = reader.look()) {
    if (is_digit(c)) {
      number.add_digit(static_cast<char>(c));
    } else if (c == '.' && !number.point) {
      number.point = true;
    } else {
      break;
    }
    reader.take();
  }
  // The exponent may stand without digits before it ("e5" is 0 times ten to the fifth).
  if (c == 'E' || c == 'D') {
    reader.take();
    read_exponent(reader, number);
  }
  return number;
}

// Correctly rounded, through the C library's conversion of the shortened digit string.
double decimal_value(const DecimalNumber& number) {
  if (number.significant.empty()) return 0;
  const int64_t power =
      std::clamp(number.scale + number.exponent_value, -kExponentLimit, kExponentLimit);
  const std::string text = number.significant + "e" + std::to_string(power);
  const double magnitude = std::strtod(text.c_str(), nullptr);
  return number.negative ? -magnitude : magnitude;
}

// The at sign's condition: no exponent, at most four decimals, and value x 10,000 within
// a signed 64-bit integer, decided on the digits themselves.
bool fits_currency(const DecimalNumber& number) {
  if (number.exponent || number.fraction_digits > 4 || number.dropped > 0) return false;
  const uint64_t limit = number.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t scaled = 0;
  for (char digit : number.significant) scaled = scaled * 10 + static_cast<uint64_t>(digit - '0');
  for (int64_t power = number.scale + 4; power > 0; --power) {
    if (scaled > limit / 10) return false;
    scaled *= 10;
  }
  return scaled <= limit;
}

// A type mark the number may carry is taken; one it does not fit is 13.
bool take_mark(int c, bool fits16, bool fits32, bool currency, ErrorSite where) {
  bool fits = false;
  switch (c) {
    case '#':
    case '!':
      return true;
    case '%':
      fits = fits16;
      break;
    case '&':
      fits = fits32;
      break;
    case '@':
      fits = currency;
      break;
    default:
      return false;
  }
  if (!fits) raise_error(Error::TypeMismatch, where);
  return true;
}

ScannedNumber scan_decimal(std::string_view s, std::size_t pos, ErrorSite where) {
  DecimalReader reader{s, pos};
  const DecimalNumber number = read_decimal(reader);
  ScannedNumber scanned;
  scanned.value = decimal_value(number);
  if (std::isinf(scanned.value)) raise_error(Error::Overflow, where);
  const bool plain = number.any_digit && !number.point && !number.exponent &&
                     scanned.value >= std::numeric_limits<int32_t>::min() &&
                     scanned.value <= std::numeric_limits<int32_t>::max();
  scanned.fits32 = plain;
  scanned.fits16 = plain && scanned.value >= -32768 && scanned.value <= 32767;
  // A mark follows a number that has digits or an exponent; alone it is no mark.
  if ((number.any_digit || number.exponent) &&
      take_mark(reader.look(), scanned.fits16, scanned.fits32, fits_currency(number), where)) {
    reader.take();
  }
  scanned.next = reader.pos;
  return scanned;
}

int radix_digit(char c, int base) {
  const int code = upper(c);
  int digit = base;
  if (is_digit(code)) digit = code - '0';
  if (code >= 'A' && code <= 'F') digit = code - 'A' + 10;
  return digit < base ? digit : -1;
}

// The 16-bit reading for small unsigned values, the 32-bit reading above them; with a
// minus sign always the 32-bit reading of -u.
int32_t radix_value(uint64_t u, bool negative) {
  const auto bits = static_cast<uint32_t>(u);
  if (negative) return static_cast<int32_t>(0u - bits);
  if (u <= 0xFFFF) return static_cast<int16_t>(static_cast<uint16_t>(bits));
  return static_cast<int32_t>(bits);
}

// pos is just after the &. No blank is skipped inside a radix number.
ScannedNumber scan_radix(std::string_view s, std::size_t pos, ErrorSite where) {
  int base = 8;
  if (pos < s.size() && (upper(s[pos]) == 'H' || upper(s[pos]) == 'O')) {
    base = upper(s[pos]) == 'H' ? 16 : 8;
    ++pos;
  }
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  uint64_t u = 0;
  bool too_long = false;
  for (int digit = 0; pos < s.size() && (digit = radix_digit(s[pos], base)) >= 0; ++pos) {
    u = u * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (u > kRadixLimit) {
      too_long = true;
      u = kRadixLimit;  // the rest of the digits are still read, to find the number's end
    }
  }
  if (too_long) raise_error(Error::Overflow, where);
  ScannedNumber scanned;
  const int32_t value = radix_value(u, negative);
  scanned.value = value;
  scanned.fits32 = u <= (negative ? 0x80000000u : 0x7FFFFFFFu);
  scanned.fits16 = scanned.fits32 && value >= -32768 && value <= 32767;
  // The at sign's condition speaks of decimal places only: a radix number never fits it.
  if (pos < s.size() && take_mark(upper(s[pos]), scanned.fits16, scanned.fits32, false, where)) {
    ++pos;
  }
  scanned.next = pos;
  return scanned;
}

}  // namespace

std::size_t skip_blanks(std::string_view characters, std::size_t position) {
  position = std::min(position, characters.size());
  while (position < characters.size() && is_blank(characters[position])) ++position;
  return position;
}

Terminator terminator_at(std::string_view characters, std::size_t position) {
  const std::size_t at = skip_blanks(characters, position);
  if (at == characters.size()) return Terminator{kEndOfLine, at};
  return Terminator{upper(characters[at]), at + 1};
}

ScannedNumber scan_number(std::string_view characters, std::size_t position, ErrorSite where) {
  ServiceCall call(where);
  const std::size_t start = skip_blanks(characters, position);
  ScannedNumber scanned = start < characters.size() && characters[start] == '&'
                              ? scan_radix(characters, start + 1, where)
                              : scan_decimal(characters, start, where);
  const Terminator terminator = terminator_at(characters, scanned.next);
  scanned.terminator = terminator.character;
  scanned.next = terminator.next;
  return scanned;
}

// The default rounding mode, which nothing here changes, rounds a half to the even
// neighbour.
double round_half_even(double value) {
  return std::nearbyint(value);
}

NumberField parse_number(std::string_view characters, std::size_t position, FieldKind kind,
                         ErrorSite where) {
  ServiceCall call(where);
  const ScannedNumber scanned = scan_number(characters, position, where);
  const double rounded = round_half_even(scanned.value);
  const bool narrow = kind == FieldKind::Integer16;
  const double low = narrow ? -32768.0 : std::numeric_limits<int32_t>::min();
  const double high = narrow ? 32767.0 : std::numeric_limits<int32_t>::max();
  if (rounded < low || rounded > high) raise_error(Error::Overflow, where);
  return NumberField{static_cast<int32_t>(rounded), scanned.terminator, scanned.next};
}

TextField take_text_field(std::string_view characters, std::size_t position) {
  const std::size_t start = skip_blanks(characters, position);
  TextField field;
  std::size_t after = characters.size();
  if (start < characters.size() && characters[start] == '"') {
    const std::size_t close = characters.find('"', start + 1);
    const std::size_t end = close == std::string_view::npos ? characters.size() : close;
    field.text = characters.substr(start + 1, end - start - 1);
    if (close != std::string_view::npos) after = close + 1;
  } else {
    const std::size_t comma = characters.find(',', start);
    after = comma == std::string_view::npos ? characters.size() : comma;
    std::string_view text = characters.substr(start, after - start);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    field.text = text;
  }
  const Terminator terminator = terminator_at(characters, after);
  field.terminator = terminator.character;
  field.next = terminator.next;
  return field;
}

}  // namespace brondex
