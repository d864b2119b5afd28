/*
 * Asks the questions of a split or a join at fixed screen positions, keeps the answers in the
 * shared program values and hands them to the engine. A split takes a source name, then a piece
 * size until one is in range. A join takes a manifest's file name, reads that file and refuses it
 * when it names itself, before the engine starts.
 */
#include "app/dialogues.h"

#include <string>
#include <variant>

#include "app/program_values.h"
#include "engine/join_engine.h"
#include "engine/split_engine.h"
#include "services/channels/channels.h"
#include "services/console/console.h"
#include "services/errors.h"
#include "services/line_input.h"

namespace brondex {

namespace {

constexpr int32_t kSmallestPiece = 2;
// Below the int32_t maximum of 2,147,483,647, so the range check can work on the answer in its own
// type.
constexpr int32_t kLargestPiece = 2'000'000'000;

// This module's code block and its call sites: the address a failure reports.
#define DIALOGUE_SITES(X)      \
  X(SourcePromptPlace, 0x01)   \
  X(SourceAnswerPlace, 0x02)   \
  X(SourceName, 0x03)          \
  X(SizePromptPlace, 0x04)     \
  X(SizeBlankPlace, 0x05)      \
  X(SizeAnswerPlace, 0x06)     \
  X(PieceSize, 0x07)           \
  X(ManifestPromptPlace, 0x08) \
  X(ManifestAnswerPlace, 0x09) \
  X(ManifestName, 0x0A)        \
  X(ManifestNamesItself, 0x0B)
BRONDEX_SITES(0x0002, DIALOGUE_SITES)
#undef DIALOGUE_SITES

std::string ask_text(Site site) {
  // One field is asked for, so the answer is element 0; std::get throws if it holds another type
  // than the FieldKind requested.
  return std::get<std::string>(read_line_input("", true, false, {FieldKind::Text}, at(site))[0]);
}

int32_t ask_number(Site site) {
  return std::get<int32_t>(read_line_input("", true, false, {FieldKind::Integer32}, at(site))[0]);
}

}  // namespace

void split_dialogue() {
  ProgramValues& values = program_values();
  set_cursor(11, 10, at(Site::SourcePromptPlace));
  print_line("File to split with extention. ie: file.zip not file");
  set_cursor(12, 10, at(Site::SourceAnswerPlace));
  values.source_name = ask_text(Site::SourceName);
  set_cursor(13, 10, at(Site::SizePromptPlace));
  print_line("Size of files to split to in bytes up to2,000,000,000(thats 2 gigs!)");
  // A size out of range is asked for again, without a message, over a blanked entry.
  do {
    set_cursor(14, 8, at(Site::SizeBlankPlace));
    // 36 blanks from column 8 clear columns 8 to 43, which covers the start of an entry typed at
    // column 10.
    print_line(std::string(36, ' '));
    set_cursor(14, 10, at(Site::SizeAnswerPlace));
    values.piece_size = ask_number(Site::PieceSize);
  } while (values.piece_size < kSmallestPiece || values.piece_size > kLargestPiece);
  print_line("");
  run_split(values.source_name, values.piece_size);
}

void join_dialogue() {
  ProgramValues& values = program_values();
  set_cursor(11, 10, at(Site::ManifestPromptPlace));
  print_line("Load ini ie: file.ini");
  set_cursor(12, 10, at(Site::ManifestAnswerPlace));
  std::string manifest_file = ask_text(Site::ManifestName);
  // Read before the check below, because the name to compare with comes out of the file itself.
  values.manifest = read_manifest(manifest_file);
  // The manifest file is only ever read: a manifest that names itself is not joined.
  if (same_file(manifest_file, values.manifest.name)) {
    raise_error(Error::BadFileName, at(Site::ManifestNamesItself));
  }
  run_join(values.manifest);
}

}  // namespace brondex
