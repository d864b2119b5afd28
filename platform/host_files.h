// The host file system as the channels see it: opening a path with the access asked for,
// sequential and positioned transfers, kernel copies, sizes and identities, directory
// lookup without regard to case, and the one table that turns a host failure into the
// system's error number (every result carries that number, never the host's code). Every
// call goes through the file host (platform/file_host.h); the rules of retrying and
// continuing a call are made here, above it, whichever host is installed.
#pragma once

#include <errno.h>

#include <cstdint>
#include <string>

#include "platform/error_numbers.h"
#include "platform/file_host.h"

namespace brondex {

// What a host call was doing when it failed; it decides the error number of the failure.
// OpenOutputFile: opening a job's output where it stands, never through a link.
// Sync: a wait for written bytes or names to reach the device.
enum class FileStep : uint8_t {
  OpenInput,
  OpenOutput,
  OpenBinary,
  Read,
  Write,
  OpenOutputFile,
  Sync
};

// A host call's outcome: a value (a handle, a count of bytes, a size) or, when error is not
// None, the system's error for the failure.
struct HostResult {
  int64_t value = 0;
  Error error = Error::None;
  bool ok() const { return error == Error::None; }
};

// The one table: the system's error for a host failure code (an errno value) met in step.
Error host_error_number(int failure, FileStep step);

// Makes call again while a signal interrupts it; for every call but close.
template <class Call>
HostCall host_uninterrupted(Call call) {
  for (;;) {
    HostCall answer = call();
    if (answer.failure != EINTR) return answer;
  }
}

// Opens path (creating it empty when create is set and it is missing); value is the handle.
// No opening waits for the other end of a FIFO; a device's transfers wait as usual.
HostResult host_open(const std::string& path, HostAccess access, bool create, FileStep step);
// Whether a failed opening's error number was a refusal of the access (worth a retry with
// another access).
bool host_open_refused(const HostResult& result);

// What the file open as handle is.
HostResult host_file_info(int handle, HostFileInfo& info);
// The same for a path (following links); false when it names nothing that can be asked.
bool host_path_info(const std::string& path, HostFileInfo& info);

// One transfer each; value is the number of bytes moved (0 at the end of the data).
HostResult host_read(int handle, uint8_t* dest, int64_t length);
HostResult host_read_at(int handle, int64_t offset, uint8_t* dest, int64_t length);
HostResult host_write(int handle, const uint8_t* source, int64_t length);
HostResult host_write_at(int handle, int64_t offset, const uint8_t* source, int64_t length);

// One kernel copy of up to length bytes between two positioned files. When the kernel
// cannot copy between these two files at all (nothing moved), unsupported is set and the
// result is 0 with no error: the caller copies through memory instead.
HostResult host_copy_range(int from, int64_t from_offset, int to, int64_t to_offset, int64_t length,
                           bool& unsupported);

// Holes: where the next run of data, or the next hole, starts at or after offset. A file
// system that cannot tell holes has none (data everywhere up to the end). kNoExtent: no
// data after offset (the rest is a hole, or past the end).
inline constexpr int64_t kNoExtent = -1;
int64_t host_next_data(int handle, int64_t offset);
int64_t host_next_hole(int handle, int64_t offset);
// Gives back the storage of length bytes at offset, which then read as zero bytes; false
// when the file system cannot (the caller writes zero bytes instead).
bool host_punch_hole(int handle, int64_t offset, int64_t length);
// Whether the file is held in memory (tmpfs): nothing of it is ever written back.
bool host_file_in_memory(int handle);
// The unit in which the file's file system can share storage between two files (btrfs,
// XFS): a kernel copy whose two offsets and length are multiples of it may share the
// blocks instead of copying them. At least 1.
int64_t host_block_size(int handle);

// What a sync waits for: the write-back of a file only started; a file's bytes; a file or
// a folder's entries whole; everything written to the file system that holds the handle.
enum class HostSync : uint8_t { StartWriteBack, Data, Whole, FileSystem };
// One sync of the file or folder open as handle. A file system that cannot sync, and a
// read-only one, is no failure: a failure is a write to the device that did not succeed
// (Error::DeviceIoError, or Error::DiskFull for want of room), which may have been another file's
// on the same device. A folder held only to be passed through (no right to list it) cannot be
// synced by itself: the file system that holds it is synced instead through stand_in, a handle of
// a file of the job, when that file lies on the same device.
HostResult host_sync(int handle, HostSync how, int stand_in = -1);
// Whether a sync of the file system reports such failures; where it does not, each file
// and folder must be synced by itself.
bool host_file_system_sync_reports_failures();

HostResult host_truncate(int handle, int64_t length);
HostResult host_close(int handle);

// A folder held open; value is its handle. Its files are then looked up, checked and
// opened by their last component alone (the calls below).
HostResult host_open_folder(const std::string& path);
// What stands under name in folder, a link itself unless follow is set: value 1 and info,
// value 0 when nothing does, or the error number when the folder cannot be asked.
HostResult host_look_at(int folder, const std::string& name, bool follow, HostFileInfo& info);
// None when this process may write the file name of folder (name "." asks for making files
// in the folder itself), else the refusal (PathFileAccessError, or PermissionDenied for a
// read-only medium).
Error host_write_refusal_at(int folder, const std::string& name);

// None when this process may read the file name of folder (a link followed), as its
// look-up (info) shows it, else the refusal an opening for reading would get.
Error host_read_refusal_at(int folder, const std::string& name, const HostFileInfo& info);
// None when a file's name may be replaced or removed in its folder, as shown by their
// look-ups; PathFileAccessError where the folder's names can be neither removed nor
// renamed (append-only or immutable, where the host tells), or where the folder is sticky
// and neither the file nor the folder belongs to this process's user.
Error host_replace_refusal(const HostFileInfo& folder, const HostFileInfo& file);

// A hidden name beside name that says what it belongs to: ".data.001." and six letters or
// digits drawn at random, which no other process guesses in time.
std::string host_hidden_name(const std::string& name);
// Makes a hidden file beside name in folder, host_hidden_name's (drawn again while one is
// taken), exclusively, noted in the table of files every end removes
// (platform/leftovers.h) as soon as it is made, the ending signals held over both steps (a
// name found taken is another's file): its name goes to temporary, its slot to leftover.
// Value is the handle.
HostResult host_make_hidden(int folder, const std::string& name, HostAccess access,
                            std::string& temporary, int& leftover);
// Removes a job's temporary name from folder; false when the host refuses.
bool host_remove_at(int folder, const std::string& name);

// HostCreate::Only gives FileAlreadyExists when anything stands under the name.
// Opens name in folder without waiting for the other end of a FIFO; with follow unset a
// link is not followed (BadFileName under FileStep::OpenOutputFile). Value is the handle.
HostResult host_open_at(int folder, const std::string& name, HostAccess access, HostCreate create,
                        bool follow, FileStep step);
// A handle opened without waiting (a FIFO, a device) waits in its transfers again.
void host_wait_in_transfers(int handle);
// Whether name of folder (a link followed) is the file this process holds a write lease on
// (platform/file_watch.h): opening it would break the lease and wait for the job itself.
bool host_names_leased_file(int folder, const std::string& name);

// Gives file `from` of folder the name `to` there in one step: over whatever stands under
// it when replace is set, else only where nothing does (Error::FileAlreadyExists
// otherwise). A file system without the careful rename refuses it: a free name is given
// by the folder's way instead (platform/placing_ways.h).
HostResult host_rename_at(int folder, const std::string& from, const std::string& to, bool replace);
// Takes the lock file `name` of folder for this job alone, made when missing with a mark that
// only the program writes, and holds it open (value: the handle) until the job ends, when the
// file is removed (it is noted as a leftover). Another job that holds it: Error::PermissionDenied
// at once. A lock file with the mark that no job holds (its job was killed) is taken over;
// anything else under the name (a user's file, a link, a folder) is left as it is:
// Error::FileAlreadyExists. A lock file replaced or removed while it was taken is taken again
// under its name as it stands. With optional set, a
// folder where no file can be made (a read-only disk), where no job writes either, gives value -1
// and no error: no lock.
HostResult host_take_lock(int folder, const std::string& name, bool optional, int& leftover);

// The process's working directory as a host path; false when it cannot be read.
bool host_current_directory(std::string& path);
// The spelling under which directory holds name: name itself when it is there (or when
// the host cannot tell), else the first entry in byte order that equals name without
// regard to ASCII case. False when there is no such entry.
bool host_find_entry(const std::string& directory, const std::string& name, std::string& spelling);
// Only the case-blind part of host_find_entry, for a name known not to be there as spelled;
// the entry's spelling goes to listed_as.
// With fresh unset the directory's listing is used as it stands (listed now if there is
// none): for the look-ups of one job, made together before it makes any file.
bool host_find_other_case(const std::string& directory, const std::string& name, bool fresh,
                          std::string& listed_as);
// Whether that listing holds name in any case: false only where it was listed whole and
// holds no such entry (true where it cannot tell).
bool host_listing_may_hold(const std::string& directory, const std::string& name, bool fresh);

}  // namespace brondex
