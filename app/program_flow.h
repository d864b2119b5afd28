// The program's own flow: the credit banner, the one-key menu, one split or one join,
// and the normal end.
#pragma once

namespace brondex {

[[noreturn]] void run_program();

}  // namespace brondex
