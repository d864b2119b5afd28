#include "platform/host_files.h"

#include "platform/directory_index.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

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

Error error_of(int host_error, FileStep step) {
  for (const ErrnoRow& row : kErrnoTable) {
    if ((row.host_error == host_error || row.host_error == 0) && step_matches(row.step, step)) {
      return row.error;
    }
  }
  return Error::DeviceIoError;
}

HostResult failure(FileStep step) {
  int host_error = errno;
  return {
      0,
      error_of(host_error, step),
  };
}

// The host moves at most this many bytes in one call.
constexpr int64_t kLongestCall = 0x7FFFF000;

size_t transfer_size(int64_t length) {
  return static_cast<size_t>(std::clamp<int64_t>(length, 0, kLongestCall));
}

// One transfer of length bytes; call(done, size) moves bytes from offset done on.
// A positioned transfer (a disk file) goes on after a short count until the end of the
// data or an error: a file system may move fewer bytes than asked in the middle of a
// file, and taking that for the end would put zero bytes in place of data. An error
// there fails the whole transfer with its own number. A device's transfer ends at its
// first short count, as a terminal or a pipe delivers what it has.
enum class Placing : uint8_t { Positioned, Stream };

template <class Call>
HostResult transfer(FileStep step, Placing placing, int64_t length, Call call) {
  int64_t done = 0;
  do {
    size_t size = transfer_size(length - done);
    ssize_t moved = call(done, size);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) {
      return (done > 0 && placing == Placing::Stream) ? HostResult{done, Error::None}
                                                      : failure(step);
    }
    done += moved;
    if (moved == 0 || (placing == Placing::Stream && static_cast<size_t>(moved) < size)) break;
  } while (done < length);
  return {done, Error::None};
}

HostFileInfo info_of(const struct stat& st) {
  HostFileInfo info;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    info.type = HostFileType::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = HostFileType::Directory;
  } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    info.type = HostFileType::Device;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = HostFileType::Link;
  } else {
    info.type = HostFileType::Other;
  }
  info.size = static_cast<int64_t>(st.st_size);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.links = static_cast<uint64_t>(st.st_nlink);
  info.regular_file = S_ISREG(st.st_mode);
  info.fifo = S_ISFIFO(st.st_mode);
  info.allocated = static_cast<int64_t>(st.st_blocks) * 512;  // st_blocks counts 512-byte units
  return info;
}

int access_flags(HostAccess access) {
  switch (access) {
    case HostAccess::Read:
      return O_RDONLY;
    case HostAccess::Write:
      return O_WRONLY;
    case HostAccess::ReadWrite:
      break;
  }
  return O_RDWR;
}

// Every opening is made without waiting: a FIFO's opening would wait for its other end.
// A file someone holds a lease on refuses such an opening (EWOULDBLOCK) instead of making
// it wait until the lease is given up, so that one is made again, waiting. A FIFO put in
// place meanwhile must not make it wait for ever: a write-only opening asks for reading
// too, which a FIFO grants at once.
template <class Open>
HostResult open_without_waiting(int flags, FileStep step, Open open_with) {
  flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  for (;;) {
    int handle = open_with(flags);
    if (handle >= 0) return {handle, Error::None};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || (flags & O_NONBLOCK) == 0) return failure(step);
    flags &= ~O_NONBLOCK;
    if ((flags & O_ACCMODE) == O_WRONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
  }
}

}  // namespace

HostResult host_open(const std::string& path, HostAccess access, bool create, FileStep step) {
  int flags = access_flags(access) | (create ? O_CREAT : 0);
  return open_without_waiting(flags, step,
                              [&](int with) { return open(path.c_str(), with, 0666); });
}

HostResult host_open_folder(const std::string& path) {
  // Read access lets the folder be listed; a folder that may only be passed through is
  // still held, for looking up and opening its files.
  for (int flags : {O_RDONLY | O_DIRECTORY | O_CLOEXEC, O_PATH | O_DIRECTORY | O_CLOEXEC}) {
    for (;;) {
      int handle = open(path.c_str(), flags);
      if (handle >= 0) return {handle, Error::None};
      if (errno != EINTR) break;
    }
    if (errno != EACCES) break;
  }
  return failure(FileStep::OpenBinary);
}

