// The inside of the channels module: the open channels by number, the current input and
// output channel of a statement, the held folders, and the steps that the opening,
// transfer, text, name and folder parts of the module share. Only the files of
// services/channels/, the services' state (services/services_state.h) and the fuzz target
// that holds a folder's names to the whole-name rules (fuzz/held_name_fuzzer.cpp) include it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_host.h"
#include "platform/placing_ways.h"
#include "services/channels/channels.h"

namespace brondex {

// What a channel is open on: a disk file, a device that the host's own name leads to (a
// FIFO, a terminal, /dev/null), or one of the two named devices that can open.
enum class ChannelKind : uint8_t { DiskFile, HostDevice, Keyboard, Screen };

// The named devices, in the order of the device table.
enum class NamedDevice : uint8_t { None, Keyboard, Screen, Printer, Serial, Pipe };

// How a file completed in place is watched (watch_completion): not at all, by a write lease,
// or with every write appended and its landing place checked.
enum class ChannelWatch : uint8_t { None, Lease, Appending };

inline constexpr int kTextBufferSize = 512;
inline constexpr int kHighestChannel = 255;
inline constexpr int kHighestFolder = 4;

struct FileChannel {
  int number = 0;
  OpenMode mode = OpenMode::Input;
  ChannelKind kind = ChannelKind::DiskFile;
  int handle = -1;  // -1 for a named device
  bool truncation_pending = false;
  bool data_left = true;        // an Input channel's, cleared at the end of its data
  bool read_only = false;       // a Binary channel that the host let open for reading only
  std::vector<uint8_t> buffer;  // the text buffer (Input and Output), 512 bytes or 1
  int fill = 0;                 // bytes in the buffer
  int place = 0;                // the read place (Input)
  // Binary: the 0-based place that follows the last transfer, where text output goes on; a
  // device is never positioned, so for it this counts the bytes written (its length).
  int64_t byte_position = 0;
  std::string full_name;                 // the normalised name, to find a second opening
  std::optional<FileIdentity> identity;  // none for a named device or a file just made
  int kernel_copy_refused_from = 0;      // a source channel the kernel could not copy from
  bool shares_handle = false;            // on another channel's open file (share_channel)
  int64_t data_from = 0;                 // a run of the file known to hold no hole: 0-based
  int64_t data_until = 0;                // [data_from, data_until), empty when unknown
  // A file made where no name reaches it (open_unnamed_file): the held folder and the name
  // it is to be given, and the hidden name it has meanwhile where it cannot be unnamed.
  int made_in_folder = 0;   // 0: not such a file, or named already
  int named_in_folder = 0;  // where such a file has been given its name
  std::string made_name;
  std::string temporary;
  int temporary_leftover = -1;  // its slot in the platform's table of files every end removes
  Placeholder placeholder;      // what holds its name meanwhile, on the OverPlaceholder way
  // A file completed in place: how it is watched, and the held folder's handle and the name
  // there that must still lead to it once it is complete.
  ChannelWatch watch = ChannelWatch::None;
  int watched_folder = -1;
  std::string watched_name;
};

// Whether the channel is open on a device of any kind: never positioned, and its text
// keeps no 0x1A.
inline bool is_device(const FileChannel& channel) {
  return channel.kind != ChannelKind::DiskFile;
}
inline bool is_named_device(const FileChannel& channel) {
  return channel.kind == ChannelKind::Keyboard || channel.kind == ChannelKind::Screen;
}

// One component of a full name: its upper-case form, its spelling as typed (the host's
// own for a component of the start directory), and the separator in front of it.
struct NameComponent {
  std::string full;
  std::string typed;
  char separator = '\\';
  bool from_host = false;  // taken from the working directory, not from the typed name
  std::string long_typed;  // as typed, when the 8 + 3 cut changed it (else empty)
};

// A name after the name rules: drive C:, its components, and whether it names a
// directory (it ends in a separator, "." or "..").
struct NameParts {
  std::vector<NameComponent> components;
  bool names_directory = false;
  char trailing_separator = 0;
};

// A folder held for a job: the names of its files start with prefix (the typed text up to
// their last component, "sub/" or "C:" or nothing), and the host has it at host_path,
// open as handle.
struct HeldFolder {
  NameParts parts;  // the folder's own components
  // The start of its files' full names ("C:" and the folder's components, no separator
  // after them), and the part of that which the limit of a full name's length counts.
  std::string full_prefix;
  std::size_t counted_prefix = 0;
  std::string prefix;
  std::string host_path;
  int handle = -1;
  HostFileInfo info;              // the folder's own look-up when it was held
  bool other_case_asked = false;  // the first case-blind look-up asks for the kernel's reports
  PlacingWay way;                 // how its new files take their names, once asked
};

// A job's new file written under a temporary name of its folder, by the channel number it
// was opened on, until it takes its name (or is removed: the job ends without it).
struct PendingFile {
  int folder_handle = -1;
  std::string temporary;  // the host's spelling of both names, in the folder
  std::string final;
  // over an older file of the name in one rename, so the name never goes away, not even
  // for a moment; else only where nothing stands
  bool replace = false;
  int leftover = -1;  // its slot in the platform's table of files to remove at the end
  FreeNaming naming = FreeNaming::Rename;  // how it takes a free name
  Placeholder placeholder;                 // on the OverPlaceholder way
};

// The lock of the set of pieces the job writes, held until the job ends.
struct JobLock {
  int folder_handle = -1;
  std::string name;
  int handle = -1;
  int leftover = -1;
};

struct ChannelState {
  std::array<std::unique_ptr<FileChannel>, kHighestChannel + 1> table;
  // No channel above this number has been opened since the start: a search of the open
  // channels stops there.
  int highest_opened = 0;
  FileChannel* output = nullptr;  // the current output channel, none = the console
  FileChannel* input = nullptr;   // the current input channel
  std::array<std::unique_ptr<HeldFolder>, kHighestFolder + 1> folders;
  std::array<std::unique_ptr<PendingFile>, kHighestChannel + 1> pending;
  std::unique_ptr<JobLock> lock;
};
// The channels' part of the services' state (services/services_state.h).
ChannelState& channel_state();

// Puts a new channel into the table under its number.
void install_channel(std::unique_ptr<FileChannel> channel);
// The open channel under number, or nullptr (numbers outside 1..255 included).
FileChannel* find_channel(int number);
// The open channel under number, else Error::BadFileNameOrNumber.
FileChannel& open_channel_numbered(int number);

// Writes the text buffer out (carrying out a pending truncation first); a short write or
// a full disk closes the channel and raises.
void write_out_buffer(FileChannel& channel);
// Writes bytes straight to the channel's file: sequentially for a text channel, at the
// byte position for a Binary one.
void write_channel_bytes(FileChannel& channel, const uint8_t* bytes, int64_t length);
// Releases a channel after a failed write and raises number (Error::DiskFull or
// Error::DeviceIoError for a short write).
[[noreturn]] void release_and_raise(FileChannel& channel, Error error);

// The device a name stands for (KYBD:, SCRN:, ... PIPE:), or None.
NamedDevice named_device_of(std::string_view name);
// The device table's answer to opening a device in mode: 0 (it opens) or the refusal.
Error device_refusal(NamedDevice device, OpenMode mode);

// The two separators between a name's components, "\" and "/".
bool is_separator(char c);
// 0 and the parts, or the error number of the name's refusal (Error::BadFileNameOrNumber,
// Error::BadFileName, Error::DeviceUnavailable).
Error normalise_name(std::string_view name, NameParts& parts);
// A name of a held folder's file after the name rules: its full name, and unless it
// stands for a folder (its last component is ".", ".." or nothing) the upper-case form
// and the host's spelling of its last component as typed.
struct HeldFileName {
  std::string full;
  std::string last_full;
  std::string spelling;
  bool names_directory = false;
};
// 0 and the name, or the refusal, for the last component of a name (no separator in it)
// typed after `separator` in a held folder: the folder's own parts stand for the rest of
// the name, and only a last component that is nothing, "." or ".." looks at them.
Error normalise_in_folder(const HeldFolder& folder, char separator, std::string_view last,
                          HeldFileName& name);
// What a held folder keeps of its own parts for the names of its files (full_prefix,
// counted_prefix).
void note_folder_prefix(HeldFolder& folder);
std::string full_name_of(const NameParts& parts);
std::string typed_name_of(const NameParts& parts);
// The host's spelling of a component (code page 437 bytes become their UTF-8 glyph).
std::string host_spelling(const NameComponent& component);

// A file's identity in the host's answer about it.
inline FileIdentity identity_of(const HostFileInfo& info) {
  return {info.device, info.inode};
}

// A name found on the host: the path to open (case variants looked up, the spelling as
// typed for a file still to be made) and, when the file is there, its identity.
struct HostName {
  std::string path;
  std::optional<FileIdentity> identity;  // none when nothing is there
};
// 0 and the host name, or Error::PathNotFound when a directory on the way is missing.
Error locate_name(const NameParts& parts, HostName& host);

// A disk file or host device open as handle becomes channel `number` (has_identity: the
// file had a name before the opening, so another name may lead to it).
void install_opened_file(int handle, const HostFileInfo& info, int number, OpenMode mode,
                         const std::string& full, bool read_only, bool has_identity);

// The one place where a job's temporary name is noted when made and forgotten when it is
// gone (renamed into place or removed), so that every end can remove what is left.
void record_temporary_name(FileChannel& channel, int folder, const std::string& name, int leftover);
void forget_temporary_name(FileChannel& channel);
// Removes what a channel's temporary name is left of (none: nothing), then forgets it.
void remove_temporary_name(FileChannel& channel);

// Error::PermissionDenied, the lease given up first, when another process has opened or
// truncated the file the channel watches by a lease: the job writes nothing more to it.
void refuse_broken_watch(const FileChannel& channel);
// A watched channel's file is closed: its lease is gone with it.
void forget_watch(FileChannel& channel);

// The held folder under number, else Error::BadFileNameOrNumber.
HeldFolder& held_folder(int folder);
// file_name as a name of the held folder's file (its last component only after the
// folder's own text); the name rules' refusals are raised.
HeldFileName held_file_name(const HeldFolder& folder, std::string_view file_name);
// Removes the temporary file of channel number's new file, if it has one.
void discard_pending_file(int number);
// Removes the temporary files of the job's new files and gives up the lock of its pieces,
// of the folder open as folder_handle, or of every folder for -1: an end of the job.
void discard_job_files(int folder_handle);

// The folder's way of placing new files, asked of its file system the first time a job
// needs it (before the first byte of a new file); unnamed: whether unnamed files are asked
// too (only the joined file is made so).
const PlacingWay& placing_way(HeldFolder& folder, bool unnamed);

// The host's spelling of a held folder's file whose name is leaf as typed, as its look-up
// found it: in another case, the spelling of the listing it was found in.
std::string found_spelling(const HeldFolder& folder, const std::string& leaf, FoundAs found);

// What a host look-up or the host's answer for an open file shows, as a FileLook.
FileLook look_of(const HostFileInfo& info, FoundAs found);

}  // namespace brondex
