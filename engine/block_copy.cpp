#include "engine/block_copy.h"

#include "services/channels.h"

namespace brondex {

// The channels decide how a run is moved or compared (the kernel's copy or a buffer,
// holes), so that there is one such policy and one buffer.
void copy_exactly(int from, int64_t from_position, int to, int64_t to_position, int64_t length,
                  ErrorSite where) {
  copy_run_at(from, from_position, to, to_position, length, where);
}

int64_t equal_prefix(int a, int64_t a_position, int b, int64_t b_position, int64_t length,
                     ErrorSite where) {
  return equal_run_at(a, a_position, b, b_position, length, where);
}

}  // namespace brondex
