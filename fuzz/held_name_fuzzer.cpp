// A held folder names its files by their last component alone, on a short way of its own;
// the whole name after the name rules is the oracle. The first byte picks one of a few
// folders (absolute, relative to a working directory of 8.3 names, the drive's current
// directory, one near the limit of a name's length), the rest is the last component.
// Invariants, for every last component that is not empty and has no separator:
// - the refusal is the whole name's refusal;
// - an accepted name has the whole name's full name and says a folder where it does;
// - a file's upper-case last component and its host spelling are the whole name's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "services/channels/table.h"

namespace {

using brondex::fuzz::InPrivateDirectory;
using brondex::fuzz::require;

// Twelve components of eight letters: room for little more than a short last component.
constexpr std::string_view kDeepFolder =
    "\\aaaaaaaa\\bbbbbbbb\\cccccccc\\dddddddd\\eeeeeeee\\ffffffff\\gggggggg\\hhhhhhhh\\"
    "iiiiiiii\\jjjjjjjj\\kkkkkkkk\\llllllll\\";

constexpr std::string_view kFolders[] = {
    "C:\\", "/", "C:\\sub\\", "C:/Ab.c/dEf/", "sub\\", "sub/x.y/", "C:", "", kDeepFolder,
};

// The folder held as a file of it would hold it: its name's parts less the last.
brondex::HeldFolder held_for(std::string_view prefix) {
  brondex::HeldFolder held;
  std::string name(prefix);
  name += 'x';
  require(brondex::normalise_name(name, held.parts) == brondex::Error::None);
  held.parts.components.pop_back();
  held.parts.names_directory = true;
  held.parts.trailing_separator = 0;
  held.prefix = prefix;
  brondex::note_folder_prefix(held);
  return held;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view prefix = kFolders[data[0] % std::size(kFolders)];
  const std::string_view last(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (last.find_first_of("\\/") != std::string_view::npos) return -1;  // not a file of it
  // Nothing after the folder is the folder itself, which no job opens as its file.
  if (last.empty()) return -1;
  const std::string name = std::string(prefix) += last;
  // A name whose second character is ":" starts with a drive; a folder's own text ends
  // before that, so no file of a held folder reads its last component as one.
  if (prefix.size() < 2 && name.size() > 1 && name[1] == ':') return -1;
  InPrivateDirectory in_private;
  const brondex::HeldFolder held = held_for(prefix);
  const char separator =
      !prefix.empty() && brondex::is_separator(prefix.back()) ? prefix.back() : '\\';
  brondex::HeldFileName short_way;
  const brondex::Error refusal = brondex::normalise_in_folder(held, separator, last, short_way);
  brondex::NameParts whole;
  const brondex::Error whole_refusal = brondex::normalise_name(name, whole);
  require(refusal == whole_refusal);
  if (refusal != brondex::Error::None) return 0;
  require(short_way.full == brondex::full_name_of(whole));
  require(short_way.names_directory == whole.names_directory);
  if (!whole.names_directory) {
    require(short_way.last_full == whole.components.back().full);
    require(short_way.spelling == brondex::host_spelling(whole.components.back()));
  }
  return 0;
}
