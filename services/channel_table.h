// The inside of the channels module: the open channels by number, the current input and
// output channel of a statement, and the steps that the opening, transfer, text and name
// parts of the module share. Only services/channel*.cpp include it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/channels.h"

namespace brondex {

enum class ChannelKind : uint8_t { DiskFile, CharacterDevice, NamedDevice };

// The named devices, in the order of the device table.
enum class NamedDevice : uint8_t { None, Keyboard, Screen, Printer, Serial, Pipe };

inline constexpr int kTextBufferSize = 512;
inline constexpr int kHighestChannel = 255;

struct FileChannel {
  int number = 0;
  OpenMode mode = OpenMode::Input;
  ChannelKind kind = ChannelKind::DiskFile;
  NamedDevice device = NamedDevice::None;
  int handle = -1;
  bool character_device = false;
  bool truncation_pending = false;
  bool position_valid = false;
  bool data_left = true;
  bool read_only = false;  // a Binary channel that the host let open for reading only
  int buffer_size = 1;
  std::vector<uint8_t> buffer;  // the text buffer (Input and Output)
  int fill = 0;                 // bytes in the buffer
  int place = 0;                // the read place (Input)
  int64_t byte_position = 0;    // 0-based place of the next Binary transfer
  int64_t bytes_written = 0;    // a character device's Binary length
  std::string full_name;
  bool has_identity = false;  // the host's device and inode of the open file
  uint64_t host_device = 0;
  uint64_t host_inode = 0;
  int kernel_copy_refused_from = 0;  // a source channel the kernel could not copy from
};

struct ChannelState {
  std::array<std::unique_ptr<FileChannel>, kHighestChannel + 1> table;
  FileChannel* output = nullptr;  // the current output channel, none = the console
  FileChannel* input = nullptr;   // the current input channel
};
ChannelState& channel_state();

// The open channel under number, or nullptr (numbers outside 1..255 included).
FileChannel* find_channel(int number);
// The open channel under number, else 52.
FileChannel& open_channel_numbered(int number);

// Writes the text buffer out (carrying out a pending truncation first); a short write or
// a full disk closes the channel and raises.
void write_out_buffer(FileChannel& channel);
// Writes bytes straight to the channel's file: sequentially for a text channel, at the
// byte position for a Binary one.
void write_channel_bytes(FileChannel& channel, const uint8_t* bytes, int64_t length);
// Releases a channel after a failed write and raises number (61 or 57 for a short write).
[[noreturn]] void release_and_raise(FileChannel& channel, int number);

// The device a name stands for (KYBD:, SCRN:, ... PIPE:), or None.
NamedDevice named_device_of(std::string_view name);

// A typed name resolved on the host: the full name, the host path found for it (case
// variants looked up), and whether the file is there.
struct ResolvedName {
  std::string full;
  std::string host_path;
  bool exists = false;
  bool names_directory = false;  // the name ended in a separator
};
// 0 and the resolved name, or the error number of the name's refusal (52, 64, 68, 76).
int resolve_file_name(std::string_view name, ResolvedName& resolved);

}  // namespace brondex
