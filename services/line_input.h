// Keyboard line input: a typed line split into fields and converted (a bad line is
// refused with "Redo from start" and asked for again).
#pragma once

#include <string_view>
#include <vector>

#include "services/errors.h"
#include "services/fields.h"

namespace brondex {

// One value per kind, in order; refuses and re-asks bad lines itself.
std::vector<FieldValue> read_line_input(std::string_view prompt, bool question_mark,
                                        bool stay_on_line, const std::vector<FieldKind>& kinds,
                                        ErrorSite where = {});

}  // namespace brondex
