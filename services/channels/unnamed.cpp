// Files a job makes where no name reaches them until they are complete: opened unnamed in
// a held folder, written, and only then given their name, which replaces nothing. Where
// the file system has no unnamed files, a hidden name stands in meanwhile, and every end
// that closes the channel before it is named removes it again.
#include "platform/host_files.h"
#include "platform/leftovers.h"
#include "services/channels/table.h"

namespace brondex {

void record_temporary_name(FileChannel& channel, int folder, const std::string& name,
                           int leftover) {
  channel.made_in_folder = folder;
  channel.temporary = name;
  channel.temporary_leftover = leftover;
}

void forget_temporary_name(FileChannel& channel) {
  channel.temporary.clear();
  forget_leftover(channel.temporary_leftover);
  channel.temporary_leftover = -1;
}

void remove_temporary_name(FileChannel& channel) {
  if (channel.temporary.empty()) return;
  const auto& held = channel_state().folders[static_cast<std::size_t>(channel.made_in_folder)];
  if (held != nullptr && held->handle >= 0) {
    host_remove_at(held->handle, channel.temporary);
    host_drop_placeholder(held->handle, channel.made_name, channel.placeholder);
  }
  forget_temporary_name(channel);
}

void open_unnamed_file(int folder, std::string_view file_name, int number, ErrorSite where) {
  ServiceCall call(where);
  if (number < 1 || number > kHighestChannel) raise_error(Error::BadFileNameOrNumber);
  HeldFolder& held = held_folder(folder);
  HeldFileName name = held_file_name(held, file_name);
  const std::string& leaf = name.spelling;  // the spelling as typed
  if (find_channel(number) != nullptr) raise_error(Error::FileAlreadyOpen);
  if (name.names_directory) raise_error(Error::PathFileAccessError);
  const PlacingWay& way = placing_way(held, true);
  std::string temporary;
  int leftover = -1;
  Placeholder placeholder;
  HostResult made =
      host_make_unnamed(held.handle, held.info, way, leaf, temporary, leftover, placeholder);
  if (!made.ok()) raise_error(made.error);
  int handle = static_cast<int>(made.value);
  // Its identity, so that a piece that turns out to be this very file is told.
  HostFileInfo info;
  HostResult asked = host_file_info(handle, info);
  if (!asked.ok()) {
    host_close(handle);
    if (!temporary.empty()) host_remove_at(held.handle, temporary);
    forget_leftover(leftover);
    host_drop_placeholder(held.handle, leaf, placeholder);
    raise_error(asked.error);
  }
  install_opened_file(handle, info, number, OpenMode::Binary, name.full, false, true);
  FileChannel& channel = open_channel_numbered(number);
  record_temporary_name(channel, folder, temporary, leftover);
  channel.made_name = leaf;
  channel.placeholder = placeholder;
}

void name_unnamed_file(int number, ErrorSite where) {
  ServiceCall call(where);
  FileChannel& channel = open_channel_numbered(number);
  if (channel.made_in_folder == 0) raise_error(Error::IllegalFunctionCall);
  HeldFolder& held = held_folder(channel.made_in_folder);
  std::string temporary = channel.temporary;
  HostResult named = host_name_unnamed(channel.handle, held.handle, held.way, temporary,
                                       channel.made_name, channel.placeholder);
  if (temporary.empty()) forget_temporary_name(channel);
  if (!named.ok()) raise_error(named.error);
  channel.named_in_folder = channel.made_in_folder;
  channel.made_in_folder = temporary.empty() ? 0 : channel.made_in_folder;
}

void unname_made_file(int number) {
  FileChannel* channel = find_channel(number);
  if (channel == nullptr || channel->named_in_folder == 0 || !channel->identity) return;
  const HeldFolder& held = held_folder(channel->named_in_folder);
  HostFileInfo named;
  HostResult looked = host_look_at(held.handle, channel->made_name, false, named);
  if (!looked.ok() || looked.value != 1) return;
  if (FileIdentity{named.device, named.inode} != *channel->identity) return;
  host_remove_at(held.handle, channel->made_name);
}

}  // namespace brondex
