#include "platform/linux_host.h"

#include <cstdlib>

namespace brondex {

std::unique_ptr<ConsoleHost> open_linux_host() {
  std::abort();
}

}  // namespace brondex
