// Syncs of a job's files and folders: a close writes nothing to the device, so the job
// waits here until its bytes and names have reached it (or starts their write-back).
#include "platform/host_files.h"
#include "services/channels/table.h"

namespace brondex {
namespace {

HostSync host_sync_of(ChannelSync how) {
  switch (how) {
    case ChannelSync::StartWriteBack:
      return HostSync::StartWriteBack;
    case ChannelSync::Bytes:
      break;
  }
  return HostSync::Data;
}

// A file of the job, for a folder that cannot be synced itself (one held only to be passed
// through): the lock of its pieces, held for the whole job.
int stand_in() {
  const std::unique_ptr<JobLock>& lock = channel_state().lock;
  return lock ? lock->handle : -1;
}

}  // namespace

void sync_channel(int number, ChannelSync how, ErrorSite where) {
  ServiceCall call(where);
  FileChannel& channel = open_channel_numbered(number);
  if (is_device(channel)) return;  // a device's bytes are its own matter
  if (channel.mode == OpenMode::Output) write_out_buffer(channel);
  HostResult synced = host_sync(channel.handle, host_sync_of(how));
  if (!synced.ok()) raise_error(synced.error);
}

Error folder_sync_failure(int folder, FolderSync how, ErrorSite where) {
  ServiceCall call(where);
  const HeldFolder& held = held_folder(folder);
  HostSync sync = how == FolderSync::FileSystem ? HostSync::FileSystem : HostSync::Whole;
  return host_sync(held.handle, sync, stand_in()).error;
}

void sync_held_folder(int folder, FolderSync how, ErrorSite where) {
  ServiceCall call(where);
  if (Error failed = folder_sync_failure(folder, how); failed != Error::None) raise_error(failed);
}

bool file_system_sync_reports_failures() {
  return host_file_system_sync_reports_failures();
}

}  // namespace brondex
