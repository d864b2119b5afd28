// The Linux file system as the file host: each member is the one system call it names,
// with errno as its failure code; no rule of retrying or continuing lives here.
#include "platform/file_host.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string_view>

namespace brondex {
namespace {

static_assert(kWorkingFolder == AT_FDCWD);
static_assert(kTmpfsType == TMPFS_MAGIC);

// The host moves at most this many bytes in one call.
constexpr int64_t kLongestCall = 0x7FFFF000;

// A negative length becomes 0 instead of a huge size_t, and a long one is cut: a request for
// 3221225472 bytes moves at most 2147479552, so the caller must go on from the count returned.
size_t call_size(int64_t length) {
  return static_cast<size_t>(std::clamp<int64_t>(length, 0, kLongestCall));
}

// errno is read here, so the system call has to be the argument itself, with nothing run in
// between that could overwrite it.
HostCall answer(int64_t value) {
  if (value < 0) return {0, errno};
  return {value, 0};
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
  // Known by its device number, never by a read, which would take bytes from a terminal.
  info.holds_nothing = S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
  info.allocated = static_cast<int64_t>(st.st_blocks) * 512;  // st_blocks counts 512-byte units
  info.owner = static_cast<uint32_t>(st.st_uid);
  info.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  info.sticky = (st.st_mode & S_ISVTX) != 0;
  return info;
}

// The same from statx, with the attributes the file system reports.
HostFileInfo info_of(const struct statx& sx) {
  struct stat st {};
  st.st_mode = sx.stx_mode;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st.st_ino = static_cast<ino_t>(sx.stx_ino);
  st.st_nlink = sx.stx_nlink;
  st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  st.st_uid = sx.stx_uid;
  HostFileInfo info = info_of(st);
  constexpr uint64_t kBoth = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  info.attributes_known = (sx.stx_attributes_mask & kBoth) == kBoth;
  info.append_only = (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
  info.immutable = (sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
  return info;
}

// One statx, or where the kernel has none, one fstatat (no attributes then).
HostCall look_with_attributes(int folder, const char* name, int flags, HostFileInfo& info) {
  struct statx sx {};
  if (statx(folder, name, flags, STATX_BASIC_STATS, &sx) == 0) {
    info = info_of(sx);
    return {};
  }
  // Only a missing system call leads to the fallback; any other failure, such as ENOENT, is
  // already the answer.
  if (errno != ENOSYS) return {0, errno};
  struct stat st {};
  if (fstatat(folder, name, &st, flags) != 0) return {0, errno};
  info = info_of(st);
  return {};
}

int open_flags(const HostOpening& how) {
  // The handle is not passed on to a program this process executes, and opening a terminal does
  // not make it the controlling one.
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (how.access) {
    case HostAccess::Read:
      flags |= O_RDONLY;
      break;
    case HostAccess::Write:
      flags |= O_WRONLY;
      break;
    case HostAccess::ReadWrite:
      flags |= O_RDWR;
      break;
  }
  if (how.create == HostCreate::IfMissing) flags |= O_CREAT;
  if (how.create == HostCreate::Only) flags |= O_CREAT | O_EXCL;
  if (!how.follow) flags |= O_NOFOLLOW;
  // The flag stays on the handle after the opening and affects its transfers too, until
  // wait_in_transfers clears it.
  if (!how.wait) flags |= O_NONBLOCK;
  return flags;
}

struct LinuxFileHost final : FileHost {
  HostCall open(int folder, const std::string& name, const HostOpening& how) override {
    return answer(openat(folder, name.c_str(), open_flags(how), 0666));
  }

  HostCall open_folder(const std::string& path, bool listable) override {
    // O_PATH needs no read permission on the folder, but its handle serves only as a base for
    // names: listing or syncing through it fails with EBADF.
    int flags = (listable ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC;
    return answer(::open(path.c_str(), flags));
  }

  HostCall look(int folder, const std::string& name, bool follow, HostFileInfo& info) override {
    return look_with_attributes(folder, name.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, info);
  }

  HostCall look_handle(int handle, HostFileInfo& info) override {
    // The empty name with AT_EMPTY_PATH asks about the open handle itself, so a file renamed or
    // removed since is still the one described.
    HostCall looked = look_with_attributes(handle, "", AT_EMPTY_PATH, info);
    if (!looked.ok() || info.type != HostFileType::Regular || info.regular_file) return looked;
    // a block device (a disk image) has no st_size: its end is where a seek there lands,
    // and all of it is data
    const off_t place = lseek(handle, 0, SEEK_CUR);
    const off_t end = lseek(handle, 0, SEEK_END);
    // Finding the end moved the handle's position, which transfers at kWhereItStands depend on, so
    // it is put back before success is reported.
    if (place < 0 || end < 0 || lseek(handle, place, SEEK_SET) < 0) return {0, errno};
    info.size = static_cast<int64_t>(end);
    info.allocated = info.size;
    return {};
  }

  HostCall may_write(int folder, const std::string& name, bool make_files) override {
    int wanted = make_files ? W_OK | X_OK : W_OK;
    // Without AT_EACCESS the check would use the real user id, while openings are judged by the
    // effective one.
    return answer(faccessat(folder, name.c_str(), wanted, AT_EACCESS));
  }

  HostCall may_read(int folder, const std::string& name) override {
    return answer(faccessat(folder, name.c_str(), R_OK, AT_EACCESS));
  }

  HostCall read(int handle, int64_t offset, uint8_t* dest, int64_t length) override {
    if (offset == kWhereItStands) return answer(::read(handle, dest, call_size(length)));
    return answer(pread(handle, dest, call_size(length), offset));
  }

  HostCall write(int handle, int64_t offset, const uint8_t* source, int64_t length) override {
    if (offset == kWhereItStands) return answer(::write(handle, source, call_size(length)));
    return answer(pwrite(handle, source, call_size(length), offset));
  }

  HostCall copy_range(int from, int64_t from_offset, int to, int64_t to_offset,
                      int64_t length) override {
    // The kernel advances these copies and leaves both handles' own positions alone; the caller
    // moves its offsets on by the count returned.
    loff_t in = from_offset;
    loff_t out = to_offset;
    return answer(copy_file_range(from, &in, to, &out, call_size(length), 0));
  }

  HostCall next_extent(int handle, int64_t offset, bool data) override {
    // This seek moves the handle's position, so a later transfer at kWhereItStands would start
    // from the extent found.
    return answer(lseek(handle, offset, data ? SEEK_DATA : SEEK_HOLE));
  }

  HostCall punch_hole(int handle, int64_t offset, int64_t length) override {
    return answer(fallocate(handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length));
  }

  HostCall file_system(int handle, HostFileSystem& info) override {
    struct statfs fs {};
    if (fstatfs(handle, &fs) != 0) return {0, errno};
    info.type = static_cast<uint64_t>(fs.f_type);
    info.block_size = static_cast<int64_t>(fs.f_bsize);
    return {};
  }

  HostCall truncate(int handle, int64_t length) override {
    return answer(ftruncate(handle, length));
  }

  HostCall close(int handle) override { return answer(::close(handle)); }

  HostCall rename(int folder, const std::string& from, const std::string& to,
                  bool replace) override {
    return answer(
        renameat2(folder, from.c_str(), folder, to.c_str(), replace ? 0U : RENAME_NOREPLACE));
  }

  HostCall remove(int folder, const std::string& name) override {
    return answer(unlinkat(folder, name.c_str(), 0));
  }

  HostCall lock(int handle) override { return answer(flock(handle, LOCK_EX | LOCK_NB)); }

  HostCall lease(int handle, int signal_number) override {
    if (fcntl(handle, F_SETSIG, signal_number) != 0) return {0, errno};
    return answer(fcntl(handle, F_SETLEASE, F_WRLCK));
  }

  HostCall end_lease(int handle) override { return answer(fcntl(handle, F_SETLEASE, F_UNLCK)); }

  HostCall append_writes(int handle) override {
    int flags = fcntl(handle, F_GETFL);
    if (flags < 0) return {0, errno};
    return answer(fcntl(handle, F_SETFL, flags | O_APPEND));
  }

  HostCall place(int handle) override { return answer(lseek(handle, 0, SEEK_CUR)); }

  bool changes_unseen(int handle) override {
    // FUSE, NFS, SMB (old and new), CIFS, 9P, Ceph, AFS, Coda
    static constexpr uint32_t kElsewhere[] = {0x65735546, 0x6969,     0x517B,
                                              0xFE534D42, 0xFF534D42, 0x01021997,
                                              0x00C36400, 0x5346414F, 0x73757245};
    struct statfs fs {};
    if (fstatfs(handle, &fs) != 0) return false;
    const auto type = static_cast<uint32_t>(fs.f_type);
    return std::find(std::begin(kElsewhere), std::end(kElsewhere), type) != std::end(kElsewhere);
  }

  HostCall wait_in_transfers(int handle) override {
    int flags = fcntl(handle, F_GETFL);
    if (flags < 0) return {0, errno};
    if ((flags & O_NONBLOCK) == 0) return {};
    // F_SETFL replaces the status flags as a set, so the others are read first and handed back.
    return answer(fcntl(handle, F_SETFL, flags & ~O_NONBLOCK));
  }

  HostCall open_unnamed(int folder) override {
    // O_EXCL is left out because with O_TMPFILE it would forbid giving the file a name later.
    return answer(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  }

  HostCall link(int from_folder, const std::string& from_name, int to_folder,
                const std::string& to_name, HostLinkFrom from) override {
    int flags = 0;
    if (from == HostLinkFrom::FollowedName) flags = AT_SYMLINK_FOLLOW;
    if (from == HostLinkFrom::Handle) flags = AT_EMPTY_PATH;
    return answer(linkat(from_folder, from_name.c_str(), to_folder, to_name.c_str(), flags));
  }

  uint32_t user() override { return static_cast<uint32_t>(geteuid()); }

  HostCall start_write_back(int handle) override {
    // Offset 0 with a count of 0 covers the file through to its end.
    return answer(sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE));
  }

  HostCall sync_data(int handle) override { return answer(fdatasync(handle)); }

  HostCall sync_whole(int handle) override { return answer(fsync(handle)); }

  HostCall sync_file_system(int handle) override { return answer(syncfs(handle)); }

  HostCall kernel_release(std::string& release) override {
    struct utsname name {};
    if (uname(&name) != 0) return {0, errno};
    release = name.release;
    return {};
  }

  HostCall current_directory(std::string& path) override {
    std::string buffer(PATH_MAX, '\0');
    // Only a buffer that is too small is retried, at double the size; on any other failure path is
    // left untouched.
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return {0, errno};
      buffer.resize(buffer.size() * 2);
    }
    path = buffer.c_str();
    return {};
  }

  HostCall list_folder(const std::string& path, std::string& names) override {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(path.c_str()), closedir);
    if (!listing) return {0, errno};
    int64_t count = 0;
    // readdir returns null both at the end and on failure; clearing errno first lets the return
    // below tell them apart.
    errno = 0;
    while (const dirent* entry = readdir(listing.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.append(name);
      names.push_back('\0');
      ++count;
    }
    // After a failure midway, names keeps the entries read so far. The result is built before
    // listing is closed, so closedir cannot change the errno it carries.
    return {count, errno};
  }
};

// Constant initialization makes the host usable even from constructors of other global objects.
constinit LinuxFileHost g_linux_file_host;

}  // namespace

FileHost& linux_file_host() {
  return g_linux_file_host;
}

}  // namespace brondex
