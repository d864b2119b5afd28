#include "platform/key_decoder.h"

#include <cstdlib>

namespace brondex {

std::size_t decode_key(const uint8_t*, std::size_t, bool, PcKey&, bool&) {
  std::abort();
}

}  // namespace brondex
