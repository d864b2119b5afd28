// ASCII's own upper case, the one that the name rules, the number fields and the
// case-blind look-up of names share: a to z become A to Z, every other byte stays.
#pragma once

namespace brondex {

constexpr char upper_ascii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace brondex
