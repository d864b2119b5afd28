#include "terminal/terminal_entry.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace brondex {
namespace {

constexpr int kLegacyMagic = 0432;     // numbers of 16 bits
constexpr int kExtendedMagic = 01036;  // numbers of 32 bits
constexpr int kCursorAddress = 10;     // "cup", the tenth string capability counted from 0
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kLargestEntry = 1 << 20;

int short_at(std::string_view bytes, std::size_t at) {
  const auto low = static_cast<uint8_t>(bytes[at]);
  const auto high = static_cast<uint8_t>(bytes[at + 1]);
  const int value = low | high << 8;
  return value >= 0x8000 ? value - 0x10000 : value;
}

// The places curses looks in, in its order: $TERMINFO, ~/.terminfo, each folder of
// $TERMINFO_DIRS, then the system's folders.
std::vector<std::string> database_folders() {
  std::vector<std::string> folders;
  if (const char* own = std::getenv("TERMINFO"); own != nullptr && *own != '\0')
    folders.emplace_back(own);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    folders.push_back(std::string(home) + "/.terminfo");
  if (const char* dirs = std::getenv("TERMINFO_DIRS"); dirs != nullptr) {
    std::string_view rest = dirs;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      std::string_view folder = rest.substr(0, colon);
      if (!folder.empty()) folders.emplace_back(folder);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* system : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"})
    folders.emplace_back(system);
  return folders;
}

// The entry's bytes from the first folder that holds it (by first letter, or by the
// letter's hexadecimal code as some systems file it); none when no folder does.
std::optional<std::string> read_entry(std::string_view term) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto first = static_cast<uint8_t>(term[0]);
  const std::string by_letter = std::string(1, term[0]) + "/" + std::string(term);
  const std::string by_code =
      std::string{kHex[first >> 4], kHex[first & 0xF]} + "/" + std::string(term);
  for (const std::string& folder : database_folders()) {
    for (const std::string& name : {by_letter, by_code}) {
      std::ifstream file(folder + "/" + name, std::ios::binary);
      if (!file) continue;
      std::string bytes;
      bytes.resize(kLargestEntry);
      file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      bytes.resize(static_cast<std::size_t>(file.gcount()));
      return bytes;
    }
  }
  return std::nullopt;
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

bool terminal_places_cursor(std::string_view term) {
  if (term == "dumb") return false;
  if (term.empty() || term.find('/') != std::string_view::npos || term[0] == '.') return true;
  const std::optional<std::string> entry = read_entry(term);
  if (!entry) return true;
  return entry_places_cursor(*entry).value_or(true);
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
