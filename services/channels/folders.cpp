// The folders a job holds: each found once, by the name rules and the case-blind look-up
// of every folder on the way, and held open as a host handle; their files are then found
// by their last component alone. A name there as typed costs one host look-up; a name that
// is not is looked for in another case in the folder's listing, which one hold lists once.
#include <algorithm>
#include <new>

#include "platform/host_files.h"
#include "services/channels/table.h"

namespace brondex {
namespace {

std::unique_ptr<HeldFolder>& folder_slot(int folder) {
  if (folder < 1 || folder > kHighestFolder) raise_error(Error::BadFileNameOrNumber);
  return channel_state().folders[static_cast<std::size_t>(folder)];
}

FileKind kind_of(const HostFileInfo& info) {
  if (info.type == HostFileType::Directory) return FileKind::Directory;
  if (info.type == HostFileType::Link) return FileKind::Link;
  return info.regular_file ? FileKind::Regular : FileKind::Other;
}

bool look_at(const HeldFolder& held, const std::string& spelling, bool follow, HostFileInfo& info) {
  HostResult looked = host_look_at(held.handle, spelling, follow, info);
  if (!looked.ok()) raise_error(looked.error);
  return looked.value == 1;
}

// The first case-blind look-up of a hold asks whether the folder changed since it was
// listed; the others of the job take the listing as it stands.
bool find_other_case(HeldFolder& held, const std::string& spelling, std::string& other) {
  bool fresh = !held.other_case_asked;
  held.other_case_asked = true;
  return host_find_other_case(held.host_path, spelling, fresh, other) && other != spelling;
}

}  // namespace

HeldFolder& held_folder(int folder) {
  std::unique_ptr<HeldFolder>& slot = folder_slot(folder);
  if (!slot) raise_error(Error::BadFileNameOrNumber);
  return *slot;
}

HeldFileName held_file_name(const HeldFolder& folder, std::string_view file_name) {
  // Only a name with the folder's own text in front of its last component is its file.
  if (!file_name.starts_with(folder.prefix)) raise_error(Error::IllegalFunctionCall);
  std::string_view last = file_name.substr(folder.prefix.size());
  if (std::ranges::any_of(last, is_separator)) raise_error(Error::IllegalFunctionCall);
  bool after_separator = !folder.prefix.empty() && is_separator(folder.prefix.back());
  char separator = after_separator ? folder.prefix.back() : '\\';
  HeldFileName name;
  if (Error refusal = normalise_in_folder(folder, separator, last, name); refusal != Error::None)
    raise_error(refusal);
  return name;
}

std::string found_spelling(const HeldFolder& folder, const std::string& leaf, FoundAs found) {
  std::string listed;
  if (found == FoundAs::OtherCase && host_find_other_case(folder.host_path, leaf, false, listed)) {
    return listed;
  }
  return leaf;
}

FileLook look_of(const HostFileInfo& info, FoundAs found) {
  FileLook look;
  look.found = found;
  look.kind = kind_of(info);
  look.identity = identity_of(info);
  look.size = info.size;
  look.links = info.links;
  look.allocated = info.allocated;
  return look;
}

void hold_folder(int folder, std::string_view file_name, ErrorSite where) {
  ServiceCall call(where);
  std::unique_ptr<HeldFolder>& slot = folder_slot(folder);
  release_folder(folder);
  // A device is no file of a folder: it gets the device table's answer to a Binary
  // opening, which every device refuses.
  if (NamedDevice device = named_device_of(file_name); device != NamedDevice::None) {
    Error refusal = device_refusal(device, OpenMode::Binary);
    raise_error(refusal != Error::None ? refusal : Error::BadFileMode);
  }
  NameParts parts;
  if (Error refusal = normalise_name(file_name, parts); refusal != Error::None)
    raise_error(refusal);
  // A name that stands for a folder (it ends in a separator, "." or "..") is held as that
  // folder; its own look-up then shows a directory.
  if (!parts.names_directory) parts.components.pop_back();
  parts.names_directory = true;
  parts.trailing_separator = 0;
  HostName host;
  if (Error refusal = locate_name(parts, host); refusal != Error::None) raise_error(refusal);
  HostResult opened = host_open_folder(host.path);
  if (!opened.ok()) raise_error(opened.error);
  std::unique_ptr<HeldFolder> held(new (std::nothrow) HeldFolder);
  if (!held) {
    host_close(static_cast<int>(opened.value));
    raise_error(Error::OutOfMemory);
  }
  held->parts = std::move(parts);
  note_folder_prefix(*held);
  held->prefix = folder_prefix(file_name);
  held->host_path = host.path;
  if (held->host_path.size() > 1 && held->host_path.ends_with('/')) held->host_path.pop_back();
  held->handle = static_cast<int>(opened.value);
  // What the folder is (sticky, fixed names): a folder that cannot tell is neither.
  if (!host_file_info(held->handle, held->info).ok()) held->info = HostFileInfo{};
  slot = std::move(held);
}

const PlacingWay& placing_way(HeldFolder& folder, bool unnamed) {
  // A folder that keeps every name it is given takes no probe's name: its new files can
  // only be unnamed, and a file that cannot be made there is refused when it is.
  const bool names_stay =
      folder.info.attributes_known && (folder.info.append_only || folder.info.immutable);
  if (names_stay) {
    folder.way.naming = FreeNaming::Rename;
    if (folder.way.unnamed == Answer::Unknown) folder.way.unnamed = Answer::Yes;
    return folder.way;
  }
  if (unnamed) {
    HostResult asked = host_learn_unnamed(folder.handle, folder.way);
    if (!asked.ok()) raise_error(asked.error);
    if (folder.way.unnamed == Answer::Yes) return folder.way;
  }
  HostResult asked = host_learn_naming(folder.handle, folder.way);
  if (!asked.ok()) raise_error(asked.error);
  return folder.way;
}

bool new_files_one_at_a_time(int folder, ErrorSite where) {
  ServiceCall call(where);
  return placing_way(held_folder(folder), false).naming == FreeNaming::OverPlaceholder;
}

void release_folder(int folder) {
  std::unique_ptr<HeldFolder>& slot = folder_slot(folder);
  // What the job left unfinished in the folder goes while its handle still leads there.
  if (slot && slot->handle >= 0) discard_job_files(slot->handle);
  if (slot && slot->handle >= 0) host_close(slot->handle);
  slot.reset();
}

namespace {

// The look-up of a held folder's file whose name is known already.
FileLook look_up_named(HeldFolder& held, HeldFileName& name, FileUse use) {
  if (name.names_directory) {
    FileLook look;
    look.found = FoundAs::AsTyped;
    look.kind = FileKind::Directory;
    return look;
  }
  bool follow = use == FileUse::Read;
  HostFileInfo info;
  FoundAs found = FoundAs::AsTyped;
  std::string& spelling = name.spelling;
  if (!look_at(held, spelling, follow, info)) {
    std::string other;
    if (!find_other_case(held, spelling, other) || !look_at(held, other, follow, info)) return {};
    found = FoundAs::OtherCase;
    spelling = other;
  }
  FileLook look = look_of(info, found);
  if (use == FileUse::Write && look.kind == FileKind::Regular) {
    // A write into a file that only takes appended bytes, or none, is refused, which the
    // question of rights does not show.
    bool fixed = info.attributes_known && (info.append_only || info.immutable);
    look.write_refusal =
        fixed ? Error::PathFileAccessError : host_write_refusal_at(held.handle, spelling);
    look.replace_refusal = host_replace_refusal(held.info, info);
  }
  if (use == FileUse::Read && look.kind == FileKind::Regular) {
    look.read_refusal = host_read_refusal_at(held.handle, spelling, info);
  }
  return look;
}

}  // namespace

FileLook look_up_file(int folder, std::string_view file_name, FileUse use, ErrorSite where) {
  ServiceCall call(where);
  HeldFolder& held = held_folder(folder);
  HeldFileName name = held_file_name(held, file_name);
  return look_up_named(held, name, use);
}

FileLook look_up_new_file(int folder, std::string_view file_name, ErrorSite where) {
  ServiceCall call(where);
  HeldFolder& held = held_folder(folder);
  HeldFileName name = held_file_name(held, file_name);
  if (!name.names_directory) {
    // The first listing of a hold asks whether the folder changed since it was listed, as
    // the first case-blind look-up does; the job's others take it as it stands.
    bool fresh = !held.other_case_asked;
    held.other_case_asked = true;
    if (!host_listing_may_hold(held.host_path, name.spelling, fresh)) return {};
  }
  return look_up_named(held, name, FileUse::Write);
}

Error folder_write_refusal(int folder, ErrorSite where) {
  ServiceCall call(where);
  return host_write_refusal_at(held_folder(folder).handle, ".");
}

Error folder_rename_refusal(int folder, ErrorSite where) {
  ServiceCall call(where);
  const HostFileInfo& info = held_folder(folder).info;
  bool fixed = info.attributes_known && (info.append_only || info.immutable);
  return fixed ? Error::PathFileAccessError : Error::None;
}

}  // namespace brondex
