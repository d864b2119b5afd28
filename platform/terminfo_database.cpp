#include "platform/terminfo_database.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "terminal/terminal_entry.h"

namespace brondex {
namespace {

constexpr std::size_t kLargestEntry = 1 << 20;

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

bool terminal_places_cursor(std::string_view term) {
  if (term == "dumb") return false;
  if (term.empty() || term.find('/') != std::string_view::npos || term[0] == '.') return true;
  const std::optional<std::string> entry = read_entry(term);
  if (!entry) return true;
  return entry_places_cursor(*entry).value_or(true);
}

}  // namespace brondex
