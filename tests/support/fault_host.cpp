#include "tests/support/fault_host.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

namespace brondex::test {
namespace {

FileHost& real() {
  return linux_file_host();
}

// Folds only ASCII capitals, so "Sub/NOTES.TXT" gives "notes.txt" and spellings that differ in
// case count as one file. A name ending in a slash gives an empty leaf.
std::string leaf_of(const std::string& name) {
  std::size_t slash = name.find_last_of('/');
  std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  std::transform(leaf.begin(), leaf.end(), leaf.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return leaf;
}

// Offset 512 and length 100 give "at 512, 100 bytes".
std::string at(int64_t offset, int64_t length) {
  return "at " + std::to_string(offset) + ", " + std::to_string(length) + " bytes";
}

// 7 becomes 3, but 1 stays 1: halving it to 0 would turn a short transfer into one that moves
// nothing, which for a read looks like the end of the file.
int64_t half_of(int64_t length) {
  return length >= 2 ? length / 2 : length;
}

// Where the calling thread's last call stands in the record, for its answer.
thread_local std::size_t t_last_call = 0;

}  // namespace

const char* call_name(HostCallKind kind) {
  static const char* const kNames[] = {
      "open",
      "open_folder",
      "look",
      "look_handle",
      "may_write",
      "read",
      "write",
      "copy_range",
      "next_extent",
      "punch_hole",
      "truncate",
      "close",
      "wait_in_transfers",
      "current_directory",
      "list_folder",
      "may_read",
      "open_unnamed",
      "link",
      "rename",
      "remove",
      "lock",
      "start_write_back",
      "sync_data",
      "sync_whole",
      "sync_file_system",
      "lease",
      "end_lease",
      "append_writes",
      "place",
  };
  return kNames[static_cast<int>(kind)];
}

// The two special outcomes are tested first because they are not errno values. An errno value
// gives its symbol, such as "EIO", and a number the C library does not know is shown in digits.
std::string failure_name(int failure) {
  if (failure == kShortTransfer) return "short";
  if (failure == kNothingMoved) return "nothing moved";
  const char* name = strerrorname_np(failure);
  return name != nullptr ? name : std::to_string(failure);
}

// Folder paths that end in a slash, "." or ".." share the label "folder" and so share its count.
// With role set, the label is what role returns for the lowercased leaf, and a fault must name
// that label.
std::string FaultHost::file_of_name(const std::string& name) const {
  std::string leaf = leaf_of(name);
  if (leaf.empty() || leaf == "." || leaf == "..") return "folder";
  return role ? role(leaf) : leaf;
}

// Takes the mutex itself, so it must not be called with the mutex held. Callers work out the label
// before record locks.
std::string FaultHost::file_of_handle(int handle) const {
  std::lock_guard<std::mutex> held(mutex_);
  for (const Handle& open : handles_) {
    if (open.handle == handle) return open.file;
  }
  return "handle " + std::to_string(handle);
}

namespace {

// Counts from 1: the first call for a key inserts 0 and returns 1. The caller must hold the mutex
// that guards the counts.
int count_one_more(std::vector<std::pair<std::string, int>>& counts, const std::string& key) {
  auto count = std::find_if(counts.begin(), counts.end(),
                            [&](const auto& entry) { return entry.first == key; });
  if (count == counts.end()) count = counts.insert(counts.end(), {key, 0});
  return ++count->second;
}

}  // namespace

// Gives 0 when the call is to go ahead untouched, else the planned failure. Above zero it is an
// errno value that ends the call; the special outcomes must be neither zero nor above it, or the
// callers would miss them.
int FaultHost::record(HostCallKind kind, const std::string& file, std::string arguments,
                      int handle) {
  std::lock_guard<std::mutex> held(mutex_);
  int number = count_one_more(counts_, file);
  int of_kind = count_one_more(kind_counts_, file + "\n" + call_name(kind));
  calls.push_back(
      {kind, file, number, std::move(arguments), 0, handle, std::this_thread::get_id()});
  // An index, not a pointer, since another thread's push_back may move the vector's elements
  // before this call is answered.
  t_last_call = calls.size() - 1;
  // A fault strikes once, so a caller that tries again after EINTR reaches the real host. Counting
  // has already been done above and goes on after the fault.
  if (fault_met || fault.failure == 0 || fault.file != file) return 0;
  // With a kind, the number counts that kind alone; without one, it counts every recorded call on
  // the file. After an open, the first write is call 2 of the file but write 1, so number 1 with
  // kind Write strikes the write, and number 1 with no kind strikes the open.
  if (fault.kind ? (*fault.kind != kind || fault.number != of_kind) : fault.number != number) {
    return 0;
  }
  fault_met = true;
  calls.back().answer = fault.failure;
  return fault.failure;
}

// Must follow record on the same thread, with no other record between, since t_last_call names the
// entry. A success changes nothing there, so a planned short transfer stays visible in the record;
// a real failure replaces it.
HostCall FaultHost::answered(HostCall answer) {
  std::lock_guard<std::mutex> held(mutex_);
  if (answer.failure != 0) calls[t_last_call].answer = answer.failure;
  return answer;
}

// A failed open has no handle to label, so nothing is kept.
void FaultHost::remember(const HostCall& opened, const std::string& file) {
  std::lock_guard<std::mutex> held(mutex_);
  if (opened.ok()) handles_.push_back({static_cast<int>(opened.value), file});
}

// A planned failure returns before the real open, so the file is neither made nor changed.
HostCall FaultHost::open(int folder, const std::string& name, const HostOpening& how) {
  std::string file = file_of_name(name);
  int failure = record(HostCallKind::Open, file, name);
  if (failure > 0) return answered({0, failure});
  HostCall opened = real().open(folder, name, how);
  remember(opened, file);
  return answered(opened);
}

// Every folder opened here has the one label "folder", so a fault's number counts across different
// folders.
HostCall FaultHost::open_folder(const std::string& path, bool listable) {
  int failure = record(HostCallKind::OpenFolder, "folder", path);
  if (failure > 0) return answered({0, failure});
  HostCall opened = real().open_folder(path, listable);
  remember(opened, "folder");
  return answered(opened);
}

HostCall FaultHost::look(int folder, const std::string& name, bool follow, HostFileInfo& info) {
  int failure = record(HostCallKind::Look, file_of_name(name), name);
  if (failure > 0) return answered({0, failure});
  return answered(real().look(folder, name, follow, info));
}

HostCall FaultHost::look_handle(int handle, HostFileInfo& info) {
  int failure = record(HostCallKind::LookHandle, file_of_handle(handle), "");
  if (failure > 0) return answered({0, failure});
  return answered(real().look_handle(handle, info));
}

HostCall FaultHost::may_write(int folder, const std::string& name, bool make_files) {
  int failure = record(HostCallKind::MayWrite, file_of_name(name), name);
  if (failure > 0) return answered({0, failure});
  return answered(real().may_write(folder, name, make_files));
}

HostCall FaultHost::read(int handle, int64_t offset, uint8_t* dest, int64_t length) {
  int failure = record(HostCallKind::Read, file_of_handle(handle), at(offset, length));
  if (failure > 0) return answered({0, failure});
  if (failure == kShortTransfer) length = half_of(length);
  return answered(real().read(handle, offset, dest, length));
}

// When nothing is to move, the answer is a success of 0 bytes and the real host is not called. A
// short write really writes the first half, so the caller can carry on from there.
HostCall FaultHost::write(int handle, int64_t offset, const uint8_t* source, int64_t length) {
  int failure = record(HostCallKind::Write, file_of_handle(handle), at(offset, length));
  if (failure > 0) return answered({0, failure});
  if (failure == kNothingMoved) return answered({0, 0});
  if (failure == kShortTransfer) length = half_of(length);
  return answered(real().write(handle, offset, source, length));
}

HostCall FaultHost::copy_range(int from, int64_t from_offset, int to, int64_t to_offset,
                               int64_t length) {
  // The call is the target's: a copy fills it.
  std::string arguments = "from " + file_of_handle(from) + " " + at(from_offset, length) + " to " +
                          std::to_string(to_offset);
  int failure = record(HostCallKind::CopyRange, file_of_handle(to), arguments);
  if (failure > 0) return answered({0, failure});
  if (failure == kNothingMoved) return answered({0, 0});
  if (failure == kShortTransfer) length = half_of(length);
  return answered(real().copy_range(from, from_offset, to, to_offset, length));
}

HostCall FaultHost::next_extent(int handle, int64_t offset, bool data) {
  std::string arguments = (data ? "data from " : "hole from ") + std::to_string(offset);
  int failure = record(HostCallKind::NextExtent, file_of_handle(handle), arguments);
  if (failure > 0) return answered({0, failure});
  return answered(real().next_extent(handle, offset, data));
}

HostCall FaultHost::punch_hole(int handle, int64_t offset, int64_t length) {
  int failure = record(HostCallKind::PunchHole, file_of_handle(handle), at(offset, length));
  if (failure > 0) return answered({0, failure});
  return answered(real().punch_hole(handle, offset, length));
}

HostCall FaultHost::file_system(int handle, HostFileSystem& info) {
  HostCall asked = real().file_system(handle, info);
  if (in_memory_answer) info.type = *in_memory_answer ? kTmpfsType : 0;
  if (block_size_answer) info.block_size = *block_size_answer;
  return asked;
}

HostCall FaultHost::truncate(int handle, int64_t length) {
  int failure = record(HostCallKind::Truncate, file_of_handle(handle), std::to_string(length));
  if (failure > 0) return answered({0, failure});
  return answered(real().truncate(handle, length));
}

// Label and record come first, while the handle is still in the table. The entry goes before the
// real close: once that is done, another thread's open may get the same number, and a later erase
// would drop the new file's label.
HostCall FaultHost::close(int handle) {
  int failure = record(HostCallKind::Close, file_of_handle(handle), "", handle);
  {
    std::lock_guard<std::mutex> held(mutex_);
    std::erase_if(handles_, [&](const Handle& open) { return open.handle == handle; });
  }
  // A failed close has closed the handle all the same, as on Linux.
  HostCall closed = real().close(handle);
  if (failure > 0) return answered({0, failure});
  return answered(closed);
}

HostCall FaultHost::wait_in_transfers(int handle) {
  int failure = record(HostCallKind::WaitInTransfers, file_of_handle(handle), "");
  if (failure > 0) return answered({0, failure});
  return answered(real().wait_in_transfers(handle));
}

HostCall FaultHost::current_directory(std::string& path) {
  int failure = record(HostCallKind::CurrentDirectory, "folder", "");
  if (failure > 0) return answered({0, failure});
  return answered(real().current_directory(path));
}

HostCall FaultHost::list_folder(const std::string& path, std::string& names) {
  int failure = record(HostCallKind::ListFolder, "folder", path);
  if (failure > 0) return answered({0, failure});
  return answered(real().list_folder(path, names));
}

HostCall FaultHost::may_read(int folder, const std::string& name) {
  int failure = record(HostCallKind::MayRead, file_of_name(name), name);
  if (failure > 0) return answered({0, failure});
  return answered(real().may_read(folder, name));
}

// The unnamed file is the joined file being made: it has no name of its own to go by.
HostCall FaultHost::open_unnamed(int folder) {
  int failure = record(HostCallKind::OpenUnnamed, "unnamed", "");
  if (failure > 0) return answered({0, failure});
  if (lacks_unnamed_files) return answered({0, EOPNOTSUPP});
  HostCall opened = real().open_unnamed(folder);
  remember(opened, "unnamed");
  return answered(opened);
}

HostCall FaultHost::link(int from_folder, const std::string& from_name, int to_folder,
                         const std::string& to_name, HostLinkFrom from) {
  int failure = record(HostCallKind::Link, file_of_name(to_name), from_name + " -> " + to_name);
  if (failure > 0) return answered({0, failure});
  if (lacks_links) return answered({0, EPERM});
  return answered(real().link(from_folder, from_name, to_folder, to_name, from));
}

HostCall FaultHost::rename(int folder, const std::string& from, const std::string& to,
                           bool replace) {
  int failure =
      record(HostCallKind::Rename, file_of_name(to), from + (replace ? " over " : " -> ") + to);
  if (failure > 0) return answered({0, failure});
  if (!replace && lacks_careful_rename) return answered({0, EINVAL});
  return answered(real().rename(folder, from, to, replace));
}

HostCall FaultHost::lock(int handle) {
  int failure = record(HostCallKind::Lock, file_of_handle(handle), "");
  if (failure > 0) return answered({0, failure});
  return answered(real().lock(handle));
}

HostCall FaultHost::lease(int handle, int signal_number) {
  int failure = record(HostCallKind::Lease, file_of_handle(handle), "");
  if (failure > 0) return answered({0, failure});
  if (lease_refusal != 0) return answered({0, lease_refusal});
  return answered(real().lease(handle, signal_number));
}

HostCall FaultHost::end_lease(int handle) {
  int failure = record(HostCallKind::EndLease, file_of_handle(handle), "");
  if (failure > 0) return answered({0, failure});
  return answered(real().end_lease(handle));
}

HostCall FaultHost::append_writes(int handle) {
  int failure = record(HostCallKind::AppendWrites, file_of_handle(handle), "");
  if (failure > 0) return answered({0, failure});
  return answered(real().append_writes(handle));
}

HostCall FaultHost::place(int handle) {
  int failure = record(HostCallKind::Place, file_of_handle(handle), "");
  if (failure > 0) return answered({0, failure});
  return answered(real().place(handle));
}

bool FaultHost::changes_unseen(int handle) {
  return real().changes_unseen(handle);
}

HostCall FaultHost::start_write_back(int handle) {
  int failure = record(HostCallKind::StartWriteBack, file_of_handle(handle), "");
  if (failure > 0) return answered({0, failure});
  return answered(real().start_write_back(handle));
}

HostCall FaultHost::sync_data(int handle) {
  int failure = record(HostCallKind::SyncData, file_of_handle(handle), "");
  if (failure > 0) return answered({0, failure});
  return answered(real().sync_data(handle));
}

HostCall FaultHost::sync_whole(int handle) {
  int failure = record(HostCallKind::SyncWhole, file_of_handle(handle), "");
  if (failure > 0) return answered({0, failure});
  return answered(real().sync_whole(handle));
}

HostCall FaultHost::sync_file_system(int handle) {
  int failure = record(HostCallKind::SyncFileSystem, file_of_handle(handle), "");
  if (failure > 0) return answered({0, failure});
  return answered(real().sync_file_system(handle));
}

HostCall FaultHost::kernel_release(std::string& release) {
  return real().kernel_release(release);
}

HostCall FaultHost::remove(int folder, const std::string& name) {
  int failure = record(HostCallKind::Remove, file_of_name(name), name);
  if (failure > 0) return answered({0, failure});
  return answered(real().remove(folder, name));
}

uint32_t FaultHost::user() {
  return real().user();
}

}  // namespace brondex::test
