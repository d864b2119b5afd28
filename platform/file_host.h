// The file system behind one seam: each member is one call of the host's file system and
// answers with the host's own failure code. The rules around the calls (an interrupted
// call made again, a short positioned transfer continued, the kernel copy's fallback) and
// the one table that turns a failure code into the system's error number stay above it,
// in platform/host_files.cpp, so a host installed by a test meets the same rules and the
// same table as the Linux file system, which is the host unless another is installed.
#pragma once

#include <cstdint>
#include <string>

namespace brondex {

enum class HostAccess : uint8_t { Read, Write, ReadWrite };

// Whether an opening makes the file: never, when it is missing, or only when nothing (not
// even a link) stands under the name.
enum class HostCreate : uint8_t { Never, IfMissing, Only };

enum class HostFileType : uint8_t { Regular, Directory, Device, Other, Link };
// Device: a handle that cannot be positioned (character device, pipe, socket). Link: only
// from a look that does not follow links.
struct HostFileInfo {
  HostFileType type = HostFileType::Regular;
  int64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;          // the names the file has
  bool regular_file = false;   // a plain file (a block device is Regular for transfers only)
  bool fifo = false;           // a FIFO: a Device whose data ends when its writer does
  bool holds_nothing = false;  // the null device: a Device that every read finds at its end
  int64_t allocated = 0;       // the bytes of storage it holds (blocks past its end too)
  uint32_t owner = 0;          // the user who owns it
  uint32_t permissions = 0;    // the permission bits of its mode (0400: its owner may read)
  bool sticky = false;         // a folder whose names only their owners may remove or replace
  // Where attributes_known is set, the host has told whether the file may only be appended
  // to, or not changed at all (a folder: its names neither removed nor renamed, or fixed).
  bool attributes_known = false;
  bool append_only = false;
  bool immutable = false;
};

// What fstatfs tells of the file system that holds a file.
struct HostFileSystem {
  uint64_t type = 0;       // its magic number: kTmpfsType for a file system in memory
  int64_t block_size = 0;  // the unit in which two of its files can share storage
};
inline constexpr uint64_t kTmpfsType = 0x01021994;

// What a link names: a file by a name (a link there itself), by a name whose link is
// followed, or the file open as the handle given as from_folder (from_name empty).
enum class HostLinkFrom : uint8_t { Name, FollowedName, Handle };

// One call's outcome: a value (a handle, a count of bytes, a place in a file) or, when
// failure is not 0, the host's failure code (an errno value).
struct HostCall {
  int64_t value = 0;
  int failure = 0;
  bool ok() const { return failure == 0; }
};

struct HostOpening {
  HostAccess access = HostAccess::Read;
  HostCreate create = HostCreate::Never;
  bool follow = true;  // a symbolic link under the name is followed
  bool wait = false;   // the opening may wait (for a FIFO's other end, a lease)
};

// A folder handle that stands for the working directory: a name in it is a path.
inline constexpr int kWorkingFolder = -100;
// A transfer's offset for a handle read or written where it stands (a device, a stream).
inline constexpr int64_t kWhereItStands = -1;

// Each call, one host call (the working directory and a listing: one question each).
struct FileHost {
  virtual ~FileHost() = default;

  // Opens name in folder; value is the handle, never waiting unless how.wait is set.
  virtual HostCall open(int folder, const std::string& name, const HostOpening& how) = 0;
  // Holds a folder open, for listing it (listable) or only for reaching its files.
  virtual HostCall open_folder(const std::string& path, bool listable) = 0;
  // What stands under name in folder, a link itself unless follow is set.
  virtual HostCall look(int folder, const std::string& name, bool follow, HostFileInfo& info) = 0;
  virtual HostCall look_handle(int handle, HostFileInfo& info) = 0;
  // Whether this process may write name in folder (make_files: make files in the folder).
  virtual HostCall may_write(int folder, const std::string& name, bool make_files) = 0;
  // Whether this process may read name in folder, a link followed.
  virtual HostCall may_read(int folder, const std::string& name) = 0;

  // One transfer at offset (kWhereItStands: where the handle stands); value is the count
  // of bytes moved, at most length, 0 at the end of the data.
  virtual HostCall read(int handle, int64_t offset, uint8_t* dest, int64_t length) = 0;
  virtual HostCall write(int handle, int64_t offset, const uint8_t* source, int64_t length) = 0;
  // One kernel copy of at most length bytes between two positioned files.
  virtual HostCall copy_range(int from, int64_t from_offset, int to, int64_t to_offset,
                              int64_t length) = 0;

