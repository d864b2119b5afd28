// Which locale counts as UTF-8: the first of LC_ALL, LC_CTYPE and LANG that is set, and a
// locale that is not installed by the character set its name says.
#include "platform/locale_charset.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace brondex {
namespace {

// Sets the three variables for the life of the object, and puts them back after.
class LocaleVariables {
 public:
  LocaleVariables(const char* all, const char* ctype, const char* lang) {
    for (int i = 0; i < 3; ++i) {
      const char* old = getenv(kNames[i]);
      saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    set(0, all);
    set(1, ctype);
    set(2, lang);
  }
  ~LocaleVariables() {
    for (int i = 0; i < 3; ++i) set(i, saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  static void set(int i, const char* value) {
    if (value) {
      setenv(kNames[i], value, 1);
    } else {
      unsetenv(kNames[i]);
    }
  }
  std::optional<std::string> saved_[3];
};

TEST(LocaleCharset, TheFirstOfLcAllLcCtypeAndLangThatIsSetChoosesTheCharacterSet) {
  struct Case {
    const char* all;
    const char* ctype;
    const char* lang;
    bool utf8;
  } cases[] = {
      {"C.UTF-8", nullptr, nullptr, true},
      {nullptr, "C.UTF-8", nullptr, true},
      {nullptr, nullptr, "C.UTF-8", true},
      {"C", nullptr, "C.UTF-8", false},
      {"C", "C.UTF-8", nullptr, false},
      {nullptr, "POSIX", "C.UTF-8", false},
      {"", "", "C.UTF-8", true},  // an empty variable counts as not set
      {nullptr, nullptr, nullptr, false},
      // a locale that is not installed still says its character set in its name
      {nullptr, nullptr, "xx_YY.utf8", true},
      {nullptr, nullptr, "xx_YY.UTF-8@euro", true},
      {nullptr, nullptr, "xx_YY.ISO-8859-1", false},
  };
  for (const Case& c : cases) {
    LocaleVariables variables(c.all, c.ctype, c.lang);
    EXPECT_EQ(locale_is_utf8(), c.utf8) << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-")
                                        << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace brondex
