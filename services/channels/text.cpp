// Text statements on channels: printed output gathered in the channel's buffer and written
// out when it fills, and input handed out a byte at a time from 512-byte reads. The
// keyboard and the screen devices go through the console.
#include <algorithm>
#include <string>

#include "platform/host_files.h"
#include "services/channels/table.h"
#include "services/console/console.h"

namespace brondex {
namespace {

constexpr char kEndOfData = 0x1A;

// Text for a device loses its 0x1A bytes; a disk file takes them as they are.
std::string without_end_marks(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != kEndOfData) kept += c;
  }
  return kept;
}

void append_to_buffer(FileChannel& channel, std::string_view text) {
  while (!text.empty()) {
    std::size_t room = channel.buffer.size() - static_cast<std::size_t>(channel.fill);
    std::size_t part = std::min(room, text.size());
    std::copy_n(text.begin(), part, channel.buffer.begin() + channel.fill);
    channel.fill += static_cast<int>(part);
    text.remove_prefix(part);
    if (static_cast<std::size_t>(channel.fill) < channel.buffer.size()) return;
    write_out_buffer(channel);
    if (text.size() >= channel.buffer.size()) {
      write_channel_bytes(channel, reinterpret_cast<const uint8_t*>(text.data()),
                          static_cast<int64_t>(text.size()));
      return;
    }
  }
}

void write_to_channel(FileChannel& channel, std::string_view text) {
  if (is_named_device(channel)) {
    write_text(without_end_marks(text));
    return;
  }
  std::string kept = is_device(channel) ? without_end_marks(text) : std::string(text);
  if (channel.mode == OpenMode::Binary) {
    write_channel_bytes(channel, reinterpret_cast<const uint8_t*>(kept.data()),
                        static_cast<int64_t>(kept.size()));
    return;
  }
  append_to_buffer(channel, kept);
}

// The next key typed at the keyboard as a byte, or -1 once the keyboard is gone; extended
// keys carry no character. A script's keyboard is its standard input, to its end.
int next_typed_byte() {
  if (console().input_redirected) {
    const int byte = read_input_byte();
    return byte == kStandInByte ? '?' : byte;
  }
  for (;;) {
    if (!wait_for_key()) return -1;
    Key key = read_key();
    if (key.key_code == 0) return key.code;
  }
}

// Fills an empty buffer with one read; false at the end of the data.
bool refill(FileChannel& channel) {
  channel.place = 0;
  channel.fill = 0;
  if (channel.kind == ChannelKind::Keyboard) {
    const int byte = next_typed_byte();
    if (byte < 0) return false;
    channel.buffer[0] = static_cast<uint8_t>(byte);
    channel.fill = 1;
    return true;
  }
  HostResult result =
      host_read(channel.handle, channel.buffer.data(), static_cast<int64_t>(channel.buffer.size()));
  if (!result.ok()) raise_error(result.error);
  channel.fill = static_cast<int>(result.value);
  return channel.fill > 0;
}

}  // namespace

void select_output_channel(int number, ErrorSite where) {
  ServiceCall call(where);
  FileChannel& channel = open_channel_numbered(number);
  if (channel.mode == OpenMode::Input) raise_error(Error::BadFileMode);
  channel_state().output = &channel;
}

void channel_write_text(std::string_view text, ErrorSite where) {
  ServiceCall call(where);
  FileChannel* channel = channel_state().output;
  if (channel == nullptr) {
    write_text(text);
    return;
  }
  write_to_channel(*channel, text);
}

void channel_end_line(ErrorSite where) {
  ServiceCall call(where);
  FileChannel* channel = channel_state().output;
  if (channel == nullptr || is_named_device(*channel)) {
    end_line();
    return;
  }
  write_to_channel(*channel, "\r\n");
}

void end_output_statement(ErrorSite where) {
  ServiceCall call(where);
  FileChannel* channel = channel_state().output;
  channel_state().output = nullptr;
  if (channel != nullptr && channel->kind == ChannelKind::HostDevice &&
      channel->mode == OpenMode::Output) {
    write_out_buffer(*channel);
  }
}

void select_input_channel(int number, ErrorSite where) {
  ServiceCall call(where);
  FileChannel& channel = open_channel_numbered(number);
  if (channel.mode == OpenMode::Output) raise_error(Error::InputPastEndOfFile);
  if (channel.mode == OpenMode::Binary) raise_error(Error::BadFileMode);
  channel_state().input = &channel;
}

int channel_read_char() {
  FileChannel* channel = channel_state().input;
  if (channel == nullptr || !channel->data_left) return -1;
  if (channel->place >= channel->fill && !refill(*channel)) {
    channel->data_left = false;
    return -1;
  }
  uint8_t byte = channel->buffer[static_cast<std::size_t>(channel->place)];
  if (byte == kEndOfData && !is_device(*channel)) {
    channel->data_left = false;  // the end of a disk file's text
    return -1;
  }
  ++channel->place;
  return byte;
}

void channel_unread_char() {
  FileChannel* channel = channel_state().input;
  if (channel != nullptr && channel->place > 0) --channel->place;
}

void end_input_statement() {
  channel_state().input = nullptr;
}

}  // namespace brondex
