// Numbered file channels (1..255) in Input, Output and Binary mode over the host file
// system: the DOS name rules and their normalised full names, the named devices, byte
// transfers at 1-based positions, lengths, text output through a 512-byte buffer with
// pending truncation, and text input read a character at a time; and the folders a job
// holds open to find its many files by their last component alone. Every failure is
// raise_error with its number; nothing returns an error code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "services/errors.h"
#include "services/fields.h"

namespace brondex {

enum class OpenMode : uint8_t { Input = 1, Output = 2, Binary = 32 };

// A typed name made into a full DOS name (upper case, "\" between components, 8 + 3),
// and the same name with the spelling as typed, which the host lookup tries first.
struct NormalisedName {
  std::string full;   // e.g. C:\WORK\FILE.ZIP
  std::string typed;  // e.g. C:\work\file.zip (same components, case as typed)
};
NormalisedName normalise_file_name(std::string_view name, ErrorSite where = {});
// The parts of a name as typed: its last component (after the last "\" or "/", or after
// its drive), and the text in front of it ("sub/", "C:", or nothing).
std::string_view last_component(std::string_view name);
std::string_view folder_prefix(std::string_view name);
// Whether a name's last component survives the name rules unchanged but for upper case
// (the 8 + 3 cut would change it otherwise); a name the rules refuse raises its error.
bool name_kept_whole(std::string_view name, ErrorSite where = {});

// Opens channel `number` on name in mode, with the checks of an opening in their order.
void open_channel(std::string_view name, int number, OpenMode mode, ErrorSite where = {});
// Refuses (Error::PathFileAccessError, the channel closed first) a channel opened on a host
// character device or socket: a terminal, /dev/zero or /dev/urandom gives bytes for ever or waits
// for them, and no key is read while a job runs. A FIFO ends when its writer does, and /dev/null
// holds nothing: both are kept.
void refuse_endless_input(int number, ErrorSite where = {});
// Closes each listed channel that is open; an empty list closes all.
void close_channels(std::initializer_list<int> numbers, ErrorSite where = {});
void close_all_channels();

// Binary transfers of length bytes at a 1-based position, one OS call each. A read past
// the end fills the rest of dest with zero bytes; the result is the bytes the file gave.
int64_t read_bytes_at(int number, int64_t position, uint8_t* dest, int64_t length,
                      ErrorSite where = {});
void write_bytes_at(int number, int64_t position, const uint8_t* source, int64_t length,
                    ErrorSite where = {});
// Copies exactly length bytes from channel `from` at from_position to channel `to` at
// to_position, the fastest way the two files allow. Where the source ends early, zero
// bytes stand in for the bytes it did not give; holes in the source stay holes in the
// target (an older target's bytes there become zero bytes).
void copy_run_at(int from, int64_t from_position, int to, int64_t to_position, int64_t length,
                 ErrorSite where = {});
// The same, but a source that ends before the run's last byte is Error::InputPastEndOfFile, and no
// byte is written in place of what it did not give.
void copy_whole_run_at(int from, int64_t from_position, int to, int64_t to_position, int64_t length,
                       ErrorSite where = {});
// How many leading bytes of the two runs of length bytes are equal (bytes past a channel's
// end count as zero bytes); where both runs have a hole nothing is read.
int64_t equal_run_at(int a, int64_t a_position, int b, int64_t b_position, int64_t length,
                     ErrorSite where = {});
// Opens channel `number` on the file open on Binary channel `from`, for a copy thread: the
// same open file, read and written at positions only, with places and knowledge of holes of
// its own, so that copies on the two channels can run at once. Its close leaves the file
// open on `from`, which must stay open while it is.
void share_channel(int from, int number, ErrorSite where = {});
// Whether the first length bytes of the Binary channel's disk file are all data, no hole
// among them (one host call): such a run can be read through memory and lose no hole.
bool channel_run_is_data(int number, int64_t length, ErrorSite where = {});
// Cuts the channel's file to length bytes (a file written from its start ends at its
// last byte written).
void truncate_channel(int number, int64_t length, ErrorSite where = {});
int64_t channel_length(int number, ErrorSite where = {});

// Whether the channel is open (a failed transfer closes its channel first).
bool channel_is_open(int number);
// Whether two names open one file (equal full names, or the same device and inode).
bool same_file(std::string_view a, std::string_view b);
// Whether a name names an existing file (through the same name rules and lookup).
bool file_exists(std::string_view name);
// The host's identity (device and inode) of a file, so that links of one file can be told.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};
// The identity of the file open on a channel; none for a named device or a file made by
// the opening itself (no other name can lead to it).
std::optional<FileIdentity> channel_identity(int number);

// Folders held for a job. A split or a join reads or writes many files of one folder: the
// folder is found once (the name rules, each folder on the way looked up without regard to
// case), held open under a number 1..4, and each file of it is then looked up and opened
// by its last component alone. A file's name is given whole, with the same text before
// its last component as the name the folder was held by. The case-blind look-ups of one
// hold see the folder as the first of them saw it: a job looks up its names before it
// makes any file.

// What stands under a name, as one look-up shows it. Other: a FIFO, socket or device.
enum class FileKind : uint8_t { Absent, Regular, Directory, Link, Other };
// How the name was found: not at all, under its spelling as typed, or in another case.
enum class FoundAs : uint8_t { Absent, AsTyped, OtherCase };
// What a job does with a file: Read it (a link is followed); Write it (an output: a
// regular file of the folder, never a link, made when missing); Update it (as Write, but
// opened for reading only where it cannot be written, so that it can still be compared);
// Create it, new: made under its name exclusively where the look-up found it missing
// (Error::FileAlreadyExists when anything has been put there since), else written under a hidden
// temporary name beside the older file (".data.001.k3Zq7x") that takes the older one's name, never
// written through, at place_new_file; Replace it, new: always written under a temporary
// name, which takes the name at place_new_file, over an older file, or where the look-up
// found none, only where nothing stands then (Error::FileAlreadyExists).
enum class FileUse : uint8_t { Read, Write, Update, Create, Replace };
struct FileLook {
  FoundAs found = FoundAs::Absent;
  FileKind kind = FileKind::Absent;
  FileIdentity identity;  // of a file that is there
  int64_t size = 0;
  uint64_t links = 0;     // the names the file has (more than one: a hard link)
  int64_t allocated = 0;  // the bytes of storage it holds: fewer than its size, it may have holes
  // For a Write look-up of a regular file and an Update opening: 0, or the error that a
  // write gets (Error::PathFileAccessError, or Error::PermissionDenied on a read-only medium;
  // Error::PathFileAccessError for a file that may only be appended to or not changed at all, where
  // the host tells).
  Error write_refusal = Error::None;
  // For a Write look-up of a regular file: 0, or Error::PathFileAccessError when its name cannot be
  // replaced (a folder whose names are fixed, a sticky folder where neither it nor the folder is
  // ours).
  Error replace_refusal = Error::None;
  // For a Read look-up of a file: 0, or the error that its opening for reading gets.
  Error read_refusal = Error::None;
};

// Holds the folder of file_name (all of it but its last component) under number `folder`,
// giving up what that number held. A device name gets the device table's error for a
// Binary opening; otherwise the name rules' refusals, Error::PathNotFound for a missing folder.
void hold_folder(int folder, std::string_view file_name, ErrorSite where = {});
void release_folder(int folder);
// The device that holds a held folder's files (the host's number for it), 0 for none.
uint64_t held_folder_device(int folder);
// What stands under file_name in a held folder, found as the name rules say (the spelling
// as typed first, then another case). A Read look-up follows a link; the others show it.
FileLook look_up_file(int folder, std::string_view file_name, FileUse use, ErrorSite where = {});
// The same for one of the many new files of a job, against one listing of the folder: a
// name that the listing holds in no case is missing (FileKind::Absent), with no look-up of
// its own; one that may be there is looked up as above. A file put there since the
// listing is met when the new file is made exclusively (FileUse::Create: Error::FileAlreadyExists).
FileLook look_up_new_file(int folder, std::string_view file_name, ErrorSite where = {});
// 0 when this process may make files in a held folder, else Error::PathFileAccessError, or
// Error::PermissionDenied (read-only medium).
Error folder_write_refusal(int folder, ErrorSite where = {});
// 0 when the names in a held folder may be removed and renamed, else Error::PathFileAccessError (a
// folder that is append-only or immutable, where the host tells).
Error folder_rename_refusal(int folder, ErrorSite where = {});
// Opens channel `number` in Binary mode on a new, empty file of a held folder that no name
// reaches until name_unnamed_file gives it file_name: an unnamed file, or where the file
// system makes none, a hidden name of its own (removed again whenever the channel is
// closed unnamed). The channel layer's refusals are open_held_file's for a file to make.
void open_unnamed_file(int folder, std::string_view file_name, int number, ErrorSite where = {});
// Gives the file open on channel `number` by open_unnamed_file its name, replacing nothing:
// Error::FileAlreadyExists when anything stands under the name by then.
void name_unnamed_file(int number, ErrorSite where = {});
// Takes back the name name_unnamed_file gave the file on channel `number`, where it still
// leads to that file (a failure after the naming leaves no file under the name).
void unname_made_file(int number);
// Opens channel `number` in mode on file_name of a held folder, found as a look-up found
// it, and tells what the open file is. A Write or Update opening makes a missing file and
// refuses, never writing through it, whatever has been put in the file's place since the
// look-up: a link (Error::BadFileName), a directory, FIFO, socket or device
// (Error::PathFileAccessError); a Read opening refuses a directory (Error::PathFileAccessError).
// The channel layer's other refusals are open_channel's.
FileLook open_held_file(int folder, std::string_view file_name, FoundAs found, int number,
                        OpenMode mode, FileUse use, ErrorSite where = {});

// Whether the new files of a held folder are written one at a time: where its file system
// has neither a careful rename nor links, each new file's name is held by an empty file
// of the job's until the file is complete, and then taken over by one rename. Asks the
// folder's file system once for the job (the error of making a file there, if it fails).
bool new_files_one_at_a_time(int folder, ErrorSite where = {});

// A file a job completes in place, open on Binary channel `number` as file_name of a held
// folder (found as the look-up found it), is watched from now on until the channel closes:
// by a write lease where the host grants one, so that another process's opening or
// truncation of the file ends the job at its next write (Error::PermissionDenied, the lease
// given up so that the other process goes on); else with its writes appended, each one's
// landing place checked, so that a file cut short or grown meanwhile is never written at the
// wrong place (Error::PermissionDenied, what landed there cut back). A file open elsewhere
// (no lease while another descriptor is open) is Error::PermissionDenied at once.
void watch_completion(int folder, std::string_view file_name, FoundAs found, int number,
                      ErrorSite where = {});
// Whether file_name of a held folder (a link followed) is the file a lease watches: opening
// it would break the job's own lease.
bool names_watched_file(int folder, std::string_view file_name, FoundAs found);
// Error::PermissionDenied unless the file watched on channel `number` is still the job's
// alone: no other process has opened or truncated it, and its name still leads to it, with
// one link and `length` bytes. Nothing for a channel that is not watched.
void check_completion(int number, int64_t length, ErrorSite where = {});

// Closes channel `number` (if open), opened for Create or Replace, and gives its file its
// name. A file made under its name needs nothing more.
void place_new_file(int number, ErrorSite where = {});

// Gives up the new file open on channel `number` (opened for Create or Replace): its
// temporary file is removed and the channel closed, raising nothing; a file made under its
// name stays. Nothing open there: nothing.
void discard_new_file(int number);

// One job at a time per set of pieces. Takes the lock of the pieces of file_name for the
// rest of the job: a hidden file in their folder, named after the pieces' stem in lower
// case (".data.lock" for data.001). Another job that holds it, in any process, refuses this
// one at once with Error::PermissionDenied. A file under that name that is not the
// program's lock is left as it is, and the job refused with Error::FileAlreadyExists. The
// lock goes when the folder is released or the program ends. A job that only reads the
// pieces (a join) takes none in a folder where no file can be made: no job can write them
// there.
void lock_pieces(int folder, std::string_view file_name, bool pieces_written, ErrorSite where = {});

// Durability. A close writes nothing to the device; these calls wait until it has what
// the job wrote. A failure is Error::DeviceIoError (a write to the device failed) or
// Error::DiskFull (no room), and may come from another file on the same device; a file system that
// cannot sync, or a read-only one, is none.
enum class ChannelSync : uint8_t { StartWriteBack, Bytes };
// Starts the write-back of the channel's file (not waiting), or waits for its bytes (the
// text still buffered written out first).
void sync_channel(int number, ChannelSync how, ErrorSite where = {});
// Entries: the held folder's names; FileSystem: everything written to the file system that
// holds it, names included.
enum class FolderSync : uint8_t { Entries, FileSystem };
void sync_held_folder(int folder, FolderSync how, ErrorSite where = {});
// The same, its failure given back (0 for none) instead of raised.
Error folder_sync_failure(int folder, FolderSync how, ErrorSite where = {});
// Whether a FileSystem sync reports the failed writes of the files it covers; where it
// cannot, each file is synced by itself and the folder's entries too.
bool file_system_sync_reports_failures();

void select_output_channel(int number, ErrorSite where = {});
void channel_write_text(std::string_view text, ErrorSite where = {});
void channel_end_line(ErrorSite where = {});
void end_output_statement(ErrorSite where = {});

void select_input_channel(int number, ErrorSite where = {});
int channel_read_char();  // the next byte, or -1 at the end of data
void channel_unread_char();
void end_input_statement();

// The next field of an Input channel, converted to kind, as a typed line's field would be.
FieldValue read_field(int channel, FieldKind kind, ErrorSite where = {});

}  // namespace brondex
