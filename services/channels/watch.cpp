// A file completed in place, watched while the job writes it: another process that opens,
// truncates, replaces or links it meanwhile ends the job with Error::PermissionDenied, a
// sharing conflict, and never sees it called joined.
#include "platform/file_watch.h"
#include "platform/host_files.h"
#include "services/channels/table.h"

namespace brondex {
namespace {

// The host's spelling of file_name in the held folder, as open_held_file finds it.
std::string host_leaf(const HeldFolder& held, std::string_view file_name, FoundAs found) {
  return found_spelling(held, held_file_name(held, file_name).spelling, found);
}

[[noreturn]] void raise_conflict(const FileChannel& channel) {
  if (channel.watch == ChannelWatch::Lease) host_end_lease();
  raise_error(Error::PermissionDenied);
}

}  // namespace

void refuse_broken_watch(const FileChannel& channel) {
  if (channel.watch == ChannelWatch::Lease && host_lease_broken()) raise_conflict(channel);
}

void forget_watch(FileChannel& channel) {
  if (channel.watch == ChannelWatch::Lease) host_forget_lease();
  channel.watch = ChannelWatch::None;
}

void watch_completion(int folder, std::string_view file_name, FoundAs found, int number,
                      ErrorSite where) {
  ServiceCall call(where);
  FileChannel& channel = open_channel_numbered(number);
  if (channel.mode != OpenMode::Binary || is_device(channel)) raise_error(Error::BadFileMode);
  const HeldFolder& held = held_folder(folder);
  std::string leaf = host_leaf(held, file_name, found);
  HostWatch how = HostWatch::Appending;
  HostResult watched = host_watch_file(channel.handle, how);
  if (!watched.ok()) raise_error(watched.error);
  channel.watch = how == HostWatch::Lease ? ChannelWatch::Lease : ChannelWatch::Appending;
  channel.watched_folder = held.handle;
  channel.watched_name = std::move(leaf);
}

bool names_watched_file(int folder, std::string_view file_name, FoundAs found) {
  if (file_watch_state().leased < 0) return false;  // no lease: nothing to ask
  const HeldFolder& held = held_folder(folder);
  return host_names_leased_file(held.handle, host_leaf(held, file_name, found));
}

void check_completion(int number, int64_t length, ErrorSite where) {
  ServiceCall call(where);
  const FileChannel& channel = open_channel_numbered(number);
  if (channel.watch == ChannelWatch::None) return;
  refuse_broken_watch(channel);
  HostFileInfo held;
  HostResult asked = host_file_info(channel.handle, held);
  if (!asked.ok()) raise_error(asked.error);
  HostFileInfo named;
  HostResult looked = host_look_at(channel.watched_folder, channel.watched_name, false, named);
  if (!looked.ok()) raise_error(looked.error);
  // Replaced by a rename, removed, given a second name, cut or grown: not the job's alone.
  if (looked.value == 0 || identity_of(named) != identity_of(held) || held.links != 1 ||
      held.size != length) {
    raise_conflict(channel);
  }
}

}  // namespace brondex
