// Test support: what a person sees on a screen row (without trailing blanks), and the error a piece
// of code ends with.
#pragma once

#include <string>

#include "services/console/console.h"
#include "services/errors.h"

namespace brondex::test {

// The text without its trailing blanks.
inline std::string trimmed(std::string text) {
  return text.erase(text.find_last_not_of(' ') + 1);
}

// The characters of screen row `row`, without its trailing blanks.
inline std::string shown_row(int row) {
  return trimmed(screen_row(row));
}

// The number of the RunTimeError that body ends with, or 0 when it ends normally.
template <class F>
int error_of(F&& body) {
  try {
    body();
  } catch (const RunTimeError& error) {
    return error.number;
  }
  return 0;
}

}  // namespace brondex::test
