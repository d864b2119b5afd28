#include "engine/piece_names.h"

#include <string>
#include <variant>

#include "services/channels.h"
#include "services/fields.h"

namespace brondex {

namespace {

// The name less its last three characters, whatever they are; a shorter name has none.
std::string_view name_stem(std::string_view name) {
  if (name.size() < 3) raise_error(Error::IllegalFunctionCall);
  return name.substr(0, name.size() - 3);
}

// At least three digits: 1 gives 001, 42 gives 042; 1000 and more stay as they are.
std::string piece_number_text(int64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() == 2) digits.insert(0, "0");
  if (digits.size() == 1) digits.insert(0, "00");
  return digits;
}

}  // namespace

std::string piece_name(std::string_view name, int64_t number, const Caller& where) {
  ServiceCall call(where);
  return std::string(name_stem(name)) + piece_number_text(number);
}

std::string manifest_name(std::string_view name, const Caller& where) {
  ServiceCall call(where);
  return std::string(name_stem(name)) + "ini";
}

// Each step is a statement of its own, so a failure names the step that failed.
void write_manifest(std::string_view name, int64_t count, const Caller&) {
  select_output_channel(kManifestChannel);
  channel_write_text("\"" + std::string(name) + "\"");
  channel_end_line();
  channel_write_text(std::to_string(count));
  channel_end_line();
  end_output_statement();
  close_channels({kManifestChannel});
}

Manifest read_manifest(std::string_view file_name, const Caller&) {
  open_channel(file_name, kManifestChannel, kDefaultRecordLength, OpenMode::Input);
  Manifest manifest;
  manifest.name = std::get<std::string>(read_field(kManifestChannel, FieldKind::Text));
  // An Integer16 field is range-checked by the reader (Overflow beyond 32767).
  manifest.count =
      static_cast<int16_t>(std::get<int32_t>(read_field(kManifestChannel, FieldKind::Integer16)));
  close_channels({kManifestChannel});
  return manifest;
}

}  // namespace brondex
