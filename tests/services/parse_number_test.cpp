// The shared field rules: numbers (radix forms, decimal form, type marks, rounding and the
// range of the kind, the terminator) and text fields, as the typed line and the text file
// reader both use them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "services/errors.h"
#include "services/fields.h"

namespace brondex::test {
namespace {

// Feeds strings straight to the field functions and checks what comes back: the value or text, the
// character that stopped the scan, and the position to go on from. For the number tables, parse()
// folds a thrown RunTimeError into an Outcome, so a row can expect either a value or an error.
// Hand-written tables pin down the edges, and a seeded generator then builds random decimals
// together with a plain spelling, whose strtod result scan_number must match exactly. shown()
// keeps tabs and line ends readable in failure messages.
constexpr FieldKind I16 = FieldKind::Integer16;
constexpr FieldKind I32 = FieldKind::Integer32;
// The terminator reported when the input runs out before any stopping character.
constexpr int End = kEndOfLine;
// Written through numeric_limits because C++ reads -2147483648 as a minus applied to 2147483648,
// which does not fit a 32-bit int.
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

// When error is not 0 the other members are fillers and say nothing about the parse.
struct Outcome {
  int error = 0;
  int32_t value = 0;
  int terminator = End;
  std::size_t next = 0;
};

// Catches RunTimeError alone; another exception type would escape and fail the whole test rather
// than one table row.
Outcome parse(std::string_view input, FieldKind kind, std::size_t position = 0) {
  try {
    const NumberField field = parse_number(input, position, kind);
    return Outcome{0, field.value, field.terminator, field.next};
  } catch (const RunTimeError& error) {
    return Outcome{error.number, 0, End, 0};
  }
}

std::string shown(std::string_view input) {
  std::string text = "\"";
  for (char c : input) {
    if (c == '\t')
      text += "\\t";
    else if (c == '\n')
      text += "\\n";
    else if (c == '\r')
      text += "\\r";
    else
      text += c;
  }
  return text + "\"";
}

TEST(ParseNumber, ValuesTerminatorsAndErrors) {
  // A type mark has a range of its own, checked before that of the kind: 70000% is error 13 even
  // for Integer32, while 922337203685477.5807@ satisfies its mark and then fails the kind with
  // error 6. The double range comes earlier still, so 1e999% is 6, not 13.
  struct Case {
    // In radix input a minus sign turns off the 16-bit reading: &HFFFF is -1, but &H-FFFF is
    // -65535, not 1. With 32 bits the negation wraps, so &H-FFFFFFFF is 1.
    const char* input;
    // The range is tested after rounding: for Integer16, 32767.4 becomes 32767 and fits, 32767.5
    // becomes 32768 and overflows, and -32768.5 goes to the even -32768 and fits.
    FieldKind kind;
    int32_t value;
    // Letters are reported in upper case, so "12abc" stops at 'A'.
    int terminator;
    // 0 means success. 6 is the error the typed line shows as "Overflow", 13 the one it shows as
    // "Type mismatch".
    int error;
  } cases[] = {
      // Plain numbers, separators and blanks.
      {"2000000000", I32, 2000000000, End, 0},
      {"2,000,000,000", I32, 2, ',', 0},
      {"2 000 000 000", I32, 2000000000, End, 0},
      {"12 34", I32, 1234, End, 0},
      {"12\t3\n4\r5", I32, 12345, End, 0},
      {"  12   ", I32, 12, End, 0},
      {"\t\n12", I32, 12, End, 0},
      {"-5", I32, -5, End, 0},
      {"- 5", I32, -5, End, 0},
      {"+7", I32, 7, End, 0},
      {"", I32, 0, End, 0},
      {"   ", I32, 0, End, 0},
      {"abc", I32, 0, 'A', 0},
      {"12abc", I32, 12, 'A', 0},
      {"12 abc", I32, 12, 'A', 0},
      {"1.2.3", I32, 1, '.', 0},
      {"-", I32, 0, End, 0},
      {".", I32, 0, End, 0},
      {"-.x", I32, 0, 'X', 0},
      {"5.", I32, 5, End, 0},
      {"0000000000000000000000000012", I32, 12, End, 0},
      // The carriage return is passed over only inside a number.
      {"\r12", I32, 0, '\r', 0},
      {"12\r", I32, 12, '\r', 0},
      // Exponents.
      {"2e9", I32, 2000000000, End, 0},
      {"2E+09", I32, 2000000000, End, 0},
      {"2d9", I32, 2000000000, End, 0},
      {"2 E - 0 9", I32, 0, End, 0},
      {"150e-2", I32, 2, End, 0},
      {"1.5e1", I32, 15, End, 0},
      {"5e", I32, 5, End, 0},
      {"5E+", I32, 5, End, 0},
      {"5ex", I32, 5, 'X', 0},
      {"5e2e", I32, 500, 'E', 0},
      {"e5", I32, 0, End, 0},  // an exponent with no digits before it: 0
      {"d", I32, 0, End, 0},
      {"-E2", I32, 0, End, 0},
      {"e5%", I32, 0, End, 13},  // with an exponent it is no plain integer
      {"xe5", I32, 0, 'X', 0},
      {"1e-400", I32, 0, End, 0},
      {"0e999999", I32, 0, End, 0},
      // The range of the kind, and beyond the double range.
      {"2147483647", I32, 2147483647, End, 0},
      {"2147483648", I32, 0, End, 6},
      {"1E10", I32, 0, End, 6},
      {"-2147483648", I32, kMin32, End, 0},
      {"-2147483649", I32, 0, End, 6},
      {"2147483647.5", I32, 0, End, 6},
      {"2147483646.5", I32, 2147483646, End, 0},
      {"-2147483648.5", I32, kMin32, End, 0},
      {"1e309", I32, 0, End, 6},
      {"1e99999999999999999999", I32, 0, End, 6},
      {"12345678901234567890", I32, 0, End, 6},
      {"32767", I16, 32767, End, 0},
      {"32768", I16, 0, End, 6},
      {"-32768", I16, -32768, End, 0},
      {"-32769", I16, 0, End, 6},
      {"32767.4", I16, 32767, End, 0},
      {"32767.5", I16, 0, End, 6},
      {"-32768.5", I16, -32768, End, 0},
      {"2000000000", I16, 0, End, 6},
      // Halves go to the even neighbour.
      {"1.5", I32, 2, End, 0},
      {"2.5", I32, 2, End, 0},
      {"3.5", I32, 4, End, 0},
      {"-0.4", I32, 0, End, 0},
      {"1.4", I32, 1, End, 0},
      {"0.5", I32, 0, End, 0},
      {"-2.5", I32, -2, End, 0},
      {"-1.5", I32, -2, End, 0},
      {"-3.5", I32, -4, End, 0},
      {"2.5000000001", I32, 3, End, 0},
      {"25e-1", I32, 2, End, 0},
      {"35E-1", I32, 4, End, 0},
      // 19 significant digits count; the 20th and later only move the magnitude.
      // 2.5 + 2^-52 lies halfway between 2.5 and the next double: 19 digits fall short of
      // it, so the digits after them cannot tip 2.5 up to the next double (and to 3).
      {"2.500000000000000223", I32, 3, End, 0},
      {"2.500000000000000222", I32, 2, End, 0},
      {"2.5000000000000002220446049250313080847263336181640625001", I32, 2, End, 0},
      {"2147483646.50000000000000000001", I32, 2147483646, End, 0},
      {"1234567890123456789012345e-20", I32, 12346, End, 0},
      {"0.00000000000000000000025e22", I32, 2, End, 0},
      {"2147483647.00000000000000000009", I32, 2147483647, End, 0},
      // Radix forms.
      {"&H7D0", I32, 2000, End, 0},
      {"&h7d0", I32, 2000, End, 0},
      {"&HFFFF", I32, -1, End, 0},
      {"&H8000", I32, -32768, End, 0},
      {"&H7FFF", I32, 32767, End, 0},
      {"&H10000", I32, 65536, End, 0},
      {"&HFFFFFFFF", I32, -1, End, 0},
      {"&H80000000", I32, kMin32, End, 0},
      {"&H7FFFFFFF", I32, 2147483647, End, 0},
      {"&H-10", I32, -16, End, 0},
      {"&H+10", I32, 16, End, 0},
      {"&H-80000000", I32, kMin32, End, 0},
      {"&H-FFFFFFFF", I32, 1, End, 0},
      {"&H-FFFF", I32, -65535, End, 0},
      {"&O17", I32, 15, End, 0},
      {"&o17", I32, 15, End, 0},
      {"&17", I32, 15, End, 0},
      {"&-17", I32, -15, End, 0},
      {"&O177777", I32, -1, End, 0},
      {"&O37777777777", I32, -1, End, 0},
      {"&H", I32, 0, End, 0},
      {"&", I32, 0, End, 0},
      {"&H-", I32, 0, End, 0},
      {"&O19", I32, 1, '9', 0},
      {"&18", I32, 1, '8', 0},
      {"&HG", I32, 0, 'G', 0},
      {"&H 10", I32, 0, '1', 0},
      {"&H1.5", I32, 1, '.', 0},
      {"  &H10  ", I32, 16, End, 0},
      {"&H000000000001", I32, 1, End, 0},
      {"&HFFFF", I16, -1, End, 0},
      {"&HFFFFFFFF", I16, -1, End, 0},
      {"&H10000", I16, 0, End, 6},
      // More than 32 bits of radix digits is an overflow.
      {"&H100000000", I32, 0, End, 6},
      {"&H123456789", I32, 0, End, 6},
      {"&H-100000000", I32, 0, End, 6},
      {"&O40000000000", I32, 0, End, 6},
      {"&1234567123456712345671234567", I32, 0, End, 6},
      // Type marks.
      {"5%", I32, 5, End, 0},
      {"5 %", I32, 5, End, 0},
      {"5%%", I32, 5, '%', 0},
      {"70000%", I32, 0, End, 13},
      {"70000%", I16, 0, End, 13},
      {"32767%", I16, 32767, End, 0},
      {"-32768%", I32, -32768, End, 0},
      {"32768%", I32, 0, End, 13},
      {"5.0%", I32, 0, End, 13},
      {"5e0%", I32, 0, End, 13},
      {"5&", I32, 5, End, 0},
      {"2147483647&", I32, 2147483647, End, 0},
      {"-2147483648&", I32, kMin32, End, 0},
      {"2147483648&", I32, 0, End, 13},
      {"1.5&", I32, 0, End, 13},
      {"5#", I32, 5, End, 0},
      {"5!", I32, 5, End, 0},
      {"1.5#", I32, 2, End, 0},
      {"1e20#", I32, 0, End, 6},
      {"1e999%", I32, 0, End, 6},
      {"5@", I32, 5, End, 0},
      {"1.2345@", I32, 1, End, 0},
      {"1.23456@", I32, 0, End, 13},
      {"1.23450@", I32, 0, End, 13},
      {"1e2@", I32, 0, End, 13},
      {"922337203685477.5807@", I32, 0, End, 6},  // the mark fits; the kind does not
      {"922337203685477.5808@", I32, 0, End, 13},
      {"-922337203685477.5808@", I32, 0, End, 6},
      {"-922337203685477.5809@", I32, 0, End, 13},
      {"0000000000000000000000001.5@", I32, 2, End, 0},
      {"%", I32, 0, '%', 0},
      {"-&", I32, 0, '&', 0},
      {"&H10%", I32, 16, End, 0},
      {"&HFFFF%", I32, -1, End, 0},
      {"&H8000%", I16, -32768, End, 0},
      {"&H10000%", I32, 0, End, 13},
      {"&H10000&", I32, 65536, End, 0},
      {"&HFFFFFFFF%", I32, 0, End, 13},
      {"&HFFFFFFFF&", I32, 0, End, 13},
      {"&H80000000&", I32, 0, End, 13},
      {"&H-80000000&", I32, kMin32, End, 0},
      {"&H-80000001&", I32, 0, End, 13},
      {"&H10#", I32, 16, End, 0},
      {"&H10!", I32, 16, End, 0},
      {"&H10 %", I32, 16, '%', 0},
      // An at sign never fits a radix number.
      {"&H10@", I32, 0, End, 13},
      {"&O0@", I32, 0, End, 13},
  };
  for (const Case& c : cases) {
    const Outcome got = parse(c.input, c.kind);
    EXPECT_EQ(got.error, c.error) << shown(c.input);
    // After an error there is no value to compare, and a wrong or missing error has already been
    // reported by the line above.
    if (c.error != 0 || got.error != 0) continue;
    EXPECT_EQ(got.value, c.value) << shown(c.input);
    EXPECT_EQ(got.terminator, c.terminator) << shown(c.input);
  }
}

TEST(ParseNumber, StartsAtThePositionAndEndsAfterTheTerminator) {
  // next is where a caller reads the following field: in "1,2,3", starting at 2 gives next 4, and
  // starting at 4 gives the 3. With a terminator it is one past that character; at the end of the
  // input it is the length. A start beyond the end, 9 in "1,2", counts as an empty field and gives
  // next 3.
  struct Case {
    const char* input;
    std::size_t position;
    int32_t value;
    int terminator;
    std::size_t next;
  } cases[] = {
      {"12", 0, 12, End, 2},     {"12  ", 0, 12, End, 4}, {"12 ,5", 0, 12, ',', 4},
      {"1,2,3", 2, 2, ',', 4},   {"1,2,3", 4, 3, End, 5}, {"1,2", 9, 0, End, 3},
      {"&H10 x", 0, 16, 'X', 6}, {"5% ,", 0, 5, ',', 4},  {"x 7 y", 1, 7, 'Y', 5},
      {"1 2\r", 0, 12, '\r', 4}, {"\"7\"", 0, 0, '"', 1},
  };
  for (const Case& c : cases) {
    const Outcome got = parse(c.input, I32, c.position);
    EXPECT_EQ(got.error, 0) << shown(c.input) << " at " << c.position;
    EXPECT_EQ(got.value, c.value) << shown(c.input) << " at " << c.position;
    EXPECT_EQ(got.terminator, c.terminator) << shown(c.input) << " at " << c.position;
    EXPECT_EQ(got.next, c.next) << shown(c.input) << " at " << c.position;
  }
}

// The double value itself, at the edges of the double range.
TEST(ScanNumber, KeepsTheDoubleRangeAndLetsTinyValuesThrough) {
  // Too large a number is an error, but one too small becomes 0 quietly. 9007199254740993 is 2^53
  // + 1, halfway between two doubles, and goes to the even one, ...992. Adding .001 makes 19
  // digits and tips it up to ...994.
  struct Case {
    const char* input;
    double value;
    int error;
  } cases[] = {
      {"1.7976931348623157e308", std::numeric_limits<double>::max(), 0},
      {"-1.7976931348623157e308", -std::numeric_limits<double>::max(), 0},
      {"1.7976931348623159e308", 0, 6},
      {"-1.8e308", 0, 6},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min(), 0},
      {"1e-400", 0, 0},
      {"1e-99999999999999999999", 0, 0},
      {"0.1", 0.1, 0},
      {"9007199254740993", 9007199254740992.0, 0},
      // 19 digits say the half exactly; the 20th digit that would tip it up is dropped.
      {"9007199254740993.0001", 9007199254740992.0, 0},
      {"9007199254740993.001", 9007199254740994.0, 0},
  };
  for (const Case& c : cases) {
    try {
      const ScannedNumber scanned = scan_number(c.input, 0);
      // Reached only when nothing was thrown, so it fails for a row that expects an error.
      EXPECT_EQ(c.error, 0) << c.input;
      // Compared without tolerance, since correct rounding allows exactly one double.
      EXPECT_EQ(scanned.value, c.value) << c.input;
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number, c.error) << c.input;
    }
  }
}

