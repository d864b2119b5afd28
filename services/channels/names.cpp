// The name side of the channels: DOS names made into full names by the name rules, the
// named devices, and the way a full name reaches the host. Drive C: is the only drive;
// its root is the host's "/" and its current directory the process's working directory.
#include <algorithm>
#include <array>

#include "platform/ascii.h"
#include "platform/host_files.h"
#include "services/channels/table.h"
#include "terminal/cp437.h"

namespace brondex {
namespace {

constexpr char kOnlyDrive = 'C';
constexpr std::size_t kLongestFullName = 129;
constexpr std::string_view kRefusedCharacters = "\"+,:;<=>[]|";

// The bytes that no last component may hold: the refused characters, the control
// characters, and the wildcards.
constexpr std::array<bool, 256> kRefusedInLast = [] {
  std::array<bool, 256> refused{};
  for (int c = 0; c < 0x20; ++c) refused[static_cast<std::size_t>(c)] = true;
  for (char c : kRefusedCharacters) refused[static_cast<unsigned char>(c)] = true;
  refused['*'] = true;
  refused['?'] = true;
  return refused;
}();

struct DeviceName {
  std::string_view name;
  NamedDevice device;
};
constexpr DeviceName kDeviceNames[] = {
    {"KYBD", NamedDevice::Keyboard}, {"SCRN", NamedDevice::Screen},  {"CONS", NamedDevice::Screen},
    {"COM1", NamedDevice::Serial},   {"COM2", NamedDevice::Serial},  {"LPT1", NamedDevice::Printer},
    {"LPT2", NamedDevice::Printer},  {"LPT3", NamedDevice::Printer}, {"PIPE", NamedDevice::Pipe},
};

std::string upper(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), upper_ascii);
  return result;
}

