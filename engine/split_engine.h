// The split engine: cuts the source file into consecutive pieces of piece_size bytes
// (the last one possibly shorter), then writes the manifest.
#pragma once

#include <cstdint>
#include <string_view>

namespace brondex {

void run_split(std::string_view source_name, int32_t piece_size);

}  // namespace brondex
