// The checks a split or a join makes before it writes anything: a missing file is
// reported without being created, and piece names that the 8 + 3 cut would shorten (so
// that two pieces would share one file) are refused.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/errors.h"

namespace brondex {

// Error 53 (or the channel layer's error for the name, e.g. 76 or 64) when the name
// names no file; nothing is created. Channel `number` is used for the probe and is free
// again afterwards.
void refuse_missing_file(std::string_view name, int number,
                         const Caller& where = Caller::current());

// Error 64 when the name of piece `count` of name (the longest of pieces 1 to count) or
// the manifest name would not reach the file system as built.
void refuse_cut_names(std::string_view name, int64_t count,
                      const Caller& where = Caller::current());

// Error 64 when two of the files a split writes, pieces 1 to count and the manifest, or
// one of them and the source, are one file already (hard or symbolic links): writing one
// would overwrite another. So is a symbolic link to a file not there yet: writing through
// it makes that file, which may be a later piece or the manifest.
void refuse_shared_files(std::string_view name, int64_t count,
                         const Caller& where = Caller::current());

// Error 64 when the two names open one file.
void refuse_same_file(std::string_view a, std::string_view b,
                      const Caller& where = Caller::current());

// Whether a name survives the name rules unchanged but for upper case (a name the rules
// refuse raises its error).
bool name_kept_whole(std::string_view name, const Caller& where = Caller::current());

}  // namespace brondex
