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

FileWatchState& file_watch_state() {
  return g_platform_state.watch;
}

FileHost& file_host() {
  FileHost* installed = g_platform_state.file_host;
  return installed != nullptr ? *installed : linux_file_host();
}

uint32_t file_host_user() {
  if (!g_platform_state.user_known) {
    g_platform_state.user = file_host().user();
    g_platform_state.user_known = true;
  }
  return g_platform_state.user;
}

void install_file_host(FileHost& host) {
  g_platform_state.file_host = &host;
  g_platform_state.user_known = false;
  g_platform_state.sync_reports = -1;
}

void reset_file_host() {
  g_platform_state.file_host = nullptr;
  g_platform_state.user_known = false;
  g_platform_state.sync_reports = -1;
}

}  // namespace brondex
