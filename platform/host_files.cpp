#include "platform/host_files.h"

#include <errno.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/directory_index.h"
#include "platform/lease_state.h"
#include "platform/leftovers.h"
#include "platform/platform_state.h"
#include "platform/terminal_guard.h"

namespace brondex {
namespace {

// A row applies to every step unless it names one.
enum class Step : uint8_t {
  OpenInput,
  OpenOutput,
  OpenBinary,
  Read,
  Write,
  OpenOutputFile,
  Sync,
  AnyOpen,
  Any
};

struct ErrnoRow {
  int host_error;
  Step step;
  Error error;
};

// Host failures and the error numbers they become, scanned in order; the first row that
// matches both the failure and the step decides.
constexpr ErrnoRow kErrnoTable[] = {
    {ELOOP, Step::OpenOutputFile, Error::BadFileName},  // a job's output that is a symbolic link
    {ENXIO, Step::OpenOutputFile,
     Error::PathFileAccessError},  // a FIFO or a socket in place of a job's output
    {ENXIO, Step::OpenInput, Error::PathFileAccessError},   // a socket to be read
    {ENXIO, Step::OpenBinary, Error::PathFileAccessError},  //
    {EINVAL, Step::Sync, Error::None},  // a file system (or a file) that cannot be synced
    {EROFS, Step::Sync, Error::None},   // a read-only one, which holds nothing to write
    {EEXIST, Step::AnyOpen,
     Error::FileAlreadyExists},  // a file to be made only, but something is there
    {ENOENT, Step::OpenInput, Error::FileNotFound},  // file not found
    {ENOENT, Step::AnyOpen,
     Error::PathNotFound},  // creating failed: a directory on the path is missing
    {ENOTDIR, Step::AnyOpen, Error::PathNotFound},     // path not found
    {ELOOP, Step::AnyOpen, Error::PathNotFound},       //
    {EMFILE, Step::Any, Error::TooManyFiles},          // too many files
    {ENFILE, Step::Any, Error::TooManyFiles},          //
    {ENOSPC, Step::AnyOpen, Error::TooManyFiles},      // no room for a new directory entry
    {EDQUOT, Step::AnyOpen, Error::TooManyFiles},      //
    {ENOSPC, Step::Any, Error::DiskFull},              // disk full
    {EDQUOT, Step::Any, Error::DiskFull},              //
    {EFBIG, Step::Any, Error::DiskFull},               //
    {EACCES, Step::Any, Error::PathFileAccessError},   // path/file access error
    {EPERM, Step::Any, Error::PathFileAccessError},    //
    {EISDIR, Step::Any, Error::PathFileAccessError},   //
    {EBADF, Step::Write, Error::PathFileAccessError},  // a write to a file opened for reading only
    {EBADF, Step::Read, Error::PathFileAccessError},   // a read from a file opened for writing only
    {EROFS, Step::Any, Error::PermissionDenied},       // write-protected medium
    {EBUSY, Step::Any, Error::PermissionDenied},       // locked or in use
    {ETXTBSY, Step::Any, Error::PermissionDenied},     //
    {EWOULDBLOCK, Step::Any, Error::PermissionDenied},  //
    {ENXIO, Step::Any, Error::DeviceUnavailable},       // the unit does not exist
    {ENODEV, Step::Any, Error::DeviceUnavailable},      //
    {ENOMEDIUM, Step::Any, Error::DiskNotReady},        // drive not ready
    {EMEDIUMTYPE, Step::Any, Error::DiskMediaError},    // medium the drive cannot read
    {ENAMETOOLONG, Step::Any, Error::BadFileName},      // bad file name
    {EINVAL, Step::AnyOpen, Error::BadFileName},        // a name this file system cannot hold
    {ESPIPE, Step::Any, Error::BadRecordNumber},        // the file cannot be positioned
    {EINVAL, Step::Any, Error::BadRecordNumber},        // a position the file cannot take
    {EOVERFLOW, Step::Any, Error::BadRecordNumber},     //
    {ETIMEDOUT, Step::Any, Error::DeviceTimeout},       // device timeout
    {ENOMEM, Step::Any, Error::OutOfMemory},            // out of memory
    {EIO, Step::Any, Error::DeviceIoError},             // device I/O error
    {EFAULT, Step::Any, Error::DeviceIoError},          //
    {0, Step::OpenInput, Error::FileNotFound},          // any other failure of an opening, by mode
    {0, Step::OpenOutput, Error::TooManyFiles},         //
    {0, Step::OpenBinary, Error::PathFileAccessError},  //
    {0, Step::OpenOutputFile, Error::PathFileAccessError},  //
    {0, Step::Any, Error::DeviceIoError},                   // any other failure of a transfer
};

bool step_matches(Step row, FileStep step) {
  if (row == Step::Any) return true;
  bool opening = step == FileStep::OpenInput || step == FileStep::OpenOutput ||
                 step == FileStep::OpenBinary || step == FileStep::OpenOutputFile;
  if (row == Step::AnyOpen) return opening;
  return static_cast<uint8_t>(row) == static_cast<uint8_t>(step);
}

HostResult failure(const HostCall& call, FileStep step) {
  return {0, host_error_number(call.failure, step)};
}

template <class Call>
HostCall uninterrupted(Call call) {
  return host_uninterrupted(call);
}

// One transfer of length bytes; call(done, size) moves bytes from offset done on.
// A write, and a positioned read (a disk file), go on after a short count until the end
// of the data or an error: a file system may move fewer bytes than asked in the middle of
// a file, a signal may cut a write short, and taking that for the end would put zero
// bytes in place of data or report a full disk. An error there fails the whole transfer
// with its own number. A read where the handle stands (a terminal, a pipe) ends at its
// first short count, as such a device delivers what it has.
enum class Shortfall : uint8_t { Continued, Returned };

template <class Call>
HostResult transfer(FileStep step, Shortfall shortfall, int64_t length, Call call) {
  int64_t done = 0;
  do {
    int64_t size = length - done;
    HostCall moved = uninterrupted([&] { return call(done, size); });
    if (!moved.ok()) {
      return (done > 0 && shortfall == Shortfall::Returned) ? HostResult{done, Error::None}
                                                            : failure(moved, step);
    }
    done += moved.value;
    if (moved.value == 0 || (shortfall == Shortfall::Returned && moved.value < size)) break;
  } while (done < length);
  return {done, Error::None};
}

// Every opening is made without waiting: a FIFO's opening would wait for its other end.
// A file someone holds a lease on refuses such an opening (EWOULDBLOCK) instead of making
// it wait until the lease is given up, so that one is made again, waiting. A FIFO put in
// place meanwhile must not make it wait for ever: a write-only opening asks for reading
// too, which a FIFO grants at once.
HostResult open_without_waiting(int folder, const std::string& name, HostOpening how,
                                FileStep step) {
  how.wait = false;
  for (;;) {
    HostCall opened = uninterrupted([&] { return file_host().open(folder, name, how); });
    if (opened.ok()) return {opened.value, Error::None};
    if (opened.failure != EWOULDBLOCK || how.wait) return failure(opened, step);
    // The job's own lease on the file would make the opening wait for the job itself.
    if (host_names_leased_file(folder, name)) return failure(opened, step);
    how.wait = true;
    if (how.access == HostAccess::Write) how.access = HostAccess::ReadWrite;
  }
}

}  // namespace

Error host_error_number(int failure, FileStep step) {
  for (const ErrnoRow& row : kErrnoTable) {
    if ((row.host_error == failure || row.host_error == 0) && step_matches(row.step, step)) {
      return row.error;
    }
  }
  return Error::DeviceIoError;
}

HostResult host_open(const std::string& path, HostAccess access, bool create, FileStep step) {
  HostOpening how{access, create ? HostCreate::IfMissing : HostCreate::Never, true, false};
  return open_without_waiting(kWorkingFolder, path, how, step);
}

HostResult host_open_folder(const std::string& path) {
  // Read access lets the folder be listed; a folder that may only be passed through is
  // still held, for looking up and opening its files.
  HostCall opened;
  for (bool listable : {true, false}) {
    opened = uninterrupted([&] { return file_host().open_folder(path, listable); });
    if (opened.ok()) return {opened.value, Error::None};
    if (opened.failure != EACCES) break;
  }
  return failure(opened, FileStep::OpenBinary);
}

HostResult host_look_at(int folder, const std::string& name, bool follow, HostFileInfo& info) {
  HostCall looked = uninterrupted([&] { return file_host().look(folder, name, follow, info); });
  if (looked.ok()) return {1, Error::None};
  if (looked.failure == ENOENT) return {0, Error::None};
  return failure(looked, FileStep::OpenInput);
}

Error host_write_refusal_at(int folder, const std::string& name) {
  HostCall asked = uninterrupted([&] { return file_host().may_write(folder, name, name == "."); });
  return asked.ok() ? Error::None : failure(asked, FileStep::OpenBinary).error;
}

Error host_read_refusal_at(int folder, const std::string& name, const HostFileInfo& info) {
  // The owner's read bit alone decides for the owner (an access list never narrows it):
  // a file of one's own with that bit costs no question.
  if (info.owner == file_host_user() && (info.permissions & 0400) != 0) return Error::None;
  HostCall asked = uninterrupted([&] { return file_host().may_read(folder, name); });
  return asked.ok() ? Error::None : failure(asked, FileStep::OpenInput).error;
}

Error host_replace_refusal(const HostFileInfo& folder, const HostFileInfo& file) {
  if (folder.attributes_known && (folder.append_only || folder.immutable)) {
    return Error::PathFileAccessError;
  }
  if (!folder.sticky) return Error::None;
  uint32_t user = file_host_user();
  // The super-user may replace any name; others only their own, or any in their folder.
  if (user == 0 || file.owner == user || folder.owner == user) return Error::None;
  return Error::PathFileAccessError;
}

std::string host_hidden_name(const std::string& name) {
  static constexpr char kDrawn[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::minstd_rand draw(std::random_device{}());
  std::string hidden = "." + name + ".";
  for (int i = 0; i < 6; ++i) hidden += kDrawn[draw() % (sizeof kDrawn - 1)];
  return hidden;
}

HostResult host_make_hidden(int folder, const std::string& name, HostAccess access,
                            std::string& temporary, int& leftover) {
  const HostOpening how{access, HostCreate::Only, false, false};
  constexpr int kDraws = 100;  // another name while one is taken
  HostResult made;
  for (int draw = 1; draw <= kDraws; ++draw) {
    std::string hidden = host_hidden_name(name);
    // Noted only once made (a name taken is another's file), with no end between the two.
    EndingSignalsHeld held;
    FaultsFromOutsideHeld faults_held;
    made = open_without_waiting(folder, hidden, how, FileStep::OpenOutputFile);
    if (made.ok()) {
      const int slot = note_leftover(folder, hidden);
      if (slot < 0) {
        host_remove_at(folder, hidden);
        host_close(static_cast<int>(made.value));
        return {0, Error::TooManyFiles};
      }
      temporary = std::move(hidden);
      leftover = slot;
      return made;
    }
    if (made.error != Error::FileAlreadyExists) break;
  }
  return made;
}

bool host_remove_at(int folder, const std::string& name) {
  return uninterrupted([&] { return file_host().remove(folder, name); }).ok();
}

HostResult host_open_at(int folder, const std::string& name, HostAccess access, HostCreate create,
                        bool follow, FileStep step) {
  return open_without_waiting(folder, name, {access, create, follow, false}, step);
}

void host_wait_in_transfers(int handle) {
  uninterrupted([&] { return file_host().wait_in_transfers(handle); });
}

HostResult host_rename_at(int folder, const std::string& from, const std::string& to,
                          bool replace) {
  HostCall renamed = uninterrupted([&] { return file_host().rename(folder, from, to, replace); });
  return renamed.ok() ? HostResult{} : failure(renamed, FileStep::OpenOutputFile);
}

namespace {

// Whether the name of folder still leads to the file open as handle.
bool name_leads_to(int folder, const std::string& name, int handle) {
  HostFileInfo held;
  HostFileInfo named;
  if (!uninterrupted([&] { return file_host().look_handle(handle, held); }).ok()) return false;
  if (!uninterrupted([&] { return file_host().look(folder, name, false, named); }).ok())
    return false;
  return held.device == named.device && held.inode == named.inode;
}

}  // namespace

namespace {

// What a lock file of this program holds, and nothing else: whatever else stands under a
// lock's name is not the program's, and is neither taken over nor removed.
constexpr char kLockMark[] = "brondex: job lock\n";
constexpr int64_t kLockMarkSize = sizeof kLockMark - 1;

// Whether the file open as handle holds the mark and nothing more.
bool holds_lock_mark(int handle, const HostFileInfo& info) {
  if (info.size != kLockMarkSize) return false;
  uint8_t held[kLockMarkSize] = {};
  HostResult got = host_read_at(handle, 0, held, kLockMarkSize);
  return got.ok() && got.value == kLockMarkSize && std::memcmp(held, kLockMark, sizeof held) == 0;
}

// An opening of what stands under the lock's name that shows it is no file of ours: a
// link, a folder, a socket.
bool no_lock_file(int failure) {
  return failure == ELOOP || failure == EISDIR || failure == ENXIO;
}

}  // namespace

HostResult host_take_lock(int folder, const std::string& name, bool optional, int& leftover) {
  leftover = -1;
  for (;;) {
    // Made here or found; a lock file this job made and could not lock is not left behind.
    // Noted only once locked (before, it may be another job's), so no end comes meanwhile.
    EndingSignalsHeld held;
    FaultsFromOutsideHeld faults_held;
    HostOpening how{HostAccess::ReadWrite, HostCreate::Only, false, false};
    HostCall opened = uninterrupted([&] { return file_host().open(folder, name, how); });
    bool made = opened.ok();
    if (opened.failure == EEXIST) {
      how.create = HostCreate::Never;
      opened = uninterrupted([&] { return file_host().open(folder, name, how); });
      if (opened.failure == ENOENT) continue;  // removed by the job that held it
      if (no_lock_file(opened.failure)) return {0, Error::FileAlreadyExists};
    }
    bool unwritable =
        opened.failure == EROFS || opened.failure == EACCES || opened.failure == EPERM;
    if (optional && unwritable) return {-1, Error::None};
    if (!opened.ok()) return failure(opened, FileStep::OpenOutputFile);
    int handle = static_cast<int>(opened.value);
    HostFileInfo info;
    HostCall locked = uninterrupted([&] { return file_host().look_handle(handle, info); });
    if (locked.ok() && !info.regular_file) {
      file_host().close(handle);
      return {0, Error::FileAlreadyExists};  // a FIFO or a device: no file to lock
    }
    if (locked.ok()) locked = uninterrupted([&] { return file_host().lock(handle); });
    // The mark goes in once the file is locked: a job that opened it meanwhile and holds
    // it finds no mark and leaves it, so it is this job's to remove.
    if (locked.ok() && made) {
      HostResult marked =
          host_write_at(handle, 0, reinterpret_cast<const uint8_t*>(kLockMark), kLockMarkSize);
      if (!marked.ok()) {
        if (name_leads_to(folder, name, handle))
          uninterrupted([&] { return file_host().remove(folder, name); });
        file_host().close(handle);
        return marked;
      }
    }
    if (!locked.ok()) {
      if (made && name_leads_to(folder, name, handle))
        uninterrupted([&] { return file_host().remove(folder, name); });
      file_host().close(handle);
      return failure(locked, FileStep::OpenOutputFile);
    }
    // A file the program did not make (or whose making was cut short before its mark) is
    // left exactly as it is; a stale lock, whose job was killed, is taken over.
    if (!made && !holds_lock_mark(handle, info)) {
      file_host().close(handle);
      return {0, Error::FileAlreadyExists};
    }
    // Between the opening and the lock, the job that held it may have ended and removed
    // it: this file is then no longer the set's lock.
    if (name_leads_to(folder, name, handle)) {
      leftover = note_leftover(folder, name);
      return {handle, Error::None};
    }
    file_host().close(handle);
  }
}

bool host_names_leased_file(int folder, const std::string& name) {
  const int leased = file_watch_state().leased;
  HostFileInfo held;
  HostFileInfo named;
  return leased >= 0 && uninterrupted([&] { return file_host().look_handle(leased, held); }).ok() &&
         uninterrupted([&] { return file_host().look(folder, name, true, named); }).ok() &&
         held.device == named.device && held.inode == named.inode;
}

bool host_open_refused(const HostResult& result) {
  return result.error == Error::PathFileAccessError || result.error == Error::PermissionDenied;
}

HostResult host_file_info(int handle, HostFileInfo& info) {
  HostCall looked = uninterrupted([&] { return file_host().look_handle(handle, info); });
  return looked.ok() ? HostResult{} : failure(looked, FileStep::Read);
}

bool host_path_info(const std::string& path, HostFileInfo& info) {
  return uninterrupted([&] { return file_host().look(kWorkingFolder, path, true, info); }).ok();
}

HostResult host_read(int handle, uint8_t* dest, int64_t length) {
  return transfer(FileStep::Read, Shortfall::Returned, length, [&](int64_t done, int64_t size) {
    return file_host().read(handle, kWhereItStands, dest + done, size);
  });
}

HostResult host_read_at(int handle, int64_t offset, uint8_t* dest, int64_t length) {
  return transfer(FileStep::Read, Shortfall::Continued, length, [&](int64_t done, int64_t size) {
    return file_host().read(handle, offset + done, dest + done, size);
  });
}

HostResult host_write(int handle, const uint8_t* source, int64_t length) {
  return transfer(FileStep::Write, Shortfall::Continued, length, [&](int64_t done, int64_t size) {
    return file_host().write(handle, kWhereItStands, source + done, size);
  });
}

HostResult host_write_at(int handle, int64_t offset, const uint8_t* source, int64_t length) {
  return transfer(FileStep::Write, Shortfall::Continued, length, [&](int64_t done, int64_t size) {
    return file_host().write(handle, offset + done, source + done, size);
  });
}

HostResult host_copy_range(int from, int64_t from_offset, int to, int64_t to_offset, int64_t length,
                           bool& unsupported) {
  unsupported = false;
  HostCall copied = uninterrupted(
      [&] { return file_host().copy_range(from, from_offset, to, to_offset, length); });
  if (copied.ok()) return {copied.value, Error::None};
  switch (copied.failure) {
    // The kernel cannot copy between these two files (another file system, no such call,
    // a file it will not copy from or into): the copy through memory meets any real refusal.
    case EXDEV:
    case ENOSYS:
    case EINVAL:
    case EOPNOTSUPP:
    case EPERM:
    case EACCES:
    case EBADF:
    case ETXTBSY:
      unsupported = true;
      return {};
    default:
      return failure(copied, FileStep::Write);
  }
}

namespace {

int64_t next_extent(int handle, int64_t offset, bool data) {
  HostCall found = uninterrupted([&] { return file_host().next_extent(handle, offset, data); });
  if (found.ok()) return found.value;
  if (found.failure == ENXIO) return kNoExtent;  // offset at or past the end
  return data ? offset : INT64_MAX;
}

}  // namespace

int64_t host_next_data(int handle, int64_t offset) {
  return next_extent(handle, offset, true);
}

int64_t host_next_hole(int handle, int64_t offset) {
  int64_t hole = next_extent(handle, offset, false);
  return hole == kNoExtent ? offset : hole;  // past the end: a hole from here
}

bool host_punch_hole(int handle, int64_t offset, int64_t length) {
  return uninterrupted([&] { return file_host().punch_hole(handle, offset, length); }).ok();
}

bool host_file_in_memory(int handle) {
  HostFileSystem fs;
  return uninterrupted([&] { return file_host().file_system(handle, fs); }).ok() &&
         fs.type == kTmpfsType;
}

int64_t host_block_size(int handle) {
  HostFileSystem fs;
  bool known = uninterrupted([&] { return file_host().file_system(handle, fs); }).ok();
  return known && fs.block_size > 0 ? fs.block_size : 1;
}

HostResult host_truncate(int handle, int64_t length) {
  HostCall cut = uninterrupted([&] { return file_host().truncate(handle, length); });
  return cut.ok() ? HostResult{} : failure(cut, FileStep::Write);
}

namespace {

bool same_device(int a, int b) {
  HostFileInfo a_info;
  HostFileInfo b_info;
  return uninterrupted([&] { return file_host().look_handle(a, a_info); }).ok() &&
         uninterrupted([&] { return file_host().look_handle(b, b_info); }).ok() &&
         a_info.device == b_info.device;
}

}  // namespace

HostResult host_sync(int handle, HostSync how, int stand_in) {
  HostCall synced = uninterrupted([&] {
    switch (how) {
      case HostSync::StartWriteBack:
        return file_host().start_write_back(handle);
      case HostSync::Data:
        return file_host().sync_data(handle);
      case HostSync::Whole:
        return file_host().sync_whole(handle);
      case HostSync::FileSystem:
        break;
    }
    return file_host().sync_file_system(handle);
  });
  if (synced.failure == EBADF && stand_in >= 0 && how != HostSync::Data &&
      same_device(handle, stand_in)) {
    synced = uninterrupted([&] { return file_host().sync_file_system(stand_in); });
  }
  return synced.ok() ? HostResult{} : failure(synced, FileStep::Sync);
}

bool host_file_system_sync_reports_failures() {
  // Asked of the installed host once; two threads that ask at once store the same answer.
  std::atomic<int>& known = platform_state().sync_reports;
  if (known.load() < 0) {
    // Linux reports a failed write to the device from syncfs since 5.8.
    std::string release;
    int major = 0;
    int minor = 0;
    bool told = file_host().kernel_release(release).ok() &&
                std::sscanf(release.c_str(), "%d.%d", &major, &minor) == 2;
    known.store(told && (major > 5 || (major == 5 && minor >= 8)) ? 1 : 0);
  }
  return known.load() == 1;
}

HostResult host_close(int handle) {
  // The handle is gone after close whatever it returns (EINTR included): never retried.
  HostCall closed = file_host().close(handle);
  if (closed.ok() || closed.failure == EINTR) return {};
  return failure(closed, FileStep::Write);
}

bool host_current_directory(std::string& path) {
  HostCall asked = uninterrupted([&] { return file_host().current_directory(path); });
  return asked.ok() && path.starts_with('/');
}

bool host_find_entry(const std::string& directory, const std::string& name, std::string& spelling) {
  std::string path = directory + (directory.ends_with('/') ? "" : "/") + name;
  HostFileInfo info;
  HostCall looked =
      uninterrupted([&] { return file_host().look(kWorkingFolder, path, false, info); });
  if (looked.ok() || looked.failure != ENOENT) {
    spelling = name;  // there, or the opening will report why it cannot be asked
    return true;
  }
  return find_spelling_ignoring_case(directory, name, spelling);
}

bool host_find_other_case(const std::string& directory, const std::string& name, bool fresh,
                          std::string& listed_as) {
  return find_spelling_ignoring_case(directory, name, listed_as, fresh);
}

bool host_listing_may_hold(const std::string& directory, const std::string& name, bool fresh) {
  return listing_holds(directory, name, fresh) != Listing::NotListed;
}

}  // namespace brondex
