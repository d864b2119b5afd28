/*
 * Ends the process through std::abort whenever a line is requested.
 */
#include "services/line_editor.h"

#include <cstdlib>

namespace brondex {

std::string edit_line() {
  std::abort();
}

}  // namespace brondex
