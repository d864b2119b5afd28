#include "engine/piece_checks.h"

#include <algorithm>
#include <vector>

#include "engine/piece_names.h"
#include "services/channels.h"

namespace brondex {

namespace {

std::string_view last_component(std::string_view name) {
  std::size_t cut = name.find_last_of("\\/");
  if (cut != std::string_view::npos) return name.substr(cut + 1);
  if (name.size() >= 2 && name[1] == ':') return name.substr(2);
  return name;
}

char upper_ascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Equal but for the upper-casing of the name rules; bytes above 0x7F may be changed by
// the code page's own upper case, so any two of them count as equal.
bool same_but_case(std::string_view typed, std::string_view normalised) {
  if (typed.size() != normalised.size()) return false;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    auto t = static_cast<unsigned char>(typed[i]);
    auto n = static_cast<unsigned char>(normalised[i]);
    if (t >= 0x80 && n >= 0x80) continue;
    if (upper_ascii(typed[i]) != normalised[i]) return false;
  }
  return true;
}

}  // namespace

void refuse_missing_file(std::string_view name, int number, const Caller& where) {
  ServiceCall call(where);
  if (file_exists(name)) return;
  // An Input open creates nothing and gives the channel layer's error for this name:
  // 53 for a missing file, 76 for a missing folder, the name rules' refusals.
  open_channel(name, number, kDefaultRecordLength, OpenMode::Input);
  close_channels({number});
}

bool name_kept_whole(std::string_view name, const Caller& where) {
  ServiceCall call(where);
  NormalisedName normalised = normalise_file_name(name);
  return same_but_case(last_component(name), last_component(normalised.full));
}

// Piece names differ only in their digits, and a longer number can only make the cut
// bite sooner, so the last piece's name stands for all of them.
void refuse_cut_names(std::string_view name, int64_t count, const Caller& where) {
  ServiceCall call(where);
  if (!name_kept_whole(piece_name(name, count)) || !name_kept_whole(manifest_name(name))) {
    raise_error(64);
  }
}

// Links to existing files show as equal identities; a link to nothing has none to compare.
void refuse_shared_files(std::string_view name, int64_t count, const Caller& where) {
  ServiceCall call(where);
  std::vector<FileIdentity> identities;
  auto add = [&](std::string_view file) {
    if (names_broken_link(file)) raise_error(64);
    if (auto identity = file_identity(file)) identities.push_back(*identity);
  };
  add(name);
  add(manifest_name(name));
  for (int64_t number = 1; number <= count; ++number) add(piece_name(name, number));
  std::sort(identities.begin(), identities.end());
  if (std::adjacent_find(identities.begin(), identities.end()) != identities.end()) {
    raise_error(64);
  }
}

void refuse_same_file(std::string_view a, std::string_view b, const Caller& where) {
  ServiceCall call(where);
  if (same_file(a, b)) raise_error(64);
}

}  // namespace brondex
