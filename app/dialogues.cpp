#include "app/dialogues.h"

#include <string>
#include <variant>

#include "app/program_values.h"
#include "engine/join_engine.h"
#include "engine/split_engine.h"
#include "services/channels.h"
#include "services/console.h"
#include "services/errors.h"
#include "services/line_input.h"

namespace brondex {

namespace {

constexpr int32_t kSmallestPiece = 2;
constexpr int32_t kLargestPiece = 2'000'000'000;

// This module's code block and its call sites: the address a failure reports. A site keeps
// its number for good; a new one takes the next free number.
constexpr uint16_t kCodeBlock = 0x0002;
enum class Site : uint16_t {
  SourcePromptPlace = 0x01,
  SourceAnswerPlace = 0x02,
  SourceName = 0x03,
  SizePromptPlace = 0x04,
  SizeBlankPlace = 0x05,
  SizeAnswerPlace = 0x06,
  PieceSize = 0x07,
  ManifestPromptPlace = 0x08,
  ManifestAnswerPlace = 0x09,
  ManifestName = 0x0A,
  ManifestNamesItself = 0x0B,
};
constexpr ErrorSite at(Site site) {
  return site_in(kCodeBlock, site);
}

// Every site once: a number given twice is a repeated case, which does not compile, and a
// site left out is a -Wswitch warning.
constexpr bool listed(Site site) {
  switch (site) {
    case Site::SourcePromptPlace:
    case Site::SourceAnswerPlace:
    case Site::SourceName:
    case Site::SizePromptPlace:
    case Site::SizeBlankPlace:
    case Site::SizeAnswerPlace:
    case Site::PieceSize:
    case Site::ManifestPromptPlace:
    case Site::ManifestAnswerPlace:
    case Site::ManifestName:
    case Site::ManifestNamesItself:
      return true;
  }
  return false;
}
static_assert(listed(Site::SourceName));

std::string ask_text(Site site) {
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
  values.manifest = read_manifest(manifest_file);
  // The manifest file is only ever read: a manifest that names itself is not joined.
  if (same_file(manifest_file, values.manifest.name)) {
    raise_error(Error::BadFileName, at(Site::ManifestNamesItself));
  }
  run_join(values.manifest);
}

}  // namespace brondex
