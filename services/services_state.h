// The services' whole program-level state in one struct: the console, the open channels
// and held folders, the end state, and whether the console is ready for a report. Each
// module reaches its own part through its accessor (console(), channel_state(),
// end_state()); a test starts from a clean slate with reset_services_state().
#pragma once

#include "services/channels/table.h"
#include "services/console/console.h"
#include "services/errors.h"

namespace brondex {

struct ServicesState {
  Console console;
  ChannelState channels;
  EndState end;
  bool console_ready = false;  // failures from here on are reported on the console
};
ServicesState& services_state();

// Every part back to its value at start. The host files of open channels and held
// folders are closed without writing anything out (a test's left-over channels).
void reset_services_state();

}  // namespace brondex
