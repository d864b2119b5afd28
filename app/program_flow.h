// The program's own flow: the credit banner, the one-key menu, one split or one join,
// and the normal end.
#pragma once

#include <cstdint>
#include <string>

#include "engine/piece_names.h"

namespace brondex {

// The program-level values of one run, empty or 0 at start.
struct ProgramValues {
  std::string key_text;
  std::string source_name;
  int32_t piece_size = 0;
  Manifest manifest;
};
ProgramValues& program_values();

[[noreturn]] void run_program();

}  // namespace brondex
