#include "platform/platform_state.h"

namespace brondex {
namespace {

constinit PlatformState g_platform_state;

}  // namespace

PlatformState& platform_state() {
  return g_platform_state;
}

DirectoryIndexes& directory_indexes() {
  return g_platform_state.directories;
}

TerminalGuardState& terminal_guard_state() {
  return g_platform_state.guard;
}

LeftoverState& leftover_state() {
  return g_platform_state.leftovers;
}

FileHost& file_host() {
  FileHost* installed = g_platform_state.file_host;
  return installed != nullptr ? *installed : linux_file_host();
}

void install_file_host(FileHost& host) {
  g_platform_state.file_host = &host;
}

void reset_file_host() {
  g_platform_state.file_host = nullptr;
}

}  // namespace brondex
