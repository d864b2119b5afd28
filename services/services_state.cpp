#include "services/services_state.h"

#include "platform/host_files.h"
#include "services/channels/table.h"

namespace brondex {
namespace {

// Initialised at compile time: ready before any code runs, even a failure at start.
constinit ServicesState g_services_state;

}  // namespace

ServicesState& services_state() {
  return g_services_state;
}

Console& console() {
  return services_state().console;
}

ChannelState& channel_state() {
  return services_state().channels;
}

EndState& end_state() {
  return services_state().end;
}

void reset_services_state() {
  ServicesState& state = services_state();
  discard_job_files(-1);
  for (const auto& channel : state.channels.table)
    if (channel && channel->handle >= 0 && !channel->shares_handle) host_close(channel->handle);
  for (const auto& folder : state.channels.folders)
    if (folder && folder->handle >= 0) host_close(folder->handle);
  state = ServicesState{};
}

}  // namespace brondex
