// Binary transfers at 1-based byte positions, the kernel copy between two Binary channels,
// lengths and cuts. Each transfer is one host call at its position: nothing is buffered,
// and a host character device is read and written where it stands.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/host_files.h"
#include "services/channel_table.h"

namespace brondex {
namespace {

constexpr int64_t kLongestKernelCopy = 16 << 20;  // bytes per kernel copy call
constexpr int64_t kCopyBlock = 1 << 20;           // bytes per read and write of a copy

// The checks every transfer makes first: the position, then the channel and its mode.
FileChannel& binary_channel(int number, int64_t position) {
  if (position < 1) raise_error(63);
  FileChannel& channel = open_channel_numbered(number);
  if (channel.mode != OpenMode::Binary) raise_error(54);
  return channel;
}

// The bookkeeping of the place: with positioned host calls the file is never sought, but
// a transfer that does not follow the previous one is the one that would move it.
void move_to(FileChannel& channel, int64_t place) {
  if (channel.character_device) return;  // a device is never positioned
  if (!channel.position_valid || channel.byte_position != place) {
    channel.byte_position = place;
    channel.position_valid = false;
  }
}

void moved_on(FileChannel& channel, int64_t bytes) {
  channel.byte_position += bytes;
  channel.position_valid = true;
}

// One read where the channel stands; the result is the bytes given, 0 at the end.
int64_t read_here(FileChannel& channel, uint8_t* dest, int64_t length) {
  HostResult result = channel.character_device
                          ? host_read(channel.handle, dest, length)
                          : host_read_at(channel.handle, channel.byte_position, dest, length);
  if (!result.ok()) raise_error(result.error);
  moved_on(channel, result.value);
  if (result.value < length) channel.data_left = false;
  return result.value;
}

void refuse_read_only(const FileChannel& channel) {
  if (channel.read_only) raise_error(75);
}

std::vector<uint8_t>& copy_buffer() {
  static std::vector<uint8_t> buffer(static_cast<std::size_t>(kCopyBlock));
  return buffer;
}

// The copy through memory: one read of at most a block, then its bytes written. The two
// places are set just before each transfer, so a copy within one channel works too.
int64_t copy_through_memory(FileChannel& from, int64_t from_place, FileChannel& to,
                            int64_t to_place, int64_t length) {
  std::vector<uint8_t>& buffer = copy_buffer();
  move_to(from, from_place);
  int64_t got = read_here(from, buffer.data(), std::min(length, kCopyBlock));
  if (got > 0) {
    move_to(to, to_place);
    write_channel_bytes(to, buffer.data(), got);
  }
  return got;
}

bool kernel_can_copy(const FileChannel& from, const FileChannel& to) {
  return !from.character_device && !to.character_device &&
         to.kernel_copy_refused_from != from.number;
}

// One kernel copy; -1 when the kernel cannot copy between these two files.
int64_t copy_in_kernel(FileChannel& from, int64_t from_place, FileChannel& to, int64_t to_place,
                       int64_t length) {
  bool unsupported = false;
  HostResult result =
      host_copy_range(from.handle, from_place, to.handle, to_place, length, unsupported);
  if (unsupported) return -1;
  if (!result.ok()) {
    if (result.error == 61) release_and_raise(to, 61);
    raise_error(result.error);
  }
  if (result.value == 0) {
    HostFileInfo info;
    // Some file systems copy nothing although the source has data there.
    if (host_file_info(from.handle, info).ok() && info.size > from_place) return -1;
    from.data_left = false;
    return 0;
  }
  move_to(from, from_place);
  moved_on(from, result.value);
  move_to(to, to_place);
  moved_on(to, result.value);
  return result.value;
}

}  // namespace

int64_t read_bytes_at(int number, int64_t position, uint8_t* dest, int64_t length,
                      const Caller& where) {
  ServiceCall call(where);
  FileChannel& channel = binary_channel(number, position);
  if (length <= 0) return 0;
  move_to(channel, position - 1);
  int64_t got = read_here(channel, dest, length);
  std::memset(dest + got, 0, static_cast<std::size_t>(length - got));
  return got;
}

void write_bytes_at(int number, int64_t position, const uint8_t* source, int64_t length,
                    const Caller& where) {
  ServiceCall call(where);
  FileChannel& channel = binary_channel(number, position);
  refuse_read_only(channel);
  if (length <= 0) return;
  move_to(channel, position - 1);
  write_channel_bytes(channel, source, length);
}

int64_t copy_bytes_at(int from, int64_t from_position, int to, int64_t to_position, int64_t length,
                      const Caller& where) {
  ServiceCall call(where);
  FileChannel& source = binary_channel(from, from_position);
  FileChannel& target = binary_channel(to, to_position);
  refuse_read_only(target);
  if (length <= 0) return 0;
  if (kernel_can_copy(source, target)) {
    int64_t moved = copy_in_kernel(source, from_position - 1, target, to_position - 1,
                                   std::min(length, kLongestKernelCopy));
    if (moved >= 0) return moved;
    target.kernel_copy_refused_from = source.number;
  }
  return copy_through_memory(source, from_position - 1, target, to_position - 1, length);
}

void truncate_channel(int number, int64_t length, const Caller& where) {
  ServiceCall call(where);
  if (length < 0) raise_error(5);
  FileChannel& channel = open_channel_numbered(number);
  if (channel.mode != OpenMode::Binary) raise_error(54);
  refuse_read_only(channel);
  if (channel.character_device) return;  // a device has no length to cut
  HostResult result = host_truncate(channel.handle, length);
  if (result.error == 61) release_and_raise(channel, 61);
  if (!result.ok()) raise_error(result.error);
}

int64_t channel_length(int number, const Caller& where) {
  ServiceCall call(where);
  FileChannel& channel = open_channel_numbered(number);
  if (channel.kind == ChannelKind::NamedDevice) return 1;
  if (channel.mode == OpenMode::Output) write_out_buffer(channel);
  if (channel.character_device) return channel.mode == OpenMode::Binary ? channel.bytes_written : 1;
  HostFileInfo info;
  HostResult result = host_file_info(channel.handle, info);
  if (!result.ok()) raise_error(result.error);
  return info.size;
}

}  // namespace brondex
