#include "app/dialogues.h"

#include <string>
#include <variant>

#include "app/program_values.h"
#include "engine/join_engine.h"
#include "engine/split_engine.h"
#include "services/channels.h"
#include "services/console.h"
#include "services/line_input.h"

namespace brondex {

namespace {

constexpr int32_t kSmallestPiece = 2;
constexpr int32_t kLargestPiece = 2'000'000'000;

std::string ask_text() {
  return std::get<std::string>(read_line_input("", true, false, {FieldKind::Text})[0]);
}

int32_t ask_number() {
  return std::get<int32_t>(read_line_input("", true, false, {FieldKind::Integer32})[0]);
}

}  // namespace

void split_dialogue() {
  ProgramValues& values = program_values();
  set_cursor(11, 10);
  print_line("File to split with extention. ie: file.zip not file");
  set_cursor(12, 10);
  values.source_name = ask_text();
  set_cursor(13, 10);
  print_line("Size of files to split to in bytes up to2,000,000,000(thats 2 gigs!)");
  // A size out of range is asked for again, without a message, over a blanked entry.
  do {
    set_cursor(14, 8);
    print_line(std::string(36, ' '));
    set_cursor(14, 10);
    values.piece_size = ask_number();
  } while (values.piece_size < kSmallestPiece || values.piece_size > kLargestPiece);
  print_line("");
  run_split(values.source_name, values.piece_size);
}

void join_dialogue() {
  ProgramValues& values = program_values();
  set_cursor(11, 10);
  print_line("Load ini ie: file.ini");
  set_cursor(12, 10);
  std::string manifest_file = ask_text();
  values.manifest = read_manifest(manifest_file);
  // The manifest file is only ever read: a manifest that names itself is not joined.
  if (same_file(manifest_file, values.manifest.name)) raise_error(Error::BadFileName);
  run_join(values.manifest);
}

}  // namespace brondex
