// The program-level values of one run: the menu's key text, the split's source name and
// piece size, and the join's manifest. The flow and the dialogues share them; each starts
// empty or 0.
#pragma once

#include <cstdint>
#include <string>

#include "engine/piece_names.h"

namespace brondex {

struct ProgramValues {
  std::string key_text;
  std::string source_name;
  int32_t piece_size = 0;
  Manifest manifest;
};
ProgramValues& program_values();

}  // namespace brondex
