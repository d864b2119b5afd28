// The Linux file system as the file host: each member is the one system call it names,
// with errno as its failure code; no rule of retrying or continuing lives here.
#include "platform/file_host.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string_view>

namespace brondex {
namespace {

static_assert(kWorkingFolder == AT_FDCWD);

// The host moves at most this many bytes in one call.
constexpr int64_t kLongestCall = 0x7FFFF000;

size_t call_size(int64_t length) {
  return static_cast<size_t>(std::clamp<int64_t>(length, 0, kLongestCall));
}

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
  info.allocated = static_cast<int64_t>(st.st_blocks) * 512;  // st_blocks counts 512-byte units
  return info;
}

int open_flags(const HostOpening& how) {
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
  if (!how.wait) flags |= O_NONBLOCK;
  return flags;
}

struct LinuxFileHost final : FileHost {
  HostCall open(int folder, const std::string& name, const HostOpening& how) override {
    return answer(openat(folder, name.c_str(), open_flags(how), 0666));
  }

  HostCall open_folder(const std::string& path, bool listable) override {
    int flags = (listable ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC;
    return answer(::open(path.c_str(), flags));
  }

  HostCall look(int folder, const std::string& name, bool follow, HostFileInfo& info) override {
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
      return {0, errno};
    info = info_of(st);
    return {};
  }

  HostCall look_handle(int handle, HostFileInfo& info) override {
    struct stat st {};
    if (fstat(handle, &st) != 0) return {0, errno};
    info = info_of(st);
    if (S_ISBLK(st.st_mode)) {
      // a block device (a disk image) has no st_size: its end is where a seek there lands,
      // and all of it is data
      const off_t place = lseek(handle, 0, SEEK_CUR);
      const off_t end = lseek(handle, 0, SEEK_END);
      if (place < 0 || end < 0 || lseek(handle, place, SEEK_SET) < 0) return {0, errno};
      info.size = static_cast<int64_t>(end);
      info.allocated = info.size;
    }
    return {};
  }

  HostCall may_write(int folder, const std::string& name, bool make_files) override {
    int wanted = make_files ? W_OK | X_OK : W_OK;
    return answer(faccessat(folder, name.c_str(), wanted, AT_EACCESS));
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
    loff_t in = from_offset;
    loff_t out = to_offset;
    return answer(copy_file_range(from, &in, to, &out, call_size(length), 0));
  }

  HostCall next_extent(int handle, int64_t offset, bool data) override {
    return answer(lseek(handle, offset, data ? SEEK_DATA : SEEK_HOLE));
  }

  HostCall punch_hole(int handle, int64_t offset, int64_t length) override {
    return answer(fallocate(handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length));
  }

  bool in_memory(int handle) override {
    struct statfs fs {};
    return fstatfs(handle, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
  }

  int64_t block_size(int handle) override {
    struct statfs fs {};
    return fstatfs(handle, &fs) == 0 ? static_cast<int64_t>(fs.f_bsize) : 0;
  }

  HostCall truncate(int handle, int64_t length) override {
    return answer(ftruncate(handle, length));
  }

  HostCall close(int handle) override { return answer(::close(handle)); }

  HostCall wait_in_transfers(int handle) override {
    int flags = fcntl(handle, F_GETFL);
    if (flags < 0) return {0, errno};
    if ((flags & O_NONBLOCK) == 0) return {};
    return answer(fcntl(handle, F_SETFL, flags & ~O_NONBLOCK));
  }

  HostCall current_directory(std::string& path) override {
    std::string buffer(PATH_MAX, '\0');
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
    errno = 0;
    while (const dirent* entry = readdir(listing.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.append(name);
      names.push_back('\0');
      ++count;
    }
    return {count, errno};
  }
};

constinit LinuxFileHost g_linux_file_host;

}  // namespace

FileHost& linux_file_host() {
  return g_linux_file_host;
}

}  // namespace brondex
