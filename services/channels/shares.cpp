// A second channel on a channel's open file, for a copy thread: the two share the file but
// not the channel's own bookkeeping (its places, what it knows of holes), so each thread
// copies through channels that no other thread touches.
#include "platform/host_files.h"
#include "services/channels/table.h"

namespace brondex {

void share_channel(int from, int number, ErrorSite where) {
  ServiceCall call(where);
  FileChannel& source = open_channel_numbered(from);
  if (source.mode != OpenMode::Binary || is_device(source)) raise_error(Error::BadFileMode);
  if (number < 1 || number > kHighestChannel) raise_error(Error::BadFileNameOrNumber);
  if (find_channel(number) != nullptr) raise_error(Error::FileAlreadyOpen);
  auto channel = std::make_unique<FileChannel>();
  channel->number = number;
  channel->mode = OpenMode::Binary;
  channel->kind = source.kind;
  channel->handle = source.handle;
  channel->read_only = source.read_only;
  channel->full_name = source.full_name;
  channel->identity = source.identity;
  // The same open file: what is known of its runs of data holds for the share too, so a
  // copy from a share does not ask again (on tmpfs each question walks the file's pages
  // from its place to the end).
  channel->data_from = source.data_from;
  channel->data_until = source.data_until;
  channel->shares_handle = true;
  install_channel(std::move(channel));
}

uint64_t held_folder_device(int folder) {
  if (folder < 1 || folder > kHighestFolder) return 0;
  const std::unique_ptr<HeldFolder>& held =
      channel_state().folders[static_cast<std::size_t>(folder)];
  return held ? held->info.device : 0;
}

}  // namespace brondex
