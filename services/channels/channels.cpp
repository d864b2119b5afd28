#include "services/channels/channels.h"

#include <cstdlib>

#include "platform/file_watch.h"
#include "platform/host_files.h"
#include "services/channels/table.h"

namespace brondex {
namespace {

// A failed write-out: its error, and whether the channel must go first (a short
// write or a full disk: nothing more can be stored through it).
struct WriteFailure {
  Error error = Error::None;
  bool release = false;
};

WriteFailure failure_of_write(const FileChannel& channel, const HostResult& result, int64_t asked) {
  // A device that takes fewer bytes than asked, or reports that it is full, fails as a
  // device (DeviceIoError); a disk file as a full disk. Either way the channel goes.
  Error full = is_device(channel) ? Error::DeviceIoError : Error::DiskFull;
  bool disk_full = result.error == Error::DiskFull;
  if (!result.ok()) return {disk_full ? full : result.error, disk_full};
  if (result.value < asked) return {full, true};
  return {};
}

WriteFailure store_bytes(FileChannel& channel, const uint8_t* bytes, int64_t length) {
  if (length <= 0) return {};
  HostResult result;
  if (channel.watch != ChannelWatch::None) {
    refuse_broken_watch(channel);  // checked before each write: at most a block apart
  }
  if (channel.watch == ChannelWatch::Appending) {
    result = host_append(channel.handle, channel.byte_position, bytes, length);
  } else if (channel.mode == OpenMode::Binary && !is_device(channel)) {
    result = host_write_at(channel.handle, channel.byte_position, bytes, length);
  } else {
    result = host_write(channel.handle, bytes, length);
  }
  WriteFailure failure = failure_of_write(channel, result, length);
  if (result.ok() && channel.mode == OpenMode::Binary) channel.byte_position += result.value;
  return failure;
}

WriteFailure carry_out_truncation(FileChannel& channel) {
  if (!channel.truncation_pending) return {};
  HostResult result = host_truncate(channel.handle, 0);
  if (!result.ok()) return {result.error, result.error == Error::DiskFull};
  channel.truncation_pending = false;
  return {};
}

WriteFailure flush_buffer(FileChannel& channel) {
  WriteFailure failure = carry_out_truncation(channel);
  if (failure.error != Error::None || channel.fill == 0) return failure;
  failure = store_bytes(channel, channel.buffer.data(), channel.fill);
  if (failure.error == Error::None) channel.fill = 0;
  return failure;
}

void release(FileChannel& channel) {
  remove_temporary_name(channel);  // a file never given its name is not left behind
  forget_watch(channel);
  ChannelState& state = channel_state();
  if (state.output == &channel) state.output = nullptr;
  if (state.input == &channel) state.input = nullptr;
  int number = channel.number;
  state.table[static_cast<size_t>(number)].reset();
}

// Writes out and closes one channel; the channel is gone afterwards unless the failure
// returned leaves it as it was.
WriteFailure close_one(FileChannel& channel) {
  WriteFailure failure;
  if (!is_named_device(channel) && channel.mode != OpenMode::Input) {
    failure = flush_buffer(channel);
    if (failure.error != Error::None && !failure.release) return failure;
  }
  if (channel.handle >= 0 && !channel.shares_handle) {
    HostResult closed = host_close(channel.handle);
    if (failure.error == Error::None && !closed.ok()) failure = {closed.error, true};
  }
  release(channel);
  return failure;
}

}  // namespace

FileChannel* find_channel(int number) {
  if (number < 1 || number > kHighestChannel) return nullptr;
  return channel_state().table[static_cast<size_t>(number)].get();
}

FileChannel& open_channel_numbered(int number) {
  FileChannel* channel = find_channel(number);
  if (channel == nullptr) raise_error(Error::BadFileNameOrNumber);
  return *channel;
}

void release_and_raise(FileChannel& channel, Error error) {
  if (channel.handle >= 0 && !channel.shares_handle) host_close(channel.handle);
  channel.handle = -1;
  release(channel);
  raise_error(error);
}

void write_out_buffer(FileChannel& channel) {
  WriteFailure failure = flush_buffer(channel);
  if (failure.error == Error::None) return;
  if (failure.release) release_and_raise(channel, failure.error);
  raise_error(failure.error);
}

void write_channel_bytes(FileChannel& channel, const uint8_t* bytes, int64_t length) {
  WriteFailure failure = store_bytes(channel, bytes, length);
  if (failure.error == Error::None) return;
  if (failure.release) release_and_raise(channel, failure.error);
  raise_error(failure.error);
}

void close_channels(std::initializer_list<int> numbers, ErrorSite where) {
  ServiceCall call(where);
  if (numbers.size() == 0) {
    close_all_channels();
    return;
  }
  for (int number : numbers) {
    FileChannel* channel = find_channel(number);
    if (channel == nullptr) continue;
    WriteFailure failure = close_one(*channel);
    if (failure.error != Error::None) raise_error(failure.error);
  }
}

// Every channel goes, even when one of them fails to write out its last text: the first
// failure is raised once all are closed, so the end sequence always ends with none open.
// The held folders go too, after the channels, whose temporary names are removed in them.
void close_all_channels() {
  discard_job_files(-1);
  Error first_failure = Error::None;
  for (int number = 1; number <= kHighestChannel; ++number) {
    FileChannel* channel = find_channel(number);
    if (channel == nullptr) continue;
    WriteFailure failure = close_one(*channel);
    if (find_channel(number) != nullptr) {  // a failure that would have kept it open
      if (channel->handle >= 0 && !channel->shares_handle) host_close(channel->handle);
      release(*channel);
    }
    if (first_failure == Error::None) first_failure = failure.error;
  }
  for (int folder = 1; folder <= kHighestFolder; ++folder) release_folder(folder);
  if (first_failure != Error::None) raise_error(first_failure);
}

bool channel_is_open(int number) {
  return find_channel(number) != nullptr;
}

std::optional<FileIdentity> channel_identity(int number) {
  const FileChannel* channel = find_channel(number);
  if (channel == nullptr) return std::nullopt;
  return channel->identity;
}

}  // namespace brondex
