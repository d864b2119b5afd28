// A file that a job completes in place, watched for what another process does to it while
// the job writes: a write lease where the host grants one, so that another process's opening
// or truncation of the file is told to the job (a signal whose handler only notes it) and
// waits until the job has given the lease up; else every write appended (O_APPEND) and its
// landing place checked, so that a file cut short or grown meanwhile is never written at the
// wrong place.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host_files.h"
#include "platform/lease_state.h"

namespace brondex {

enum class HostWatch : uint8_t { Lease, Appending };
// Watches the file open as handle (for writing) from now on: a write lease, or where the
// host grants none (a file system without leases, a file of another user) or would not see
// a change made elsewhere (FUSE, network file systems), its writes appended. A lease refused
// because the file is open elsewhere (EAGAIN) is Error::PermissionDenied: the job does not
// start. how tells the way taken.
HostResult host_watch_file(int handle, HostWatch& how);
// Whether another process has opened or truncated the leased file since the lease was taken.
bool host_lease_broken();
// Gives the lease up: whoever waits for the file goes on.
void host_end_lease();
// The leased handle has been closed, which gave the lease up.
void host_forget_lease();
// Appends length bytes to the file open as handle (made to append by host_watch_file), each
// write's landing place checked against expected, where the file must end before it: a
// file cut short or grown by another process meanwhile has what the write put in the wrong
// place cut back, and the result is Error::PermissionDenied. Value: the bytes written.
HostResult host_append(int handle, int64_t expected, const uint8_t* source, int64_t length);

}  // namespace brondex