// Random decimal numbers: a short one is the correctly rounded value of all its digits; a
// long one that of its first 19 significant digits (the rest written as zeros).
struct RandomNumber {
  std::string input;      // as the parser sees it, blanks and D exponents included
  std::string canonical;  // the value that strtod rounds correctly
};

// Builds both spellings from the same draws. min_digits must be at least 1 and max_digits no
// smaller than min_digits; with max_digits one less, below() would divide by zero.
RandomNumber random_number(std::mt19937& random, int min_digits, int max_digits) {
  auto below = [&](uint32_t n) { return static_cast<int>(random() % n); };
  const int digits = min_digits + below(static_cast<uint32_t>(max_digits - min_digits + 1));
  // -1 means no decimal point, in about a third of the numbers. Otherwise 0 puts it before the
  // first digit, and a value equal to digits puts it after the last.
  const int point = below(3) == 0 ? -1 : below(static_cast<uint32_t>(digits + 1));
  std::string mantissa;
  int significant = 0;
  std::string kept;
  for (int i = 0; i < digits; ++i) {
    if (i == point) {
      mantissa += '.';
      kept += '.';
    }
    const char digit = static_cast<char>('0' + below(10));
    mantissa += digit;
    // Leading zeros are not significant, on either side of the point; zeros after the first
    // nonzero digit are.
    if (digit != '0' || significant > 0) ++significant;
    // Digits from the 20th significant one on become zeros instead of being dropped, which keeps
    // the magnitude: 123456789012345678901 is kept as 123456789012345678900, not as a number a
    // hundred times smaller.
    kept += significant > 19 ? '0' : digit;
  }
  // The loop stops before index digits, so a trailing point has to be added here.
  if (point == digits) {
    mantissa += '.';
    kept += '.';
  }
  const bool negative = below(2) == 0;
  std::string exponent;
  std::string canonical_exponent;
  if (below(2) == 0) {
    // From -350 to 349, which reaches past both ends of the double range, so overflow and
    // underflow occur among the samples.
    const int value = below(700) - 350;
    exponent = std::string(below(2) == 0 ? "E" : "d") +
               (value < 0  ? "-"
                : below(2) ? "+"
                           : "") +
               std::to_string(std::abs(value));
    // Always a plain e, because strtod does not take d as an exponent letter. to_string supplies
    // the minus sign when there is one.
    canonical_exponent = "e" + std::to_string(value);
  }
  RandomNumber number;
  const std::string written = (negative ? "-" : "") + mantissa + exponent;
  for (char c : written) {
    number.input += c;
    // A blank may follow any character, even the sign or the exponent letter, and the scanner must
    // pass over it.
    if (below(16) == 0) number.input += below(2) ? " " : "\t";
  }
  // At most one blank follows a character, so a single pop_back is enough to remove the trailing
  // one.
  if (!number.input.empty() && (number.input.back() == ' ' || number.input.back() == '\t'))
    number.input.pop_back();
  number.canonical = (negative ? "-" : "") + kept + canonical_exponent;
  return number;
}

