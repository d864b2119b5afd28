// The split engine: cuts the source file into consecutive pieces of piece_size bytes
// (the last one possibly shorter), then writes the manifest.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/errors.h"

namespace brondex {

void run_split(std::string_view source_name, int32_t piece_size,
               const Caller& where = Caller::current());

}  // namespace brondex
