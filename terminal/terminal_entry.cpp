#include "terminal/terminal_entry.h"

#include <cstdint>

namespace brondex {
namespace {

constexpr int kLegacyMagic = 0432;     // numbers of 16 bits
constexpr int kExtendedMagic = 01036;  // numbers of 32 bits
constexpr int kCursorAddress = 10;     // "cup", the tenth string capability counted from 0
constexpr std::size_t kHeaderBytes = 12;

int short_at(std::string_view bytes, std::size_t at) {
  const auto low = static_cast<uint8_t>(bytes[at]);
  const auto high = static_cast<uint8_t>(bytes[at + 1]);
  const int value = low | high << 8;
  return value >= 0x8000 ? value - 0x10000 : value;
}

}  // namespace

std::optional<bool> entry_places_cursor(std::string_view compiled) {
  if (compiled.size() < kHeaderBytes) return std::nullopt;
  const int magic = short_at(compiled, 0);
  if (magic != kLegacyMagic && magic != kExtendedMagic) return std::nullopt;
  const int names = short_at(compiled, 2);
  const int booleans = short_at(compiled, 4);
  const int numbers = short_at(compiled, 6);
  const int strings = short_at(compiled, 8);
  if (names < 0 || booleans < 0 || numbers < 0 || strings < 0) return std::nullopt;
  std::size_t at = kHeaderBytes + static_cast<std::size_t>(names + booleans);
  at += at % 2;  // the numbers start on an even byte
  at += static_cast<std::size_t>(numbers) * (magic == kExtendedMagic ? 4 : 2);
  if (strings <= kCursorAddress) return false;
  at += 2 * kCursorAddress;
  if (at + 2 > compiled.size()) return std::nullopt;
  return short_at(compiled, at) >= 0;  // -1 absent, -2 cancelled
}

std::string start_refusal(int rows, int columns, bool places_cursor, std::string_view term) {
  if (!places_cursor)
    return "brondex: the terminal (TERM=" + std::string(term) +
           ") cannot place the cursor; brondex needs one that can";
  if (rows >= kLeastRows && columns >= kLeastColumns) return {};
  return "brondex: the window has " + std::to_string(rows) + " rows and " +
         std::to_string(columns) + " columns; brondex needs at least " +
         std::to_string(kLeastRows) + " rows and " + std::to_string(kLeastColumns) + " columns";
}

}  // namespace brondex
