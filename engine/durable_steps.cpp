/*
 * Turns each durability step into one sync call of the channel layer. The piece steps and
 * pieces_durable test the same condition and must stay paired: bytes not waited for per piece are
 * covered only by the later file system sync.
 */
#include "engine/durable_steps.h"

#include "services/channels/channels.h"

namespace brondex {

void piece_finished(int channel, ErrorSite where) {
  sync_channel(
      channel,
      file_system_sync_reports_failures() ? ChannelSync::StartWriteBack : ChannelSync::Bytes,
      where);
}

void small_piece_finished(int channel, ErrorSite where) {
  if (!file_system_sync_reports_failures()) sync_channel(channel, ChannelSync::Bytes, where);
}

void pieces_durable(int folder, ErrorSite where) {
  sync_held_folder(
      folder, file_system_sync_reports_failures() ? FolderSync::FileSystem : FolderSync::Entries,
      where);
}

void file_durable(int channel, ErrorSite where) {
  sync_channel(channel, ChannelSync::Bytes, where);
}

void names_durable(int folder, ErrorSite where, const std::function<void()>& undo) {
  // Returned as a value, not raised, so undo can run first.
  Error failed = folder_sync_failure(folder, FolderSync::Entries, where);
  if (failed == Error::None) return;
  if (undo) undo();
  raise_error(failed, where);
}

}  // namespace brondex
