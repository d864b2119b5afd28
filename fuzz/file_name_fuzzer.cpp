// normalise_file_name on arbitrary names, in a fixed, empty working directory whose path
// is made of 8.3 names (entered for the calls only).
// Invariants:
// - the only refusals are Error::BadFileNameOrNumber (the empty name, and only it),
// Error::BadFileName, and Error::DeviceUnavailable (only for a name
//   with a drive letter);
// - an accepted full name is "C:" and a separator, then components apart by "\" or "/":
//   no byte below 0x20, no double quote, none of +,:;<=>[]|, no "*" or "?" in the last
//   component, no component "." or "..", none empty but a last one after a closing
//   separator, each a name part of 1 to 8 characters and at most one "." with an extension
//   of at most 3;
// - it is at most 129 characters long, the working directory's own part aside;
// - the typed name has the same length and is the full name where a to z are upper-cased;
// - normalising a full name (or its typed spelling) again gives the same full name;
// - nothing is made on the disk: the working directory stays empty.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "services/channels/channels.h"
#include "services/errors.h"

namespace {

using brondex::fuzz::InPrivateDirectory;
using brondex::fuzz::require;

constexpr std::size_t kLongestName = 129;
constexpr std::string_view kRefused = "\"+,:;<=>[]|";

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// The full name's length of the working directory: what the limit leaves out.
std::size_t working_directory_length() {
  static const std::size_t length = [] {
    std::size_t n = 2;  // C:, then a separator and a name for each component
    for (const auto& component : brondex::fuzz::private_directory().relative_path())
      n += 1 + component.string().size();
    return n;
  }();
  return length;
}

std::vector<std::string_view> components_of(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || is_separator(path[i])) {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

void check_component(std::string_view component, bool last) {
  require(component != "." && component != "..");
  require(component.find_first_of(kRefused) == std::string_view::npos);
  if (last) require(component.find_first_of("*?") == std::string_view::npos);
  const std::size_t dot = component.find('.');
  const std::string_view name = component.substr(0, dot);
  require(!name.empty() && name.size() <= 8);
  if (dot != std::string_view::npos) {
    const std::string_view extension = component.substr(dot + 1);
    require(extension.find('.') == std::string_view::npos && extension.size() <= 3);
  }
}

void check_full_name(std::string_view full) {
  require(full.size() >= 3 && full.substr(0, 2) == "C:" && is_separator(full[2]));
  require(full.size() <= kLongestName + working_directory_length());
  for (char c : full) require(static_cast<unsigned char>(c) >= 0x20);
  std::vector<std::string_view> parts = components_of(full.substr(3));
  if (parts.back().empty()) parts.pop_back();  // the root, or a closing separator
  for (std::size_t i = 0; i < parts.size(); ++i) check_component(parts[i], i + 1 == parts.size());
}

void check_typed_name(std::string_view full, std::string_view typed) {
  require(typed.size() == full.size());
  for (std::size_t i = 0; i < full.size(); ++i) require(upper(typed[i]) == full[i]);
}

// The outcome of one normalisation: the name, or the error number.
struct Outcome {
  brondex::NormalisedName name;
  int error = 0;
};

Outcome normalise(std::string_view name) {
  Outcome outcome;
  try {
    outcome.name = brondex::normalise_file_name(name);
  } catch (const brondex::RunTimeError& error) {
    outcome.error = error.number;
  } catch (...) {
    outcome.error = -1;
  }
  return outcome;
}

// A full name short enough for the limit without the working directory normalises to
// itself, from its own spelling and from the spelling as typed.
void check_fixed_point(const brondex::NormalisedName& name, const Outcome& from_full,
                       const Outcome& from_typed) {
  if (name.full.size() > kLongestName) return;
  for (const Outcome* again : {&from_full, &from_typed})
    require(again->error == 0 && again->name.full == name.full);
}

bool working_directory_empty() {
  return std::filesystem::is_empty(brondex::fuzz::private_directory());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  Outcome first;
  Outcome from_full;
  Outcome from_typed;
  {
    InPrivateDirectory in_private_directory;
    first = normalise(name);
    if (first.error == 0) {
      from_full = normalise(first.name.full);
      from_typed = normalise(first.name.typed);
    }
  }
  if (first.error == 0) {
    require(!name.empty());
    check_full_name(first.name.full);
    check_typed_name(first.name.full, first.name.typed);
    check_fixed_point(first.name, from_full, from_typed);
  } else {
    require(first.error == 52 || first.error == 64 || first.error == 68);
    require((first.error == 52) == name.empty());
    if (first.error == 68) require(name.size() >= 2 && name[1] == ':');
  }
  static unsigned runs = 0;
  if (++runs % 256 == 0) require(working_directory_empty());
  return 0;
}
