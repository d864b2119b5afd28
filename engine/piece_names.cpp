#include "engine/piece_names.h"

#include <string>
#include <variant>

#include "engine/durable_steps.h"
#include "services/channels/channels.h"
#include "services/fields.h"

namespace brondex {

namespace {

// This module's code block and its call sites: the address a failure reports.
#define PIECE_NAME_SITES(X)     \
  X(ManifestOutput, 0x01)       \
  X(ManifestNameWrite, 0x02)    \
  X(ManifestNameLineEnd, 0x03)  \
  X(ManifestCountWrite, 0x04)   \
  X(ManifestCountLineEnd, 0x05) \
  X(ManifestStatementEnd, 0x06) \
  X(ManifestWriteClose, 0x07)   \
  X(ManifestOpen, 0x08)         \
  X(ManifestNameField, 0x09)    \
  X(ManifestCountField, 0x0A)   \
  X(ManifestReadClose, 0x0B)    \
  X(ManifestSync, 0x0C)
BRONDEX_SITES(0x0003, PIECE_NAME_SITES)
#undef PIECE_NAME_SITES

// At least three digits: 1 gives 001, 42 gives 042; 1000 and more stay as they are.
std::string piece_number_text(int64_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() == 2) digits.insert(0, "0");
  if (digits.size() == 1) digits.insert(0, "00");
  return digits;
}

}  // namespace

JobNames job_names(std::string_view name, ErrorSite where) {
  ServiceCall call(where);
  // The last three characters go, whatever they are; a shorter name has none.
  if (name.size() < 3) raise_error(Error::IllegalFunctionCall);
  return {std::string(name), std::string(name.substr(0, name.size() - 3)), kPiecesFolder};
}

std::string piece_name(const JobNames& names, int64_t number, ErrorSite where) {
  ServiceCall call(where);
  std::string name = names.stem;
  return name.append(piece_number_text(number));
}

std::string manifest_name(const JobNames& names, ErrorSite where) {
  ServiceCall call(where);
  return names.stem + "ini";
}

std::string piece_name(std::string_view name, int64_t number, ErrorSite where) {
  return piece_name(job_names(name, where), number, where);
}

std::string manifest_name(std::string_view name, ErrorSite where) {
  return manifest_name(job_names(name, where), where);
}

// Each step is a site of its own, so a failure names the step that failed.
void write_manifest(const JobNames& names, int64_t count) {
  select_output_channel(kManifestChannel, at(Site::ManifestOutput));
  channel_write_text("\"" + names.typed + "\"", at(Site::ManifestNameWrite));
  channel_end_line(at(Site::ManifestNameLineEnd));
  channel_write_text(std::to_string(count), at(Site::ManifestCountWrite));
  channel_end_line(at(Site::ManifestCountLineEnd));
  end_output_statement(at(Site::ManifestStatementEnd));
  // Its bytes are on the device before it can take its name.
  file_durable(kManifestChannel, at(Site::ManifestSync));
  close_channels({kManifestChannel}, at(Site::ManifestWriteClose));
}

Manifest read_manifest(std::string_view file_name) {
  open_channel(file_name, kManifestChannel, OpenMode::Input, at(Site::ManifestOpen));
  refuse_endless_input(kManifestChannel, at(Site::ManifestOpen));
  Manifest manifest;
  manifest.name = std::get<std::string>(
      read_field(kManifestChannel, FieldKind::Text, at(Site::ManifestNameField)));
  // An Integer16 field is range-checked by the reader (Overflow beyond 32767).
  manifest.count = static_cast<int16_t>(std::get<int32_t>(
      read_field(kManifestChannel, FieldKind::Integer16, at(Site::ManifestCountField))));
  manifest.identity = channel_identity(kManifestChannel);
  manifest.file_name = file_name;
  close_channels({kManifestChannel}, at(Site::ManifestReadClose));
  return manifest;
}

void refuse_replaced_manifest(const Manifest& manifest, ErrorSite where) {
  if (!manifest.identity) return;
  open_channel(manifest.file_name, kManifestChannel, OpenMode::Input, where);
  std::optional<FileIdentity> now = channel_identity(kManifestChannel);
  close_channels({kManifestChannel}, where);
  if (now != manifest.identity) raise_error(Error::PermissionDenied, where);
}

}  // namespace brondex