HostResult host_look_at(int folder, const std::string& name, bool follow, HostFileInfo& info) {
  struct stat st {};
  if (fstatat(folder, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
    info = info_of(st);
    return {1, Error::None};
  }
  if (errno == ENOENT) return {0, Error::None};
  return failure(FileStep::OpenInput);
}

Error host_write_refusal_at(int folder, const std::string& name) {
  int wanted = name == "." ? W_OK | X_OK : W_OK;
  if (faccessat(folder, name.c_str(), wanted, AT_EACCESS) == 0) return Error::None;
  return failure(FileStep::OpenBinary).error;
}

HostResult host_open_at(int folder, const std::string& name, HostAccess access, HostCreate create,
                        bool follow, FileStep step) {
  int flags = access_flags(access) | (follow ? 0 : O_NOFOLLOW);
  if (create == HostCreate::IfMissing) flags |= O_CREAT;
  if (create == HostCreate::Only) flags |= O_CREAT | O_EXCL;
  return open_without_waiting(flags, step,
                              [&](int with) { return openat(folder, name.c_str(), with, 0666); });
}

void host_wait_in_transfers(int handle) {
  int flags = fcntl(handle, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
}

bool host_open_refused(const HostResult& result) {
  return result.error == Error::PathFileAccessError || result.error == Error::PermissionDenied;
}

HostResult host_file_info(int handle, HostFileInfo& info) {
  struct stat st {};
  if (fstat(handle, &st) != 0) return failure(FileStep::Read);
  info = info_of(st);
  if (S_ISBLK(st.st_mode)) {
    // a block device (a disk image) has no st_size: its end is where a seek there lands,
    // and all of it is data
    const off_t place = lseek(handle, 0, SEEK_CUR);
    const off_t end = lseek(handle, 0, SEEK_END);
    if (place < 0 || end < 0 || lseek(handle, place, SEEK_SET) < 0) return failure(FileStep::Read);
    info.size = static_cast<int64_t>(end);
    info.allocated = info.size;
  }
  return {};
}

bool host_path_info(const std::string& path, HostFileInfo& info) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  info = info_of(st);
  return true;
}

HostResult host_read(int handle, uint8_t* dest, int64_t length) {
  return transfer(FileStep::Read, Placing::Stream, length,
                  [&](int64_t done, size_t size) { return read(handle, dest + done, size); });
}

HostResult host_read_at(int handle, int64_t offset, uint8_t* dest, int64_t length) {
  return transfer(FileStep::Read, Placing::Positioned, length, [&](int64_t done, size_t size) {
    return pread(handle, dest + done, size, offset + done);
  });
}

HostResult host_write(int handle, const uint8_t* source, int64_t length) {
  return transfer(FileStep::Write, Placing::Stream, length,
                  [&](int64_t done, size_t size) { return write(handle, source + done, size); });
}

HostResult host_write_at(int handle, int64_t offset, const uint8_t* source, int64_t length) {
  return transfer(FileStep::Write, Placing::Positioned, length, [&](int64_t done, size_t size) {
    return pwrite(handle, source + done, size, offset + done);
  });
}

HostResult host_copy_range(int from, int64_t from_offset, int to, int64_t to_offset, int64_t length,
                           bool& unsupported) {
  unsupported = false;
  loff_t in = from_offset;
  loff_t out = to_offset;
  for (;;) {
    ssize_t moved = copy_file_range(from, &in, to, &out, transfer_size(length), 0);
    if (moved >= 0) return {moved, Error::None};
    switch (errno) {
      case EINTR:
        continue;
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
        return failure(FileStep::Write);
    }
  }
}

namespace {

int64_t next_extent(int handle, int64_t offset, int whence) {
  off_t found = lseek(handle, offset, whence);
  if (found >= 0) return found;
  if (errno == ENXIO) return kNoExtent;  // offset at or past the end
  return whence == SEEK_DATA ? offset : INT64_MAX;
}

}  // namespace

int64_t host_next_data(int handle, int64_t offset) {
  return next_extent(handle, offset, SEEK_DATA);
}

int64_t host_next_hole(int handle, int64_t offset) {
  int64_t hole = next_extent(handle, offset, SEEK_HOLE);
  return hole == kNoExtent ? offset : hole;  // past the end: a hole from here
}

bool host_punch_hole(int handle, int64_t offset, int64_t length) {
  for (;;) {
    if (fallocate(handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) == 0) {
      return true;
    }
    if (errno != EINTR) return false;
  }
}

bool host_kernel_copy_wins_anywhere(int handle) {
  struct statfs fs {};
  return fstatfs(handle, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

HostResult host_truncate(int handle, int64_t length) {
  for (;;) {
    if (ftruncate(handle, length) == 0) return {};
    if (errno != EINTR) return failure(FileStep::Write);
  }
}

HostResult host_close(int handle) {
  // The handle is gone after close whatever it returns (EINTR included): never retried.
  if (close(handle) == 0 || errno == EINTR) return {};
  return failure(FileStep::Write);
}

bool host_current_directory(std::string& path) {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      path = buffer.c_str();
      return path.starts_with('/');
    }
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
}

bool host_find_entry(const std::string& directory, const std::string& name, std::string& spelling) {
  std::string path = directory + (directory.ends_with('/') ? "" : "/") + name;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
    spelling = name;  // there, or the opening will report why it cannot be asked
    return true;
  }
  return find_spelling_ignoring_case(directory, name, spelling);
}

bool host_find_other_case(const std::string& directory, const std::string& name, bool fresh,
                          std::string& listed_as) {
  return find_spelling_ignoring_case(directory, name, listed_as, fresh);
}

}  // namespace brondex
