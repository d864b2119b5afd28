#include "platform/locale_charset.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace brondex {
namespace {

// The first of the variables that choose the character set that is set, as the C library
// takes them; empty when none is.
std::string_view locale_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

// A name such as "en_US.UTF-8@euro": its character set is the part after the dot.
bool name_says_utf8(std::string_view name) {
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  return same_ignoring_case(codeset, "UTF-8") || same_ignoring_case(codeset, "utf8");
}

}  // namespace

// The C library's answer where the locale is installed; where it is not (a container
// with LANG set and no locales), the name's own character set.
bool locale_is_utf8() {
  std::string previous = std::setlocale(LC_CTYPE, nullptr);
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  } else {
    utf8 = name_says_utf8(locale_name());
  }
  std::setlocale(LC_CTYPE, previous.c_str());
  return utf8;
}

}  // namespace brondex