// The fixed seed lets a failing run be repeated with the same numbers.
void expect_rounded_like_strtod(int min_digits, int max_digits, unsigned seed) {
  std::mt19937 random(seed);
  int failures = 0;
  // Ten wrong values end the loop, so a broken scanner does not flood the log with thousands of
  // messages.
  for (int i = 0; i < 4000 && failures < 10; ++i) {
    const RandomNumber number = random_number(random, min_digits, max_digits);
    const double expected = std::strtod(number.canonical.c_str(), nullptr);
    try {
      const ScannedNumber scanned = scan_number(number.input, 0);
      // strtod gives infinity on overflow, where scan_number must throw instead of returning.
      EXPECT_FALSE(std::isinf(expected)) << shown(number.input);
      // Zero and minus zero compare equal, so the sign of a tiny negative number that underflows
      // is not checked.
      EXPECT_EQ(scanned.value, expected) << shown(number.input) << " as " << number.canonical;
      EXPECT_EQ(scanned.terminator, End) << shown(number.input);
      if (scanned.value != expected) ++failures;
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number, 6) << shown(number.input);
      // The reverse check: an overflow error is right only if strtod overflowed as well.
      EXPECT_TRUE(std::isinf(expected)) << shown(number.input) << " as " << number.canonical;
      if (!std::isinf(expected)) ++failures;
    }
  }
}

