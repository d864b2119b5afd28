// The join engine: appends the pieces that a manifest names, 1 to its count, each taken
// whole, into the file whose name the manifest holds.
#pragma once

#include "engine/piece_names.h"

namespace brondex {

void run_join(const Manifest& manifest);

}  // namespace brondex
