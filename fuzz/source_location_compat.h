// For a clang whose standard library cannot give std::source_location (clang 14 with
// libstdc++ 12 lacks the builtin it needs): the same type from the builtins clang has.
// Force-included into the fuzz build only when the check in fuzz/CMakeLists.txt fails,
// before any standard header, so <source_location> then defines nothing of its own.
// constexpr, not consteval: clang 14 refuses a consteval call in a default argument.
#pragma once

namespace std {

struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           unsigned line = __builtin_LINE(),
                                           unsigned column = __builtin_COLUMN()) noexcept {
    source_location location;
    location.file_ = file;
    location.function_ = function;
    location.line_ = line;
    location.column_ = column;
    return location;
  }
  constexpr source_location() noexcept = default;
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
  unsigned column_ = 0;
};

}  // namespace std
