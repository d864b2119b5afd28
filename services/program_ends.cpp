#include "services/program_ends.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "services/channels/channels.h"
#include "services/console/console.h"
#include "services/errors.h"
#include "services/services_state.h"

namespace brondex {
namespace {

constexpr std::string_view kModuleName = "BRONDEX ";

// Straight to standard output: there is no console yet, or it can no longer be trusted.
void write_plain(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// An exception that cannot even be thrown (no memory is left for it) ends in terminate;
// so does a failure no handler catches. Before the console is ready that is the start-up
// failure, its text alone; later, a line break, the text and a line break. Either way the
// status says it failed, and exit() still gives the terminal back.
[[noreturn]] void on_terminate() {
  uint16_t id = kNoMemoryAtStart;
  if (std::exception_ptr active = std::current_exception()) {
    try {
      std::rethrow_exception(active);
    } catch (const std::bad_alloc&) {
    } catch (...) {
      id = kStartFailed;
    }
  }
  if (services_state().console_ready) write_plain("\r\n");
  write_plain(message_text(id));
  if (services_state().console_ready) write_plain("\r\n");
  std::exit(255);
}

void write_error_report(uint8_t number, ErrorSite site) {
  write_report_line_break();
  write_report_text(message_text(static_cast<uint16_t>(kErrorGroup + number)));
  write_report_text(message_text(kIn));
  write_report_text(message_text(kModule));
  write_report_text(kModuleName);
  write_report_text(message_text(kAtAddress));
  write_report_text(error_location_text(site));
  write_report_line_break();
}

void end_with_error(uint8_t number, ErrorSite site) {
  end_state().error_state = static_cast<uint16_t>(kErrorGroup + number);
  end_state().exit_status = 255;
  write_error_report(number, site);
}

// Every channel is closed even when one cannot write out its last text. Such a failure
// after a normal end or a break is reported like any error (the data did not reach the
// file), at the normal end's call; after an error report it adds nothing, the end is
// already a failure.
void close_channels_at_end() {
  try {
    ServiceCall call(end_state().end_site);
    close_all_channels();
  } catch (const RunTimeError& e) {
    if (end_state().exit_status != 255) end_with_error(e.number, e.site);
  }
}

void final_key_wait() {
  const Console& c = console();
  if (end_state().error_state == 0 || c.output_redirected || c.input_redirected) return;
  write_report_line_break();
  write_report_text(message_text(kHitAnyKey));
  pause_briefly();
  discard_typed_keys();
  wait_for_any_key();
  write_report_line_break();
}

}  // namespace

int start_and_run(void (*start)(), void (*body)()) {
  std::set_terminate(on_terminate);
  try {
    start();
  } catch (const std::bad_alloc&) {
    write_plain(message_text(kNoMemoryAtStart));
    return 255;
  } catch (...) {
    write_plain(message_text(kStartFailed));
    return 255;
  }
  services_state().console_ready = true;
  return run_to_end(body);
}

int run_to_end(void (*body)()) {
  end_state().error_state = 0;
  end_state().exit_status = 0;
  end_state().end_site = {};
  end_state().site_left = {};
  try {
    body();
  } catch (const RunTimeError& e) {
    end_with_error(e.number, e.site);
  } catch (const LineInputRefusal& e) {  // a hook left set by mistake: still an error
    end_with_error(e.number, kNoSite);
  } catch (const std::bad_alloc&) {  // a buffer or a name that memory cannot hold
    ErrorSite left = end_state().site_left;
    end_with_error(error_number(Error::OutOfMemory), left.named() ? left : kNoSite);
  } catch (const ProgramEnd&) {
  }
  end_state().hook = nullptr;
  close_channels_at_end();
  final_key_wait();
  restore_console();
  return end_state().exit_status;
}

}  // namespace brondex