// A name that starts with a drive ("C:", or another letter that the rules refuse).
bool has_drive(std::string_view name) {
  return name.size() >= 2 && name[1] == ':';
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

// One component as it is typed: the leading dots, then the name part (at most 8), the
// extension after its "." (at most 3, the rest dropped), or a refusal.
struct ComponentBuilder {
  std::string typed;
  std::string whole;  // every character typed, before the cut
  bool cut = false;   // the cut put in a "." or dropped a character
  int leading_dots = 0;
  bool other = false;  // a character other than a leading dot has come
  bool has_dot = false;
  int name_length = 0;
  int extension_length = 0;
  bool wildcard = false;  // a "*" or "?" was typed, kept or dropped by the cut

  Error add(char c) {
    whole += c;
    if (c == '*' || c == '?') wildcard = true;
    if (!other && c == '.') {
      return ++leading_dots > 2 ? Error::BadFileName
                                : Error::None;  // a third "." at a component's start
    }
    if (leading_dots > 0)
      return Error::BadFileName;  // a component that starts with "." and goes on
    other = true;
    if (c == '.') {
      if (has_dot) return Error::BadFileName;
      has_dot = true;
      typed += c;
      return Error::None;
    }
    if (!has_dot && name_length == 8) {
      has_dot = true;  // the 9th character starts the extension
      cut = true;
      typed += '.';
    }
    if (!has_dot) {
      ++name_length;
      typed += c;
    } else if (extension_length < 3) {
      ++extension_length;
      typed += c;
    } else {
      cut = true;
    }
    return Error::None;
  }
};

// Text that the host spells as it is typed: no byte above 0x7F.
bool all_ascii(std::string_view typed) {
  return std::ranges::none_of(typed, [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
}

bool has_wildcard(std::string_view component) {
  return component.find_first_of("*?") != std::string_view::npos;
}

// The start directory: the components of the working directory, as the host spells them.
Error add_start_directory(NameParts& parts) {
  std::string directory;
  if (!host_current_directory(directory)) return Error::DeviceUnavailable;
  std::size_t start = 0;
  while (start < directory.size()) {
    std::size_t end = std::min(directory.find('/', start), directory.size());
    if (end > start) {
      std::string spelling = directory.substr(start, end - start);
      parts.components.push_back({upper(spelling), spelling, '\\', true, {}});
    }
    start = end + 1;
  }
  return Error::None;
}

// Ends one typed component: "." is dropped, ".." removes the component before it, an
// empty one (two separators in a row) is passed over.
Error finish_component(const ComponentBuilder& built, char separator, NameParts& parts,
                       char& pending) {
  if (!built.other && built.leading_dots == 2) {
    if (parts.components.empty()) return Error::BadFileName;  // above the root
    pending = parts.components.back().separator;
    parts.components.pop_back();
    return Error::None;
  }
  if (!built.other) return Error::None;
  parts.components.push_back(
      {upper(built.typed), built.typed, separator, false, built.cut ? built.whole : ""});
  return Error::None;
}

// The length the limit applies to: the start directory that the host supplied does not
// count, so a short name still opens in a deep working directory.
std::size_t counted_length(const NameParts& parts) {
  std::size_t length = full_name_of(parts).size();
  for (const NameComponent& component : parts.components) {
    if (component.from_host) length -= component.full.size() + 1;
  }
  return length;
}

// The typed components of rest, after the start directory already in parts; `pending` is
// the separator in front of the first of them. Then the checks of the whole name.
Error add_typed_components(std::string_view rest, char pending, NameParts& parts) {
  bool absolute = !rest.empty() && is_separator(rest.front());
  ComponentBuilder built;
  for (std::size_t i = absolute ? 1 : 0; i <= rest.size(); ++i) {
    bool end = i == rest.size();
    if (end || is_separator(rest[i])) {
      if (end && built.wildcard) return Error::BadFileName;  // in the last component
      bool kept = built.other;
      if (Error refusal = finish_component(built, pending, parts, pending); refusal != Error::None)
        return refusal;
      if (kept) pending = end ? '\\' : rest[i];
      parts.names_directory = !kept;  // the name ends in a separator, "." or ".."
      built = {};
      continue;
    }
    auto c = static_cast<unsigned char>(rest[i]);
    if (c < 0x20 || kRefusedCharacters.find(static_cast<char>(c)) != std::string_view::npos) {
      return Error::BadFileName;
    }
    if (Error refusal = built.add(static_cast<char>(c)); refusal != Error::None) return refusal;
  }
  if (parts.names_directory && !rest.empty() && is_separator(rest.back())) {
    parts.trailing_separator = rest.back();
  }
  if (!parts.components.empty() && has_wildcard(parts.components.back().full))
    return Error::BadFileName;
  if (counted_length(parts) > kLongestFullName) return Error::BadFileName;
  return Error::None;
}

std::string joined(const std::string& directory, const std::string& name) {
  return directory + (directory.ends_with('/') ? "" : "/") + name;
}

}  // namespace

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

std::string_view last_component(std::string_view name) {
  return name.substr(folder_prefix(name).size());
}

std::string_view folder_prefix(std::string_view name) {
  std::size_t cut = name.find_last_of("\\/");
  if (cut != std::string_view::npos) return name.substr(0, cut + 1);
  if (has_drive(name)) return name.substr(0, 2);
  return {};
}

NamedDevice named_device_of(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return NamedDevice::None;
  std::string head = upper(name.substr(0, 4));
  for (const DeviceName& entry : kDeviceNames) {
    if (entry.name == head) return entry.device;
  }
  return NamedDevice::None;
}

Error normalise_name(std::string_view name, NameParts& parts) {
  parts = {};
  if (name.empty()) return Error::BadFileNameOrNumber;
  // The byte 0 is a typed character the code page lacks (no key types it otherwise): a
  // name that holds one is no name the user could mean, whatever place it has, the drive's
  // included.
  if (name.find('\0') != std::string_view::npos) return Error::BadFileName;
  std::string_view rest = name;
  if (has_drive(name)) {
    if (upper_ascii(name[0]) != kOnlyDrive) return Error::DeviceUnavailable;
    rest = name.substr(2);
  }
  bool absolute = !rest.empty() && is_separator(rest.front());
  if (!absolute) {
    if (Error refusal = add_start_directory(parts); refusal != Error::None) return refusal;
  }
  return add_typed_components(rest, absolute ? rest.front() : '\\', parts);
}

namespace {

// Typed text (code page bytes) as the host spells it: each byte above 0x7F as its glyph.
std::string host_spelling_of(std::string_view typed) {
  if (all_ascii(typed)) return std::string(typed);
  std::string spelling;
  for (char c : typed) {
    auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      spelling += c;
    } else {
      spelling += cp437_glyph_utf8(byte);
    }
  }
  return spelling;
}

}  // namespace

std::string host_spelling(const NameComponent& component) {
  if (component.from_host) return component.typed;
  return host_spelling_of(component.typed);
}

void note_folder_prefix(HeldFolder& folder) {
  folder.full_prefix.assign({kOnlyDrive, ':'});
  folder.counted_prefix = folder.full_prefix.size();
  for (const NameComponent& component : folder.parts.components) {
    folder.full_prefix += component.separator;
    folder.full_prefix += component.full;
    if (!component.from_host) folder.counted_prefix += component.full.size() + 1;
  }
}

Error normalise_in_folder(const HeldFolder& folder, char separator, std::string_view last,
                          HeldFileName& name) {
  name = {};
  // Nothing, or a start with "." (".", "..", or a refusal): the folder itself or the one
  // above it, by the rules of a whole name.
  if (last.empty() || last.front() == '.') {
    NameParts parts = folder.parts;
    parts.names_directory = false;
    parts.trailing_separator = 0;
    if (Error refusal = add_typed_components(last, separator, parts); refusal != Error::None)
      return refusal;
    name.full = full_name_of(parts);
    name.names_directory = parts.names_directory;
    return Error::None;
  }
  // A file of the folder: each of add_typed_components' refusals of it is
  // Error::BadFileName, so they are asked in one pass. The name part ends at the first "." or after
  // 8 characters, where the cut puts in a "."; after that "." no other may come, and the extension
  // keeps 3.
  std::size_t name_end = std::min(last.find('.'), std::min<std::size_t>(last.size(), 8));
  std::size_t dots = 0;
  for (char typed : last) {
    if (kRefusedInLast[static_cast<unsigned char>(typed)]) return Error::BadFileName;
    if (typed == '.') ++dots;
  }
  bool dot_typed = name_end < last.size() && last[name_end] == '.';
  if (dots > (dot_typed ? 1 : 0)) return Error::BadFileName;
  std::string& typed = name.spelling;  // the host's spelling only where it differs
  typed.assign(last.substr(0, name_end));
  if (name_end < last.size()) {
    typed += '.';
    typed += last.substr(name_end + (dot_typed ? 1 : 0), 3);
  }
  // The limit of a whole name: the folder's counted part, the separator, the last.
  if (folder.counted_prefix + 1 + typed.size() > kLongestFullName) return Error::BadFileName;
  name.last_full = typed;
  std::ranges::transform(name.last_full, name.last_full.begin(), upper_ascii);
  name.full.reserve(folder.full_prefix.size() + 1 + name.last_full.size());
  name.full.append(folder.full_prefix).append(1, separator).append(name.last_full);
  if (!all_ascii(typed)) name.spelling = host_spelling_of(typed);
  return Error::None;
}

namespace {

// The name in one of its two forms: each component's upper-case or typed spelling.
std::string name_in(const NameParts& parts, std::string NameComponent::*form) {
  std::string name{kOnlyDrive, ':'};
  for (const NameComponent& component : parts.components) {
    name += component.separator;
    name += component.*form;
  }
  if (parts.components.empty()) {
    name += '\\';
  } else if (parts.trailing_separator != 0) {
    name += parts.trailing_separator;
  }
  return name;
}

}  // namespace

std::string full_name_of(const NameParts& parts) {
  return name_in(parts, &NameComponent::full);
}

std::string typed_name_of(const NameParts& parts) {
  return name_in(parts, &NameComponent::typed);
}

Error locate_name(const NameParts& parts, HostName& host) {
  host = {};
  std::string path = "/";
  const std::size_t count = parts.components.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::string wanted = host_spelling(parts.components[i]);
    std::string spelling;
    bool last = i + 1 == count;
    // Every component keeps the cut, but the cut name is not the file or folder meant
    // where an entry of the long spelling typed is there: that name is refused.
    if (!parts.components[i].long_typed.empty()) {
      HostFileInfo info;
      if (host_path_info(joined(path, host_spelling_of(parts.components[i].long_typed)), info))
        return Error::BadFileName;
    }
    if (host_find_entry(path, wanted, spelling)) {
      path = joined(path, spelling);
    } else if (last && !parts.names_directory) {
      path = joined(path, wanted);  // a file to be made gets the spelling as typed
      host.path = path;
      return Error::None;
    } else {
      return Error::PathNotFound;
    }
  }
  if (parts.names_directory && count > 0) path += '/';
  host.path = path;
  HostFileInfo info;
  if (host_path_info(path, info)) host.identity = identity_of(info);
  return Error::None;
}