TEST(ScanNumber, ShortDecimalsAreRoundedCorrectly) {
  // At most 17 digits stay under the 19-digit limit, so no digit is replaced in the canonical
  // form.
  expect_rounded_like_strtod(1, 17, 20240611);
}

TEST(ScanNumber, LongDecimalsAreRoundedFromTheirFirst19Digits) {
  // Even the shortest, 25 digits, passes the limit of 19 unless it begins with six or more zeros.
  expect_rounded_like_strtod(25, 45, 77);
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  // Some rows catch rounding done by adding 0.5 and taking the floor. 0.49999999999999994 is the
  // double just below 0.5, and the sum would round to 1. At 4503599627370497, which is 2^52 + 1,
  // the sum would round to the next even integer.
  struct Case {
    double value;
    double expected;
  } cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {0.49999999999999994, 0},
      {2.5000000000000004, 3},
      {4503599627370497.0, 4503599627370497.0},
      {1e300, 1e300},
      {-7.25, -7},
      {-7.75, -8},
  };
  for (const Case& c : cases) EXPECT_EQ(round_half_even(c.value), c.expected) << c.value;
}

TEST(TakeTextField, TextTerminatorAndNextPosition) {
  // Plain text loses leading blanks, tabs and line feeds but only spaces at its end, so "\tab\t "
  // keeps its last tab. Quoted text keeps everything between the quotes, and a missing closing
  // quote lets it run to the end of the input.
  struct Case {
    const char* input;
    std::size_t position;
    const char* text;
    // After a closing quote, blanks are passed over and the next character is the terminator,
    // whatever it is. A doubled quote is no escape: "a""b" gives a and stops at the third quote,
    // with next 4. A quote inside text that did not begin with one is an ordinary character.
    int terminator;
    std::size_t next;
  } cases[] = {
      {"file.zip", 0, "file.zip", End, 8},
      {"  file.zip  ", 0, "file.zip", End, 12},
      {"\t\nfile.zip", 0, "file.zip", End, 10},
      {"", 0, "", End, 0},
      {"   ", 0, "", End, 3},
      {"a,b", 0, "a", ',', 2},
      {"a,b", 2, "b", End, 3},
      {"a,  b ", 2, "b", End, 6},
      {",", 0, "", ',', 1},
      {"a b  ,c", 0, "a b", ',', 6},
      {"\tab\t ", 0, "ab\t", End, 5},
      {"ab\"cd\"", 0, "ab\"cd\"", End, 6},
      {"a\rb", 0, "a\rb", End, 3},
      {"\"a,b\"", 0, "a,b", End, 5},
      {"\"abc", 0, "abc", End, 4},
      {"\"\"", 0, "", End, 2},
      {"\" padded \"", 0, " padded ", End, 10},
      {"\"file.zip\" x", 0, "file.zip", 'X', 12},
      {"\"file.zip\"  ,x", 0, "file.zip", ',', 13},
      {"\"file.zip\"\t\n", 0, "file.zip", End, 12},
      {"\"a\"b", 0, "a", 'B', 4},
      {"\"a\"\"b\"", 0, "a", '"', 4},
      {"  \"q\"", 0, "q", End, 5},
      {"x,\"y,z\",w", 2, "y,z", ',', 8},
  };
  for (const Case& c : cases) {
    const TextField field = take_text_field(c.input, c.position);
    EXPECT_EQ(field.text, c.text) << shown(c.input) << " at " << c.position;
    EXPECT_EQ(field.terminator, c.terminator) << shown(c.input) << " at " << c.position;
    EXPECT_EQ(field.next, c.next) << shown(c.input) << " at " << c.position;
  }
}

}  // namespace
}  // namespace brondex::test
