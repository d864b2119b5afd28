// The terminal's entry looked up by name in the terminfo database: "dumb" never places the
// cursor, and a name with no entry, or one that would be a path, is taken to be able to.
#include "platform/terminfo_database.h"

#include <gtest/gtest.h>

namespace brondex {
namespace {

TEST(TerminfoDatabase, DumbCannotPlaceTheCursorAndAnUnknownNameIsTakenToBeAbleTo) {
  EXPECT_FALSE(terminal_places_cursor("dumb"));
  EXPECT_TRUE(terminal_places_cursor(""));
  EXPECT_TRUE(terminal_places_cursor("no-such-terminal-anywhere"));
  EXPECT_TRUE(terminal_places_cursor("../../etc/passwd"));  // never a path
}

}  // namespace
}  // namespace brondex