NormalisedName normalise_file_name(std::string_view name, ErrorSite where) {
  ServiceCall call(where);
  NameParts parts;
  if (Error refusal = normalise_name(name, parts); refusal != Error::None) raise_error(refusal);
  return {full_name_of(parts), typed_name_of(parts)};
}

bool name_kept_whole(std::string_view name, ErrorSite where) {
  ServiceCall call(where);
  NormalisedName normalised = normalise_file_name(name);
  return same_but_case(last_component(name), last_component(normalised.full));
}

bool same_file(std::string_view a, std::string_view b) {
  NamedDevice device_a = named_device_of(a);
  NamedDevice device_b = named_device_of(b);
  if (device_a != NamedDevice::None || device_b != NamedDevice::None) {
    return device_a == device_b && upper(a.substr(0, 4)) == upper(b.substr(0, 4));
  }
  NameParts parts_a;
  NameParts parts_b;
  if (normalise_name(a, parts_a) != Error::None || normalise_name(b, parts_b) != Error::None) {
    return false;
  }
  if (full_name_of(parts_a) == full_name_of(parts_b)) return true;
  HostName host_a;
  HostName host_b;
  if (locate_name(parts_a, host_a) != Error::None || locate_name(parts_b, host_b) != Error::None) {
    return false;
  }
  return host_a.identity.has_value() && host_a.identity == host_b.identity;
}

bool file_exists(std::string_view name) {
  if (named_device_of(name) != NamedDevice::None) return false;
  NameParts parts;
  HostName host;
  if (normalise_name(name, parts) != Error::None || locate_name(parts, host) != Error::None) {
    return false;
  }
  HostFileInfo info;
  return host.identity.has_value() && host_path_info(host.path, info) &&
         info.type != HostFileType::Directory;
}

}  // namespace brondex
