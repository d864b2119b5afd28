// The Linux host alone, for end-to-end tests. Row 1 shows what the host found at start:
// "rows=R columns=C start=ROW,COLUMN stdin=0|1 stdout=0|1". Every key is then listed from
// row 2 down as "key CC SS" (character and scan code in hex). Some keys also act:
// N shows the cursor in its normal shape, I in its insert shape, H hides it again,
// G writes the glyphs of bytes 0x00..0xFF on rows 20 to 23 (64 a row), B rings the bell,
// Q ends (the host gives the terminal back); A aborts, V raises SIGSEGV and X calls
// exit(3), all three without the host's finish. Without a terminal it writes row 1's text
// and the result of one wait for a key ("key=none" or "key=CC SS") to standard output.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux_host.h"

namespace {

using brondex::CursorShape;
using brondex::PcKey;
using brondex::ScreenCell;
using brondex::ScreenFrame;

struct Probe {
  brondex::ConsoleHost& host;
  std::vector<ScreenCell> cells;
  ScreenFrame frame;
  int next_row = 2;

  explicit Probe(brondex::ConsoleHost& h) : host(h) {
    cells.assign(static_cast<std::size_t>(h.rows() * h.columns()), ScreenCell{});
    frame.rows = h.rows();
    frame.columns = h.columns();
    frame.cells = cells.data();
  }
  void put(int row, int column, std::string_view text) {
    for (char c : text)
      if (column <= frame.columns)
        cells[static_cast<std::size_t>((row - 1) * frame.columns + column++ - 1)].character =
            static_cast<uint8_t>(c);
  }
  void report(PcKey key) {
    char text[32];
    std::snprintf(text, sizeof text, "key %02X %02X", key.character, key.scan);
    if (next_row > 19) next_row = 2;
    put(next_row++, 1, text);
    frame.cursor_row = next_row;
  }
  void glyphs() {
    for (int b = 0; b < 256; ++b)
      cells[static_cast<std::size_t>((20 + b / 64 - 1) * frame.columns + b % 64)].character =
          static_cast<uint8_t>(b);
  }
};

std::string summary(const brondex::ConsoleHost& host) {
  int row = 0, column = 0;
  host.start_cursor(row, column);
  char text[96];
  std::snprintf(text, sizeof text, "rows=%d columns=%d start=%d,%d stdin=%d stdout=%d", host.rows(),
                host.columns(), row, column, host.stdin_is_console() ? 1 : 0,
                host.stdout_is_console() ? 1 : 0);
  return text;
}

}  // namespace

int main() {
  std::string refusal;
  auto host = brondex::open_linux_host(refusal);
  if (!host) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 255;
  }
  if (!host->stdout_is_console()) {
    PcKey key;
    char text[32] = "key=none";
    if (host->next_key(key, -1))
      std::snprintf(text, sizeof text, "key=%02X %02X", key.character, key.scan);
    host->write_stdout(summary(*host) + " " + text + "\n");
    host->finish();
    return 0;
  }
  Probe probe(*host);
  probe.put(1, 1, summary(*host));
  for (;;) {
    host->draw(probe.frame);
    PcKey key;
    if (!host->next_key(key, -1)) continue;
    probe.report(key);
    switch (key.character) {
      case 'N':
      case 'I':
        probe.frame.cursor_visible = true;
        probe.frame.cursor_shape = key.character == 'N' ? CursorShape::Normal : CursorShape::Insert;
        break;
      case 'H':
        probe.frame.cursor_visible = false;
        break;
      case 'G':
        probe.glyphs();
        break;
      case 'B':
        host->bell();
        break;
      case 'A':
        std::abort();
      case 'V':
        raise(SIGSEGV);
        break;
      case 'X':
        std::exit(3);
      case 'Q':
        host->draw(probe.frame);
        host->finish();
        return 0;
      default:
        break;
    }
  }
}
