#include "engine/join_engine.h"

#include <cstdlib>

namespace brondex {

void run_join(const Manifest&, const Caller&) {
  std::abort();
}

}  // namespace brondex
