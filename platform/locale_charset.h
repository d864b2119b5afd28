// The character set of the user's locale, as the C library takes it from LC_ALL, LC_CTYPE
// and LANG (the first one set): whether the standard streams' text is UTF-8, which the
// conversions of terminal/locale_text.h then turn to and from the code page.
#pragma once

namespace brondex {

// Whether the locale the environment chooses has UTF-8 as its character set.
bool locale_is_utf8();

}  // namespace brondex
