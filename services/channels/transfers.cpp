// Binary transfers at 1-based byte positions, the copy between two Binary channels (the
// one place that decides how a run of bytes is moved), holes, lengths and cuts. Each
// transfer is one host call at its position: nothing is buffered, and a host character
// device is read and written where it stands.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/host_files.h"
#include "services/channels/table.h"

namespace brondex {
namespace {

constexpr int64_t kLongestKernelCopy = 16 << 20;  // bytes per kernel copy call
constexpr int64_t kCopyBlock = 1 << 20;           // bytes per read and write of a copy
constexpr int64_t kPage = 4096;
constexpr int64_t kNoData = INT64_MAX;

// The checks every transfer makes first: the position, then the channel and its mode.
FileChannel& binary_channel(int number, int64_t position) {
  if (position < 1) raise_error(Error::BadRecordNumber);
  FileChannel& channel = open_channel_numbered(number);
  if (channel.mode != OpenMode::Binary) raise_error(Error::BadFileMode);
  return channel;
}

// One read at place, where a device reads where it stands; the bytes given, 0 at the end.
// Positioned host calls never seek: the byte position only tells where text goes on.
int64_t read_at(FileChannel& channel, int64_t place, uint8_t* dest, int64_t length) {
  HostResult result = is_device(channel) ? host_read(channel.handle, dest, length)
                                         : host_read_at(channel.handle, place, dest, length);
  if (!result.ok()) raise_error(result.error);
  if (!is_device(channel)) channel.byte_position = place + result.value;
  return result.value;
}

void write_at(FileChannel& channel, int64_t place, const uint8_t* bytes, int64_t length) {
  if (!is_device(channel)) channel.byte_position = place;
  write_channel_bytes(channel, bytes, length);
}

void refuse_read_only(const FileChannel& channel) {
  if (channel.read_only) raise_error(Error::PathFileAccessError);
}

// One buffer per thread: a job's copy threads each copy through their own.
std::vector<uint8_t>& copy_buffer() {
  thread_local std::vector<uint8_t> buffer(static_cast<std::size_t>(kCopyBlock));
  return buffer;
}

// The copy through memory: one read of at most a block, then its bytes written. The two
// places are set just before each transfer, so a copy within one channel works too.
int64_t copy_through_memory(FileChannel& from, int64_t from_place, FileChannel& to,
                            int64_t to_place, int64_t length) {
  std::vector<uint8_t>& buffer = copy_buffer();
  int64_t got = read_at(from, from_place, buffer.data(), std::min(length, kCopyBlock));
  if (got > 0) write_at(to, to_place, buffer.data(), got);
  return got;
}

// A file appended to is written through memory, where each write's landing is checked.
bool kernel_can_copy(const FileChannel& from, const FileChannel& to) {
  return !is_device(from) && !is_device(to) && to.kernel_copy_refused_from != from.number &&
         to.watch != ChannelWatch::Appending;
}

// One kernel copy; -1 when the kernel cannot copy between these two files.
int64_t copy_in_kernel(FileChannel& from, int64_t from_place, FileChannel& to, int64_t to_place,
                       int64_t length) {
  refuse_broken_watch(to);
  bool unsupported = false;
  HostResult result =
      host_copy_range(from.handle, from_place, to.handle, to_place, length, unsupported);
  if (unsupported) return -1;
  if (!result.ok()) {
    if (result.error == Error::DiskFull) release_and_raise(to, Error::DiskFull);
    raise_error(result.error);
  }
  if (result.value == 0) {
    HostFileInfo info;
    // Some file systems copy nothing although the source has data there.
    if (host_file_info(from.handle, info).ok() && info.size > from_place) return -1;
    return 0;
  }
  from.byte_position = from_place + result.value;
  to.byte_position = to_place + result.value;
  return result.value;
}

// How a run is moved, chosen per pair of files by what measured fastest (bench/README): on a
// disk, the kernel's copy where both runs stand at the same place in a page (where a file
// system that shares storage can share it), and the copy through the 1 MiB buffer elsewhere
// (a join's piece written at an odd place, a split's piece cut from the middle of a page),
// both in the time until the data is written back and in processor time. Between two files
// in memory the buffer wins at any place, at the same place in a page too.
bool kernel_copy_wins(const FileChannel& from, int64_t from_place, const FileChannel& to,
                      int64_t to_place) {
  if (!kernel_can_copy(from, to)) return false;
  if ((from_place - to_place) % kPage != 0) return false;
  return !host_file_in_memory(from.handle) || !host_file_in_memory(to.handle);
}

// The bytes of one kernel copy at from_place. Where both runs stand at the same place in a
// block but start inside one, the first copy ends at the block's end, so that every later
// one starts on a block boundary of both files: only such copies can a file system that
// shares storage (btrfs, XFS) make by sharing the blocks instead of copying them.
int64_t kernel_step(int64_t block, int64_t from_place, int64_t to_place, int64_t length) {
  int64_t step = std::min(length, kLongestKernelCopy);
  int64_t into_block = from_place % block;
  if (into_block != 0 && (from_place - to_place) % block == 0) {
    step = std::min(step, block - into_block);
  }
  return step;
}

void write_zero_bytes(FileChannel& to, int64_t to_place, int64_t length) {
  std::vector<uint8_t>& buffer = copy_buffer();
  std::fill_n(buffer.begin(), std::min(length, kCopyBlock), uint8_t{0});
  while (length > 0) {
    int64_t step = std::min(length, kCopyBlock);
    write_at(to, to_place, buffer.data(), step);
    to_place += step;
    length -= step;
  }
}

// What a copy does where its source ends before the run: zero bytes stand in for the rest,
// or (Whole) Error::InputPastEndOfFile, with nothing written in place of the missing bytes.
enum class SourceEnd : uint8_t { ZeroFilled, Whole };

// Every byte of the run is written: zero bytes where the source ends early.
void copy_every_byte(FileChannel& from, int64_t from_place, FileChannel& to, int64_t to_place,
                     int64_t length, SourceEnd at_end) {
  bool in_kernel = kernel_copy_wins(from, from_place, to, to_place);
  // A block is taken to be a page unless both runs stand at the same place in a page but
  // not at its start: the file system is asked only then, so that the runs of pieces whose
  // size is a multiple of a page, and runs at unlike places, cost no call for it.
  bool inside_a_page = from_place % kPage != 0 && (from_place - to_place) % kPage == 0;
  int64_t block = in_kernel && inside_a_page ? host_block_size(from.handle) : kPage;
  while (length > 0) {
    int64_t moved = -1;
    if (in_kernel) {
      moved = copy_in_kernel(from, from_place, to, to_place,
                             kernel_step(block, from_place, to_place, length));
      if (moved < 0) {
        to.kernel_copy_refused_from = from.number;
        in_kernel = false;
        continue;
      }
    } else {
      moved = copy_through_memory(from, from_place, to, to_place, length);
    }
    if (moved == 0) {
      if (at_end == SourceEnd::Whole) raise_error(Error::InputPastEndOfFile);
      write_zero_bytes(to, to_place, length);
      return;
    }
    from_place += moved;
    to_place += moved;
    length -= moved;
  }
}

void forget_extents(FileChannel& channel) {
  channel.data_from = 0;
  channel.data_until = 0;
}

// Where the run of data at place ends (place itself in a hole or past the end). One host
// call finds the run, and every later question inside it is answered without one.
int64_t data_end(FileChannel& channel, int64_t place) {
  if (is_device(channel)) return INT64_MAX;
  if (place >= channel.data_from && place < channel.data_until) return channel.data_until;
  int64_t hole = host_next_hole(channel.handle, place);
  channel.data_from = place;
  channel.data_until = hole;
  return hole;
}

int64_t data_start(FileChannel& channel, int64_t place) {
  if (is_device(channel)) return place;
  if (place >= channel.data_from && place < channel.data_until) return place;
  int64_t data = host_next_data(channel.handle, place);
  return data == kNoExtent ? kNoData : data;
}

void cut_or_grow(FileChannel& channel, int64_t length) {
  refuse_broken_watch(channel);
  HostResult result = host_truncate(channel.handle, length);
  if (result.error == Error::DiskFull) release_and_raise(channel, Error::DiskFull);
  if (!result.ok()) raise_error(result.error);
  forget_extents(channel);
}

// The target's bytes under a hole of the source become zero bytes, as a hole where the
// file system can give the storage back; past the target's end its growth gives them.
void zero_under_hole(FileChannel& to, int64_t to_place, int64_t length, int64_t target_size) {
  int64_t existing = std::min(to_place + length, target_size) - to_place;
  if (existing <= 0) return;
  if (!host_punch_hole(to.handle, to_place, existing)) write_zero_bytes(to, to_place, existing);
  forget_extents(to);
}

int64_t size_of(const FileChannel& channel) {
  HostFileInfo info;
  HostResult result = host_file_info(channel.handle, info);
  if (!result.ok()) raise_error(result.error);
  return info.size;
}

// The runs of data are copied and the holes between them are left unwritten, as
// `cp --sparse=auto` does; the target ends no earlier than the run.
void copy_keeping_holes(FileChannel& from, int64_t from_place, FileChannel& to, int64_t to_place,
                        int64_t length, SourceEnd at_end) {
  int64_t target_size = size_of(to);
  int64_t end = from_place + length;
  int64_t place = from_place;
  while (place < end) {
    int64_t next = data_start(from, place);
    // No data from here on: a hole to the end of the run, or a source that ends early.
    if (next == kNoData && at_end == SourceEnd::Whole && size_of(from) < end) {
      raise_error(Error::InputPastEndOfFile);
    }
    int64_t data = std::min(next, end);
    if (data > place) {
      zero_under_hole(to, to_place + (place - from_place), data - place, target_size);
    }
    if (data >= end) break;
    int64_t stop = std::min(data_end(from, data), end);
    if (stop <= data) stop = end;  // a file system that contradicts itself: copy the rest
    copy_every_byte(from, data, to, to_place + (data - from_place), stop - data, at_end);
    target_size = std::max(target_size, to_place + (stop - from_place));
    place = stop;
  }
  if (target_size < to_place + length) cut_or_grow(to, to_place + length);
}

// How many bytes from a_position and b_position (1-based) stand in a hole of both files,
// equal zero bytes that need not be read; at most length.
int64_t common_hole(int a, int64_t a_position, int b, int64_t b_position, int64_t length) {
  FileChannel& a_channel = binary_channel(a, a_position);
  FileChannel& b_channel = binary_channel(b, b_position);
  int64_t a_place = a_position - 1;
  int64_t b_place = b_position - 1;
  if (data_end(a_channel, a_place) > a_place || data_end(b_channel, b_place) > b_place) return 0;
  int64_t a_data = data_start(a_channel, a_place);
  int64_t b_data = data_start(b_channel, b_place);
  int64_t a_hole = a_data == kNoData ? length : a_data - a_place;
  int64_t b_hole = b_data == kNoData ? length : b_data - b_place;
  return std::min({a_hole, b_hole, length});
}

}  // namespace

int64_t read_bytes_at(int number, int64_t position, uint8_t* dest, int64_t length,
                      ErrorSite where) {
  ServiceCall call(where);
  FileChannel& channel = binary_channel(number, position);
  if (length <= 0) return 0;
  int64_t got = read_at(channel, position - 1, dest, length);
  std::memset(dest + got, 0, static_cast<std::size_t>(length - got));
  return got;
}

void write_bytes_at(int number, int64_t position, const uint8_t* source, int64_t length,
                    ErrorSite where) {
  ServiceCall call(where);
  FileChannel& channel = binary_channel(number, position);
  refuse_read_only(channel);
  if (length <= 0) return;
  write_at(channel, position - 1, source, length);
}

namespace {

// The copy of copy_run_at and copy_whole_run_at.
void copy_run(int from, int64_t from_position, int to, int64_t to_position, int64_t length,
              SourceEnd at_end) {
  if (length <= 0) return;  // nothing to move asks nothing of either channel
  FileChannel& source = binary_channel(from, from_position);
  FileChannel& target = binary_channel(to, to_position);
  refuse_read_only(target);
  int64_t from_place = from_position - 1;
  int64_t to_place = to_position - 1;
  // A source without holes costs one host call per run here, none per block. A file
  // appended to gets every byte, zero bytes for holes too.
  bool holes = !is_device(target) && target.watch != ChannelWatch::Appending &&
               data_end(source, from_place) - from_place < length;
  if (holes) {
    copy_keeping_holes(source, from_place, target, to_place, length, at_end);
  } else {
    copy_every_byte(source, from_place, target, to_place, length, at_end);
  }
}

}  // namespace

void copy_run_at(int from, int64_t from_position, int to, int64_t to_position, int64_t length,
                 ErrorSite where) {
  ServiceCall call(where);
  copy_run(from, from_position, to, to_position, length, SourceEnd::ZeroFilled);
}

void copy_whole_run_at(int from, int64_t from_position, int to, int64_t to_position, int64_t length,
                       ErrorSite where) {
  ServiceCall call(where);
  copy_run(from, from_position, to, to_position, length, SourceEnd::Whole);
}

int64_t equal_run_at(int a, int64_t a_position, int b, int64_t b_position, int64_t length,
                     ErrorSite where) {
  ServiceCall call(where);
  // The copy buffer's two halves: comparing never runs during a copy.
  std::vector<uint8_t>& buffer = copy_buffer();
  const int64_t half = kCopyBlock / 2;
  uint8_t* a_bytes = buffer.data();
  uint8_t* b_bytes = buffer.data() + half;
  int64_t equal = 0;
  while (equal < length) {
    // A watched file that another process wants is let go between the steps of a long
    // comparison too, not only at the next write.
    refuse_broken_watch(open_channel_numbered(a));
    refuse_broken_watch(open_channel_numbered(b));
    int64_t skip = common_hole(a, a_position + equal, b, b_position + equal, length - equal);
    if (skip > 0) {
      equal += skip;
      continue;
    }
    int64_t step = std::min(length - equal, half);
    read_bytes_at(a, a_position + equal, a_bytes, step);
    read_bytes_at(b, b_position + equal, b_bytes, step);
    auto differs = std::mismatch(a_bytes, a_bytes + step, b_bytes).first;
    equal += differs - a_bytes;
    if (differs != a_bytes + step) break;
  }
  return equal;
}

bool channel_run_is_data(int number, int64_t length, ErrorSite where) {
  ServiceCall call(where);
  FileChannel& channel = binary_channel(number, 1);
  if (is_device(channel)) return false;
  return data_end(channel, 0) >= length;
}

void truncate_channel(int number, int64_t length, ErrorSite where) {
  ServiceCall call(where);
  if (length < 0) raise_error(Error::IllegalFunctionCall);
  FileChannel& channel = open_channel_numbered(number);
  if (channel.mode != OpenMode::Binary) raise_error(Error::BadFileMode);
  refuse_read_only(channel);
  if (is_device(channel)) return;  // a device has no length to cut
  cut_or_grow(channel, length);
}

int64_t channel_length(int number, ErrorSite where) {
  ServiceCall call(where);
  FileChannel& channel = open_channel_numbered(number);
  if (is_named_device(channel)) return 1;
  if (channel.mode == OpenMode::Output) write_out_buffer(channel);
  if (is_device(channel)) return channel.mode == OpenMode::Binary ? channel.byte_position : 1;
  HostFileInfo info;
  HostResult result = host_file_info(channel.handle, info);
  if (!result.ok()) raise_error(result.error);
  return info.size;
}

}  // namespace brondex
