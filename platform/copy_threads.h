// What a job's copy threads need of the host: a thread that takes no signal (every signal
// stays the main thread's, whose handlers remove the job's files and give the terminal
// back), the processors there are, and whether a file system's device turns a disk.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace brondex {

// Starts thread on work with every signal blocked; false when the system has no thread to
// give (EAGAIN and the like): the caller then does the work itself.
bool start_copy_thread(std::thread& thread, std::function<void()> work);
// The processors this process may run on (at least 1).
int processor_count();
// Whether the block device numbered device (a file's st_dev) says it turns (a disk with
// heads, where writes at several places at once cost seeks); false where it cannot be told.
bool device_is_rotational(uint64_t device);

}  // namespace brondex
