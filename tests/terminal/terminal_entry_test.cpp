// What the program asks of the terminal at start: cursor addressing, read from compiled
// terminfo entries (the system's own ones and small hand-made ones), and a window of at
// least 15 rows and 10 columns.
#include "terminal/terminal_entry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace brondex {
namespace {

// A compiled entry of the legacy format: a name, no booleans, no numbers, and `strings`
// string offsets, each absent (-1) but the one at `cup`'s place, which is `cup_offset`.
std::string entry(int strings, int cup_offset, int magic = 0432) {
  std::string bytes;
  auto put = [&](int value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>((value >> 8) & 0xFF);
  };
  const std::string name = "test|a test entry";
  put(magic);
  put(static_cast<int>(name.size() + 1));
  put(0);  // booleans
  put(0);  // numbers
  put(strings);
  put(0);  // string table size
  bytes += name;
  bytes += '\0';
  if (bytes.size() % 2 != 0) bytes += '\0';
  for (int i = 0; i < strings; ++i) put(i == 10 ? cup_offset : -1);
  return bytes;
}

std::string system_entry(const std::string& name) {
  for (const char* folder : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    std::ifstream file(std::string(folder) + "/" + name.substr(0, 1) + "/" + name,
                       std::ios::binary);
    if (!file) continue;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }
  return {};
}

TEST(TerminalEntry, CursorAddressingIsReadFromTheCompiledEntry) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<bool> places_cursor;
  } cases[] = {
      {"cup present", entry(20, 0), true},
      {"cup absent", entry(20, -1), false},
      {"cup cancelled", entry(20, -2), false},
      {"too few strings to hold cup", entry(5, 0), false},
      {"numbers of 32 bits", entry(20, 0, 01036), true},
      {"not an entry", "hello, world", std::nullopt},
      {"cut off", entry(20, 0).substr(0, 30), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(entry_places_cursor(c.bytes), c.places_cursor) << c.what;

  const std::string dumb = system_entry("dumb");
  const std::string linux_entry = system_entry("linux");
  if (dumb.empty() || linux_entry.empty()) GTEST_SKIP() << "no terminfo entries for dumb and linux";
  EXPECT_EQ(entry_places_cursor(dumb), std::optional<bool>(false));
  EXPECT_EQ(entry_places_cursor(linux_entry), std::optional<bool>(true));
}

TEST(TerminalEntry, AWindowOfFewerThan15RowsOr10ColumnsIsRefusedInOneLine) {
  struct Case {
    int rows, columns;
    bool refused;
  } cases[] = {
      {25, 80, false}, {15, 10, false}, {14, 80, true},    {15, 9, true},
      {1, 1, true},    {24, 80, false}, {255, 255, false},
  };
  for (const Case& c : cases) {
    const std::string line = start_refusal(c.rows, c.columns, true, "xterm");
    EXPECT_EQ(!line.empty(), c.refused) << c.rows << " x " << c.columns;
    if (!c.refused) continue;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find(std::to_string(c.rows) + " rows and " + std::to_string(c.columns)),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("at least 15 rows and 10 columns"), std::string::npos) << line;
  }
  EXPECT_EQ(
      start_refusal(25, 80, false, "dumb"),
      "brondex: the terminal (TERM=dumb) cannot place the cursor; brondex needs one that can");
}

}  // namespace
}  // namespace brondex
