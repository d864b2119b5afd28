/*
 * One function-local static, built on first call, serves every caller.
 */
#include "app/program_values.h"

namespace brondex {

ProgramValues& program_values() {
  static ProgramValues values;
  return values;
}

}  // namespace brondex
