#include "engine/split_engine.h"

#include <cstdlib>

namespace brondex {

void run_split(std::string_view, int32_t, const Caller&) {
  std::abort();
}

}  // namespace brondex
