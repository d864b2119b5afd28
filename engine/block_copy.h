// Moving and comparing runs of bytes between two Binary channels a block at a time, with
// memory that does not grow with the run's length.
#pragma once

#include <cstdint>

#include "services/errors.h"

namespace brondex {

// Copies exactly length bytes from channel `from` at from_position to channel `to` at
// to_position (1-based). Where the source ends early, zero bytes stand in for the bytes it
// did not give, as a read past the end gives them; holes in the source stay holes.
void copy_exactly(int from, int64_t from_position, int to, int64_t to_position, int64_t length,
                  ErrorSite where = {});

// How many leading bytes of the two runs of length bytes are equal (bytes past a
// channel's end count as zero bytes). Where both runs have a hole, nothing is read.
int64_t equal_prefix(int a, int64_t a_position, int b, int64_t b_position, int64_t length,
                     ErrorSite where = {});

}  // namespace brondex
