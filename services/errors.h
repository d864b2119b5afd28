// Run-time errors: the message table, the error sites, raise_error and the line-input
// error hook, and the normal end. raise_error and end_program never return: they throw to
// the end sequence of the start-up (services/program_ends.h). Depends on nothing but the
// standard library and the error names (platform/error_numbers.h, itself dependency-free).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_numbers.h"

namespace brondex {

// An error location: the code block (a module of the program's own flow) and the position
// in it (one of that module's call sites). Each such module owns its block and numbers its
// sites itself, so that no edit elsewhere moves them. Block 0 is no site: what calls from
// inside the services, and from tests, give.
struct ErrorSite {
  uint16_t block = 0;
  uint16_t position = 0;
  constexpr bool named() const { return block != 0; }
};
// Where a failure is reported when no call of the program's flow named a site.
inline constexpr ErrorSite kNoSite{0x00FF, 0x0000};

// True when no position is given twice: the check every module's list of sites passes.
template <std::size_t N>
constexpr bool positions_unique(const uint16_t (&positions)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (positions[i] == positions[j]) return false;
    }
  }
  return true;
}

// A module's code block and its call sites, declared once as a list of X(name, position):
// BRONDEX_SITES(0x0004, SPLIT_SITES) gives kCodeBlock, the enum Site of those names and
// positions, at(Site::...) for the calls, and a compile-time refusal of a position given
// twice. A site keeps its position for good; a new one takes the next free position.
#define BRONDEX_SITE_ENUMERATOR(name, position) name = (position),
#define BRONDEX_SITE_POSITION(name, position) (position),
#define BRONDEX_SITES(block, list)                                                   \
  constexpr uint16_t kCodeBlock = (block);                                           \
  enum class Site : uint16_t { list(BRONDEX_SITE_ENUMERATOR) };                      \
  constexpr uint16_t kSitePositions[] = {list(BRONDEX_SITE_POSITION)};               \
  static_assert(positions_unique(kSitePositions), "a site position is given twice"); \
  constexpr ErrorSite at(Site site) {                                                \
    return {kCodeBlock, static_cast<uint16_t>(site)};                                \
  }

// Marks a service call in progress for as long as it lives. The first one with a site
// names every failure until it ends, so a service that calls other services still
// reports the site its own caller gave. One that an exception leaves (a lack of memory,
// std::bad_alloc, which carries no site) keeps its site for the end sequence.
class ServiceCall {
 public:
  explicit ServiceCall(ErrorSite where);
  ~ServiceCall();
  ServiceCall(const ServiceCall&) = delete;
  ServiceCall& operator=(const ServiceCall&) = delete;

 private:
  bool names_site_ = false;
  int exceptions_at_start_ = 0;
};

// The site bookkeeping of a thread that makes service calls beside the main one (a copy
// thread): while it lives, that thread's calls name their sites here, apart from the main
// thread's. left is what ServiceCall leaves for the end sequence, which the main thread
// carries on when it takes over the thread's failure.
struct ThreadSites {
  ThreadSites();
  ~ThreadSites();
  ThreadSites(const ThreadSites&) = delete;
  ThreadSites& operator=(const ThreadSites&) = delete;
  ErrorSite in_force;
  ErrorSite left;
};

// The report's form of a site: four uppercase hex digits, ":", four more (0001:002A).
std::string error_location_text(ErrorSite site);

// Thrown by raise_error: the error number (1..255) and the location of the failure.
struct RunTimeError {
  uint8_t number = 0;
  ErrorSite site;
};
// Thrown by raise_error while the line-input error hook is set (after calling it).
struct LineInputRefusal {
  uint8_t number = 0;
};
// Thrown by end_program and end_on_break to reach the end sequence.
struct ProgramEnd {};

// The site is that of the service call in progress, else where, else kNoSite.
[[noreturn]] void raise_error(Error error, ErrorSite where = {});

// The message ids of the texts that the reports and the dialogues use.
inline constexpr uint16_t kErrorGroup = 0x1000;  // + an error number
constexpr uint16_t message_id(Error error) {
  return static_cast<uint16_t>(kErrorGroup | error_number(error));
}
inline constexpr uint16_t kUnprintableError = 0x10FF;
inline constexpr uint16_t kRedoFromStart = 0x8000;
inline constexpr uint16_t kHitAnyKey = 0x8007;
inline constexpr uint16_t kIn = 0x8008;
inline constexpr uint16_t kModule = 0x800B;
inline constexpr uint16_t kAtAddress = 0x800C;
inline constexpr uint16_t kBreak = 0x800D;
inline constexpr uint16_t kStartFailed = 0x9801;
inline constexpr uint16_t kNoMemoryAtStart = 0x9802;

// The text of a message id; a bare error number (high byte 0) means group 0x10; a missing
// id gives the text of 0x10FF, "Unprintable error".
std::string_view message_text(uint16_t id);

using LineInputErrorHook = void (*)(int number);
void set_line_input_error_hook(LineInputErrorHook handler);
void clear_line_input_error_hook();

// The normal end: goes to the end sequence of the start-up (services/program_ends.h).
// where names the end's call, the site of a failure to write out a file's last text.
// The break end, which also writes "*Break*", is the console's (services/console/console.h).
[[noreturn]] void end_program(ErrorSite where = {});

// The error state (0, an error's message id, or 0x800D after a break), the exit status,
// the hook and the site in force; part of the services' state (services/services_state.h).
struct EndState {
  uint16_t error_state = 0;
  int exit_status = 0;
  LineInputErrorHook hook = nullptr;
  ErrorSite site_in_force;  // the site the service call in progress was given, if any
  ErrorSite site_left;      // the site of the last such call, when an exception left it
  ErrorSite end_site;       // the normal end's call, for the end sequence's failures
};
EndState& end_state();

}  // namespace brondex
