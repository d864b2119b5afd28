#include "app/program_flow.h"

#include <cstdlib>

namespace brondex {

ProgramValues& program_values() {
  std::abort();
}
void run_program() {
  std::abort();
}

}  // namespace brondex
