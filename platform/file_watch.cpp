#include "platform/file_watch.h"

#include <errno.h>
#include <signal.h>

namespace brondex {
namespace {

// Only notes the break: the copy looks at the note between its bounded steps.
void on_lease_break(int) {
  file_watch_state().broken = 1;
}

// While the lease is held, the signal only notes the break; before and after, it ends the
// program as it did.
void note_breaks(FileWatchState& state) {
  struct sigaction action {};
  action.sa_handler = on_lease_break;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(lease_break_signal(), &action, &state.ending);
}

void end_on_signal_again(FileWatchState& state) {
  sigaction(lease_break_signal(), &state.ending, nullptr);
}

HostResult failure(const HostCall& call) {
  return {0, host_error_number(call.failure, FileStep::Write)};
}

}  // namespace

int lease_break_signal() {
  return SIGRTMAX;
}

HostResult host_watch_file(int handle, HostWatch& how) {
  FileWatchState& state = file_watch_state();
  if (state.leased < 0 && !file_host().changes_unseen(handle)) {
    state.broken = 0;
    note_breaks(state);
    HostCall leased =
        host_uninterrupted([&] { return file_host().lease(handle, lease_break_signal()); });
    if (leased.ok()) {
      state.leased = handle;
      how = HostWatch::Lease;
      return {};
    }
    end_on_signal_again(state);
    // Another opening of the file, here or in another process: it could change the file
    // unseen.
    if (leased.failure == EAGAIN) return {0, Error::PermissionDenied};
  }
  how = HostWatch::Appending;
  HostCall appending = host_uninterrupted([&] { return file_host().append_writes(handle); });
  return appending.ok() ? HostResult{} : failure(appending);
}

bool host_lease_broken() {
  const FileWatchState& state = file_watch_state();
  return state.leased >= 0 && state.broken != 0;
}

void host_end_lease() {
  FileWatchState& state = file_watch_state();
  if (state.leased < 0) return;
  host_uninterrupted([&] { return file_host().end_lease(state.leased); });
  state.leased = -1;
  end_on_signal_again(state);
}

void host_forget_lease() {
  FileWatchState& state = file_watch_state();
  if (state.leased < 0) return;
  state.leased = -1;
  end_on_signal_again(state);
}

HostResult host_append(int handle, int64_t expected, const uint8_t* source, int64_t length) {
  int64_t done = 0;
  while (done < length) {
    HostCall wrote = host_uninterrupted(
        [&] { return file_host().write(handle, kWhereItStands, source + done, length - done); });
    if (!wrote.ok()) return failure(wrote);
    if (wrote.value == 0) break;  // nothing stored: the caller's short write
    HostCall end = host_uninterrupted([&] { return file_host().place(handle); });
    if (!end.ok()) return failure(end);
    const int64_t landed = end.value - wrote.value;
    if (landed != expected + done) {
      // Cut back to where this write began, but only while the file still ends where it
      // left it: a later change of another's is not cut.
      HostFileInfo info;
      if (host_uninterrupted([&] { return file_host().look_handle(handle, info); }).ok() &&
          info.size == end.value) {
        host_uninterrupted([&] { return file_host().truncate(handle, landed); });
      }
      return {done, Error::PermissionDenied};
    }
    done += wrote.value;
  }
  return {done, Error::None};
}

}  // namespace brondex