  // Where the next run of data (data set) or the next hole starts at or after offset.
  virtual HostCall next_extent(int handle, int64_t offset, bool data) = 0;
  // Gives back the storage of length bytes at offset, which then read as zero bytes.
  virtual HostCall punch_hole(int handle, int64_t offset, int64_t length) = 0;
  // What the file system that holds the file is (fstatfs).
  virtual HostCall file_system(int handle, HostFileSystem& info) = 0;
  virtual HostCall truncate(int handle, int64_t length) = 0;
  // The handle is gone afterwards, whatever the answer.
  virtual HostCall close(int handle) = 0;

  // Gives file `from` of folder the name `to` there in one step, replacing whatever stands
  // under `to` when replace is set; otherwise EEXIST when anything does (EINVAL or ENOSYS
  // where the file system cannot tell).
  virtual HostCall rename(int folder, const std::string& from, const std::string& to,
                          bool replace) = 0;
  // Takes the name of a file (never a folder) out of folder.
  virtual HostCall remove(int folder, const std::string& name) = 0;
  // Takes the file open as handle for this process alone, never waiting: EWOULDBLOCK when
  // another open of it holds it. The file is given up when its last handle is closed.
  virtual HostCall lock(int handle) = 0;
  // A handle opened without waiting (a FIFO, a device) waits in its transfers again.
  virtual HostCall wait_in_transfers(int handle) = 0;

  // A file being completed in place, watched. A write lease on the file open as handle:
  // another process's opening or truncation of it then sends signal_number to this process
  // and waits until the lease is given up. EAGAIN while the file is open elsewhere.
  virtual HostCall lease(int handle, int signal_number) = 0;
  virtual HostCall end_lease(int handle) = 0;
  // Every later write through handle goes to the file's end, wherever that is by then.
  virtual HostCall append_writes(int handle) = 0;
  // Where the handle stands in its file (after an appending write: that write's end).
  virtual HostCall place(int handle) = 0;
  // Whether the file may be changed where this host would not tell (a FUSE file system,
  // a network one): a lease on it watches nothing there.
  virtual bool changes_unseen(int handle) = 0;

  // A new file in folder, open for reading and writing, that no name leads to until it is
  // given one with link (HostLinkFrom::Handle, or its /proc/self/fd name followed).
  virtual HostCall open_unnamed(int folder) = 0;
  // Gives the file that from names a new name in to_folder; never replaces anything.
  virtual HostCall link(int from_folder, const std::string& from_name, int to_folder,
                        const std::string& to_name, HostLinkFrom from) = 0;
  // The user whose rights this process has (its effective user id).
  virtual uint32_t user() = 0;
  // Durability: a close writes nothing to the device, these calls do.
  // Starts writing the file's changed bytes to its device, without waiting for them.
  virtual HostCall start_write_back(int handle) = 0;
  // Waits until the file's bytes, and what reading them back needs (its size), are on its
  // device.
  virtual HostCall sync_data(int handle) = 0;
  // Waits until the file, or a folder's entries, are on the device, as a whole.
  virtual HostCall sync_whole(int handle) = 0;
  // Waits until everything written to the file system that holds handle is on its device.
  virtual HostCall sync_file_system(int handle) = 0;
  // The running kernel's release, such as "6.1.0-18-amd64" (uname).
  virtual HostCall kernel_release(std::string& release) = 0;

  // The process's working directory as a host path.
  virtual HostCall current_directory(std::string& path) = 0;
  // Every entry of the folder but "." and "..", each appended to names with a NUL after it;
  // value is their number.
  virtual HostCall list_folder(const std::string& path, std::string& names) = 0;
};

// The host that every file-system call of the program goes through.
FileHost& file_host();
// The user whose rights the process has, asked of the host once while it is installed.
uint32_t file_host_user();
// Installs host in place of the Linux file system (a test's host), until reset_file_host().
void install_file_host(FileHost& host);
void reset_file_host();
// The Linux file system itself, for a host that passes calls on to it.
FileHost& linux_file_host();

}  // namespace brondex
