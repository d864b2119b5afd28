// Test support: BRONDEX_COPIES set for as long as a value lives, and unset after, so that a
// test's count of copies at once never reaches the next test.
#pragma once

#include <stdlib.h>

#include <string>

namespace brondex::test {

struct CopiesSetting {
  // The setting as text, as a user might give it; nullptr leaves it unset.
  explicit CopiesSetting(const char* value) {
    if (value != nullptr) {
      setenv("BRONDEX_COPIES", value, 1);
    } else {
      unsetenv("BRONDEX_COPIES");
    }
  }
  explicit CopiesSetting(int copies) : CopiesSetting(std::to_string(copies).c_str()) {}
  ~CopiesSetting() { unsetenv("BRONDEX_COPIES"); }
  CopiesSetting(const CopiesSetting&) = delete;
  CopiesSetting& operator=(const CopiesSetting&) = delete;
};

}  // namespace brondex::test
