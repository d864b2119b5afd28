// The join engine: appends the pieces that a manifest names, 1 to its count, each taken
// whole, into the file whose name the manifest holds.
#pragma once

#include "engine/piece_names.h"
#include "services/errors.h"

namespace brondex {

void run_join(const Manifest& manifest, const Caller& where = Caller::current());

}  // namespace brondex
