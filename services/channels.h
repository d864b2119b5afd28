// Numbered file channels (1..255) in Input, Output and Binary mode over the host file
// system: the DOS name rules and their normalised full names, the named devices, byte
// transfers at 1-based positions, lengths, text output through a 512-byte buffer with
// pending truncation, and text input read a character at a time. Every failure is
// raise_error with its number; nothing returns an error code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "services/errors.h"

namespace brondex {

enum class OpenMode : uint8_t { Input = 1, Output = 2, Binary = 32 };

inline constexpr int kDefaultRecordLength = -1;

// A typed name made into a full DOS name (upper case, "\" between components, 8 + 3),
// and the same name with the spelling as typed, which the host lookup tries first.
struct NormalisedName {
  std::string full;   // e.g. C:\WORK\FILE.ZIP
  std::string typed;  // e.g. C:\work\file.zip (same components, case as typed)
};
NormalisedName normalise_file_name(std::string_view name, const Caller& where = Caller::current());

void open_channel(std::string_view name, int number, int record_length, OpenMode mode,
                  const Caller& where = Caller::current());
// Closes each listed channel that is open; an empty list closes all.
void close_channels(std::initializer_list<int> numbers, const Caller& where = Caller::current());
void close_all_channels();

// Binary transfers of length bytes at a 1-based position, one OS call each. A read past
// the end fills the rest of dest with zero bytes; the result is the bytes the file gave.
int64_t read_bytes_at(int number, int64_t position, uint8_t* dest, int64_t length,
                      const Caller& where = Caller::current());
void write_bytes_at(int number, int64_t position, const uint8_t* source, int64_t length,
                    const Caller& where = Caller::current());
// Copies up to length bytes from channel `from` at from_position to channel `to` at
// to_position, in the kernel where the host can; returns the bytes moved (0 only at the
// source's end). Failures are those of the read or the write.
int64_t copy_bytes_at(int from, int64_t from_position, int to, int64_t to_position, int64_t length,
                      const Caller& where = Caller::current());
// Copies exactly length bytes from channel `from` at from_position to channel `to` at
// to_position, the fastest way the two files allow. Where the source ends early, zero
// bytes stand in for the bytes it did not give; holes in the source stay holes in the
// target (an older target's bytes there become zero bytes).
void copy_run_at(int from, int64_t from_position, int to, int64_t to_position, int64_t length,
                 const Caller& where = Caller::current());
// How many leading bytes of the two runs of length bytes are equal (bytes past a channel's
// end count as zero bytes); where both runs have a hole nothing is read.
int64_t equal_run_at(int a, int64_t a_position, int b, int64_t b_position, int64_t length,
                     const Caller& where = Caller::current());
// Cuts the channel's file to length bytes (a file written from its start ends at its
// last byte written).
void truncate_channel(int number, int64_t length, const Caller& where = Caller::current());
int64_t channel_length(int number, const Caller& where = Caller::current());

// Whether the channel is open (a failed transfer closes its channel first).
bool channel_is_open(int number);
// Whether two names open one file (equal full names, or the same device and inode).
bool same_file(std::string_view a, std::string_view b);
// Whether a name names an existing file (through the same name rules and lookup).
bool file_exists(std::string_view name);
// The host's identity (device and inode) of the existing file a name opens, so that links
// of one file can be told; none for a missing file, a device name or a refused name.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(std::string_view name);
// Whether a name is a symbolic link to nothing: writing it would make a file under another
// name, one that no check of the name itself can see.
bool names_broken_link(std::string_view name);

void select_output_channel(int number, const Caller& where = Caller::current());
void channel_write_text(std::string_view text);
void channel_end_line();
void end_output_statement();

void select_input_channel(int number, const Caller& where = Caller::current());
int channel_read_char();  // the next byte, or -1 at the end of data
void channel_unread_char();
void end_input_statement();

}  // namespace brondex
