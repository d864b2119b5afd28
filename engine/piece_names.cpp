#include "engine/piece_names.h"

#include <cstdlib>

namespace brondex {

std::string piece_name(std::string_view, int64_t, const Caller&) {
  std::abort();
}
std::string manifest_name(std::string_view, const Caller&) {
  std::abort();
}
void write_manifest(std::string_view, int64_t, const Caller&) {
  std::abort();
}
Manifest read_manifest(std::string_view, const Caller&) {
  std::abort();
}

}  // namespace brondex
