// A file host for tests over the real files of a temporary folder: every call is passed on
// to the Linux file system and recorded in order (the call, its file, how many calls that
// file has met, the arguments), and one chosen call can fail instead. A failure is an errno
// value, so it goes through the same rules and errno table as a real one; a short transfer
// moves only half of what was asked. Calls may come from several threads at once (a job's
// copy threads): each is recorded whole, in the order they came.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_host.h"

namespace brondex::test {

enum class HostCallKind : uint8_t {
  Open,
  OpenFolder,
  Look,
  LookHandle,
  MayWrite,
  Read,
  Write,
  CopyRange,
  NextExtent,
  PunchHole,
  Truncate,
  Close,
  WaitInTransfers,
  CurrentDirectory,
  ListFolder,
  MayRead,
  OpenUnnamed,
  Link,
  Rename,
  Remove,
  Lock,
  StartWriteBack,
  SyncData,
  SyncWhole,
  SyncFileSystem,
  Lease,
  EndLease,
  AppendWrites,
  Place,
};
const char* call_name(HostCallKind kind);

// The failures that stand for a short transfer: half the bytes asked for are moved, or
// none at all (a write that stores nothing, a kernel copy that copies nothing).
inline constexpr int kShortTransfer = -1;
inline constexpr int kNothingMoved = -2;
// A failure's name as a row prints it ("ENOSPC", "short").
std::string failure_name(int failure);

struct RecordedCall {
  HostCallKind kind = HostCallKind::Open;
  std::string file;  // the file's role ("piece 2", "manifest", "folder"), see FaultHost::role
  int number = 0;    // the how-many-th call on that file, from 1
  std::string arguments;
  int answer = 0;          // the failure it answered with (a short transfer too), 0 for none
  int handle = -1;         // the handle it was made on, -1 for a call by name
  std::thread::id thread;  // the thread that made it: a job's copies run on several
};

// The file, and the how-many-th call on it, that fails; and how. With kind set, number
// counts only the calls of that kind on the file.
struct Fault {
  std::string file;
  int number = 0;
  int failure = 0;
  std::optional<HostCallKind> kind;
};

class FaultHost : public FileHost {
 public:
  // The role of a file under its last name component; by default the component itself.
  std::function<std::string(const std::string& name)> role;
  // Fails one call (none while failure is 0); the call fails once, later calls pass.
  Fault fault;
  bool fault_met = false;
  std::vector<RecordedCall> calls;
  // The calls this file system lacks, refused as such file systems refuse them: a rename
  // that replaces nothing (EINVAL, FUSE), a second name (EPERM, FAT), an unnamed file
  // (EOPNOTSUPP). The refusal is the call's answer unless the fault takes it.
  bool lacks_careful_rename = false;
  bool lacks_links = false;
  bool lacks_unnamed_files = false;
  // Answers in place of the file system's own, for choosing the way a copy takes: whether
  // it lies in memory, and its block size.
  std::optional<bool> in_memory_answer;
  std::optional<int64_t> block_size_answer;
  // A host that grants no lease answers every one with this failure (0: the file system's
  // own answer).
  int lease_refusal = 0;

  HostCall open(int folder, const std::string& name, const HostOpening& how) override;
  HostCall open_folder(const std::string& path, bool listable) override;
  HostCall look(int folder, const std::string& name, bool follow, HostFileInfo& info) override;
  HostCall look_handle(int handle, HostFileInfo& info) override;
  HostCall may_write(int folder, const std::string& name, bool make_files) override;
  HostCall read(int handle, int64_t offset, uint8_t* dest, int64_t length) override;
  HostCall write(int handle, int64_t offset, const uint8_t* source, int64_t length) override;
  HostCall copy_range(int from, int64_t from_offset, int to, int64_t to_offset,
                      int64_t length) override;
  HostCall next_extent(int handle, int64_t offset, bool data) override;
  HostCall punch_hole(int handle, int64_t offset, int64_t length) override;
  HostCall file_system(int handle, HostFileSystem& info) override;
  HostCall truncate(int handle, int64_t length) override;
  HostCall close(int handle) override;
  HostCall wait_in_transfers(int handle) override;
  HostCall current_directory(std::string& path) override;
  HostCall list_folder(const std::string& path, std::string& names) override;
  HostCall may_read(int folder, const std::string& name) override;
  HostCall open_unnamed(int folder) override;
  HostCall link(int from_folder, const std::string& from_name, int to_folder,
                const std::string& to_name, HostLinkFrom from) override;
  HostCall rename(int folder, const std::string& from, const std::string& to,
                  bool replace) override;
  HostCall remove(int folder, const std::string& name) override;
  HostCall lock(int handle) override;
  HostCall lease(int handle, int signal_number) override;
  HostCall end_lease(int handle) override;
  HostCall append_writes(int handle) override;
  HostCall place(int handle) override;
  bool changes_unseen(int handle) override;
  HostCall start_write_back(int handle) override;
  HostCall sync_data(int handle) override;
  HostCall sync_whole(int handle) override;
  HostCall sync_file_system(int handle) override;
  HostCall kernel_release(std::string& release) override;
  uint32_t user() override;

 private:
  struct Handle {
    int handle = -1;
    std::string file;
  };
  mutable std::mutex mutex_;  // over the record and the handles
  std::vector<Handle> handles_;
  std::vector<std::pair<std::string, int>> counts_;       // calls by file
  std::vector<std::pair<std::string, int>> kind_counts_;  // calls by file and kind

  std::string file_of_name(const std::string& name) const;
  std::string file_of_handle(int handle) const;
  // Records the call; the failure it is to answer with, 0 when it is to be made.
  int record(HostCallKind kind, const std::string& file, std::string arguments, int handle = -1);
  HostCall answered(HostCall answer);
  void remember(const HostCall& opened, const std::string& file);
};

// Installs a host for as long as it lives.
struct InstalledFileHost {
  explicit InstalledFileHost(FileHost& host) { install_file_host(host); }
  ~InstalledFileHost() { reset_file_host(); }
  InstalledFileHost(const InstalledFileHost&) = delete;
  InstalledFileHost& operator=(const InstalledFileHost&) = delete;
};

}  // namespace brondex::test
