// A job's new files and the lock of its pieces: a file written under a temporary name
// takes its name once complete, and whatever the job leaves unfinished (a temporary file,
// the lock) is removed when its folder is released or the channels all close at the end.
#include "platform/host_files.h"
#include "platform/leftovers.h"
#include "services/channels/table.h"

namespace brondex {
namespace {

std::unique_ptr<PendingFile>& pending_slot(int number) {
  if (number < 1 || number > kHighestChannel) raise_error(Error::BadFileNameOrNumber);
  return channel_state().pending[static_cast<std::size_t>(number)];
}

void remove_pending(std::unique_ptr<PendingFile>& pending) {
  if (!pending) return;
  host_remove_at(pending->folder_handle, pending->temporary);
  forget_leftover(pending->leftover);
  host_drop_placeholder(pending->folder_handle, pending->final, pending->placeholder);
  pending.reset();
}

// The lock file of the pieces of file_name: its stem (the name less its number, "001")
// after the name rules, in lower case, between a dot and "lock": ".data.lock".
std::string lock_name(const HeldFolder& held, std::string_view file_name) {
  HeldFileName name = held_file_name(held, file_name);
  if (name.names_directory) raise_error(Error::BadFileName);
  NameComponent stem;
  std::string& text = name.last_full;
  if (text.size() >= 3) text.erase(text.size() - 3);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  stem.typed = "." + text + "lock";
  return host_spelling(stem);
}

// A new file takes its name in one rename over the older file where the look-up found
// one (whatever stands there by then is replaced), so that name never goes away, not even
// for a moment; else by the folder's way, only where nothing but the job's placeholder
// stands. A piece's older name taken away first was measured and is no cheaper: what a
// split over older pieces pays is the new file made and the older one freed, which any
// replacing of a name pays (bench/README).
HostResult put_in_place(PendingFile& pending) {
  if (pending.replace) {
    return host_rename_at(pending.folder_handle, pending.temporary, pending.final, true);
  }
  return host_give_free_name(pending.folder_handle, pending.temporary, pending.final,
                             pending.naming, pending.placeholder);
}

void give_up_lock() {
  std::unique_ptr<JobLock>& lock = channel_state().lock;
  if (!lock) return;
  // Removed while still held: a job that opened it meanwhile finds the name gone once it
  // has the lock, and takes it again under its name. Forgotten first: a signal's removal
  // after this one could take the name of another job's new lock.
  forget_leftover(lock->leftover);
  host_remove_at(lock->folder_handle, lock->name);
  host_close(lock->handle);
  lock.reset();
}

}  // namespace

void discard_pending_file(int number) {
  remove_pending(pending_slot(number));
}

void discard_job_files(int folder_handle) {
  for (std::unique_ptr<PendingFile>& pending : channel_state().pending) {
    if (pending && (folder_handle < 0 || pending->folder_handle == folder_handle)) {
      remove_pending(pending);
    }
  }
  const std::unique_ptr<JobLock>& lock = channel_state().lock;
  if (lock && (folder_handle < 0 || lock->folder_handle == folder_handle)) give_up_lock();
}

void place_new_file(int number, ErrorSite where) {
  ServiceCall call(where);
  close_channels({number});
  std::unique_ptr<PendingFile>& pending = pending_slot(number);
  if (!pending) return;
  HostResult renamed = put_in_place(*pending);
  if (!renamed.ok()) {
    remove_pending(pending);
    raise_error(renamed.error);
  }
  forget_leftover(pending->leftover);
  pending.reset();
}

void discard_new_file(int number) {
  discard_pending_file(number);
  try {
    close_channels({number});
  } catch (const RunTimeError&) {
    // the file is gone: what its close met is no longer the job's
  }
}

void lock_pieces(int folder, std::string_view file_name, bool pieces_written, ErrorSite where) {
  ServiceCall call(where);
  const HeldFolder& held = held_folder(folder);
  // A folder that keeps every name it is given could never lose the lock file again: a
  // split there is refused by its plan, and a join there only adds a name, never replaces.
  if (held.info.attributes_known && (held.info.append_only || held.info.immutable)) return;
  std::string name = lock_name(held, file_name);
  give_up_lock();
  int leftover = -1;
  HostResult taken = host_take_lock(held.handle, name, !pieces_written, leftover);
  if (!taken.ok()) raise_error(taken.error);
  if (taken.value < 0) return;
  auto lock = std::make_unique<JobLock>();
  lock->folder_handle = held.handle;
  lock->name = std::move(name);
  lock->handle = static_cast<int>(taken.value);
  lock->leftover = leftover;
  channel_state().lock = std::move(lock);
}

}  // namespace brondex
