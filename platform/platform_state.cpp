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

}  // namespace brondex
