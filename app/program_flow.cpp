#include "app/program_flow.h"

#include <string_view>

#include "app/dialogues.h"
#include "app/program_values.h"
#include "services/console/console.h"
#include "services/errors.h"

namespace brondex {
namespace {

// Eleven blanks, then 39 characters of credit: the makers and the year.
constexpr std::string_view kCreditLine = "           Split & join by the brondex makers 2026";
static_assert(kCreditLine.size() == 50, "the credit line is 11 blanks and 39 characters");
constexpr int kBannerRows = 8;
constexpr std::string_view kMenuPrompt = "Split(1) or Join(2)?";

// This module's code block and its call sites: the address a failure reports.
#define FLOW_SITES(X)      \
  X(MenuPromptPlace, 0x01) \
  X(End, 0x02)
BRONDEX_SITES(0x0001, FLOW_SITES)
#undef FLOW_SITES

}  // namespace

void run_program() {
  clear_screen();
  for (int i = 0; i < kBannerRows; ++i) print_line(kCreditLine);
  set_cursor(10, 10, at(Site::MenuPromptPlace));
  print_line(kMenuPrompt);
  // Every other key, extended keys and Ctrl-Break included, is taken and ignored.
  std::string& key_text = program_values().key_text;
  do {
    key_text = poll_key();
  } while (key_text != "1" && key_text != "2");
  if (key_text == "1") split_dialogue();
  if (key_text == "2") join_dialogue();
  end_program(at(Site::End));
}

}  // namespace brondex
