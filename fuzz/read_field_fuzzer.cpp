// Fields read from a text file on an Input channel: the input's bytes become the file,
// opened on channel 3, and fields are read in turn as Text and Integer16 until one fails.
// An input that starts with two 0xFF bytes stands for the rest followed by 32,767 "x", so
// that overlong fields of every form occur too (one long run: such a file is slow to read,
// and a run of one byte keeps the fuzzer from breeding many of them).
// Invariants:
// - the only failures are Error::IllegalFunctionCall, Error::Overflow, Error::TypeMismatch and
// Error::InputPastEndOfFile;
// - the reading ends: every field that is read takes at least one byte of the file, so
//   there are never more fields than bytes;
// - a text holds no zero byte, is at most 32,766 characters long, and has only bytes that
//   occur in the file; a number lies in the 16-bit range;
// - a failed read leaves the channel open, and closing all channels closes it;
// - spaces put before the file's content change neither the values nor the failure, also
//   when they move the ends of the channel's 512-byte reads to any place in the content.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "services/channels/channels.h"
#include "services/errors.h"
#include "services/fields.h"

namespace {

using brondex::fuzz::require;

constexpr int kChannel = 3;
constexpr std::size_t kFieldLimit = 32766;
constexpr std::size_t kReadSize = 512;  // the bytes that one read of a text channel brings

const std::string& file_path() {
  static const std::string path = (brondex::fuzz::private_directory() / "FIELDS.TXT").string();
  return path;
}

std::string file_content(const uint8_t* data, std::size_t size) {
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFF) {
    std::string content(reinterpret_cast<const char*>(data + 2), size - 2);
    return content.append(kFieldLimit + 1, 'x');
  }
  return std::string(reinterpret_cast<const char*>(data), size);
}

void check_text(const std::string& text, const std::bitset<256>& file_bytes) {
  require(text.size() <= kFieldLimit);
  for (char c : text) {
    require(c != '\0');
    require(file_bytes[static_cast<unsigned char>(c)]);
  }
}

// The values read until a field failed, and the failure's number.
struct Reading {
  std::vector<brondex::FieldValue> values;
  int failure = 0;
  bool operator==(const Reading&) const = default;
};

Reading read_fields(const std::string& content) {
  std::bitset<256> file_bytes;
  for (char c : content) file_bytes.set(static_cast<unsigned char>(c));
  Reading reading;
  try {
    for (;;) {
      require(reading.values.size() <= content.size());
      const bool text = reading.values.size() % 2 == 0;
      const brondex::FieldValue value = brondex::read_field(
          kChannel, text ? brondex::FieldKind::Text : brondex::FieldKind::Integer16);
      if (text) {
        require(std::holds_alternative<std::string>(value));
        check_text(std::get<std::string>(value), file_bytes);
      } else {
        require(std::holds_alternative<int32_t>(value));
        const int32_t number = std::get<int32_t>(value);
        require(number >= -32768 && number <= 32767);
      }
      reading.values.push_back(value);
    }
  } catch (const brondex::RunTimeError& error) {
    reading.failure = error.number;
  } catch (...) {
    require(false);
  }
  return reading;
}

// The file with this content read on channel 3, which is closed afterwards.
Reading read_file(const std::string& content) {
  {
    std::ofstream file(file_path(), std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    require(file.good());
  }
  try {
    brondex::open_channel(file_path(), kChannel, brondex::OpenMode::Input);
  } catch (...) {
    require(false);  // the file exists and may be read
  }
  Reading reading = read_fields(content);
  const int failure = reading.failure;
  require(failure == 5 || failure == 6 || failure == 13 || failure == 62);
  require(brondex::channel_is_open(kChannel));
  brondex::close_all_channels();
  require(!brondex::channel_is_open(kChannel));
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string content = file_content(data, size);
  const Reading reading = read_file(content);
  // Spaces before the first field are skipped; so many that the middle of the content
  // falls on the end of a 512-byte read must not change a thing.
  const std::size_t shift = kReadSize - (content.size() / 2) % kReadSize;
  require(read_file(std::string(shift, ' ') + content) == reading);
  return 0;
}
