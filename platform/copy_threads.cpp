#include "platform/copy_threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>
#include <system_error>

namespace brondex {

bool start_copy_thread(std::thread& thread, std::function<void()> work) {
  // A new thread starts with its creator's signal mask: all blocked for the moment of the
  // start, then the main thread's own again.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  if (pthread_sigmask(SIG_SETMASK, &all, &before) != 0) return false;
  bool started = true;
  try {
    thread = std::thread(std::move(work));
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

int processor_count() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  unsigned hint = std::thread::hardware_concurrency();
  return hint > 0 ? static_cast<int>(hint) : 1;
}

bool device_is_rotational(uint64_t device) {
  // A partition's own folder has no queue: its disk's is one level up.
  const std::string node =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
    std::ifstream flag(node + queue);
    int turns = 0;
    if (flag >> turns) return turns == 1;
  }
  return false;
}

}  // namespace brondex
