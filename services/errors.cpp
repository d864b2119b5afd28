#include "services/errors.h"

#include <array>
#include <cstddef>
#include <new>
#include <string>

#include "services/channels.h"
#include "services/console.h"

namespace brondex {
namespace {

struct Message {
  uint16_t id;
  std::string_view text;
};

// Scanned from the first entry; the first entry with the id asked for wins.
constexpr std::array kMessageTable = {
    Message{0x1005, "Illegal function call"},
    Message{0x1006, "Overflow"},
    Message{0x1007, "Out of memory"},
    Message{0x100D, "Type mismatch"},
    Message{0x1018, "Device timeout"},
    Message{0x1019, "Device fault"},
    Message{0x101B, "Out of paper"},
    Message{0x1034, "Bad file name or number"},
    Message{0x1035, "File not found"},
    Message{0x1036, "Bad file mode"},
    Message{0x1037, "File already open"},
    Message{0x103A, "File already exists"},
    Message{0x1039, "Device I/O error"},
    Message{0x103D, "Disk full"},
    Message{0x103E, "Input past end of file"},
    Message{0x103F, "Bad record number"},
    Message{0x1040, "Bad file name"},
    Message{0x1043, "Too many files"},
    Message{0x1044, "Device unavailable"},
    Message{0x1046, "Permission denied"},
    Message{0x1047, "Disk not ready"},
    Message{0x1048, "Disk-media error"},
    Message{0x104B, "Path/File access error"},
    Message{0x104C, "Path not found"},
    Message{0x1050, "Feature removed"},
    Message{0x10FF, "Unprintable error"},
    Message{0x8000, "Redo from start"},
    Message{0x8007, "Hit any key to return to system"},
    Message{0x8008, " in "},
    Message{0x800B, "module "},
    Message{0x800C, " at address "},
    Message{0x800D, "*Break*"},
    Message{0x9801, "Error during run-time initialization"},
    Message{0x9802, "Out of memory"},
    Message{0x9803, "DOS memory-arena error"},
    Message{0x9804, "Far heap corrupt"},
};
constexpr uint16_t kUnprintableError = 0x10FF;
constexpr uint16_t kErrorGroup = 0x1000;
constexpr uint16_t kHitAnyKey = 0x8007;
constexpr uint16_t kIn = 0x8008;
constexpr uint16_t kModule = 0x800B;
constexpr uint16_t kAtAddress = 0x800C;
constexpr uint16_t kBreak = 0x800D;
constexpr std::string_view kModuleName = "BRONDEX ";
constexpr uint8_t kOutOfMemory = 7;

// The code blocks of the program's own modules; a call from anywhere else is block 0x00FF.
struct CodeBlock {
  std::string_view file;
  uint16_t block;
};
constexpr std::array kCodeBlocks = {
    CodeBlock{"program_flow.cpp", 0x0001}, CodeBlock{"dialogues.cpp", 0x0002},
    CodeBlock{"piece_names.cpp", 0x0003},  CodeBlock{"split_engine.cpp", 0x0004},
    CodeBlock{"join_engine.cpp", 0x0005},
};
constexpr uint16_t kOtherBlock = 0x00FF;
const ErrorSite kNoSite{kOtherBlock, 0};

// The outermost service call in progress: the one whose caller names a failure.
int g_call_depth = 0;
Caller g_outermost_caller;

EndState g_end_state;

const Message* find_message(uint16_t id) {
  for (const Message& message : kMessageTable)
    if (message.id == id) return &message;
  return nullptr;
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
  g_end_state.error_state = static_cast<uint16_t>(kErrorGroup + number);
  g_end_state.exit_status = 255;
  write_error_report(number, site);
}

// Every channel is closed even when one cannot write out its last text. Such a failure
// after a normal end or a break is reported like any error (the data did not reach the
// file); after an error report it adds nothing, the end is already a failure.
void close_channels_at_end() {
  try {
    close_all_channels();
  } catch (const RunTimeError& e) {
    g_call_depth = 0;
    if (g_end_state.exit_status != 255) end_with_error(e.number, e.site);
  }
}

void final_key_wait() {
  const Console& c = console();
  if (g_end_state.error_state == 0 || c.output_redirected || c.input_redirected) return;
  write_report_line_break();
  write_report_text(message_text(kHitAnyKey));
  pause_briefly();
  discard_typed_keys();
  wait_for_any_key();
  write_report_line_break();
}

}  // namespace

ServiceCall::ServiceCall(const Caller& where) {
  if (g_call_depth++ == 0) g_outermost_caller = where;
}

ServiceCall::~ServiceCall() {
  if (g_call_depth > 0) --g_call_depth;
}

ErrorSite error_site_of_file(std::string_view file, uint32_t line) {
  const std::size_t slash = file.find_last_of("/\\");
  const std::string_view base = slash == std::string_view::npos ? file : file.substr(slash + 1);
  uint16_t block = kOtherBlock;
  for (const CodeBlock& entry : kCodeBlocks)
    if (entry.file == base) block = entry.block;
  return {block, static_cast<uint16_t>(line)};
}

ErrorSite error_site_of(const Caller& where) {
  return error_site_of_file(where.file_name(), where.line());
}

std::string error_location_text(ErrorSite site) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text;
  for (uint16_t value : {site.block, site.position}) {
    if (!text.empty()) text += ':';
    for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  }
  return text;
}

void raise_error(int number, const Caller& where) {
  const auto n = static_cast<uint8_t>(number);
  if (g_end_state.hook != nullptr) {
    g_end_state.hook(n);
    throw LineInputRefusal{n};
  }
  throw RunTimeError{n, error_site_of(g_call_depth > 0 ? g_outermost_caller : where)};
}

std::string_view message_text(uint16_t id) {
  if ((id >> 8) == 0) id = static_cast<uint16_t>(id | kErrorGroup);
  const Message* message = find_message(id);
  if (message == nullptr) message = find_message(kUnprintableError);
  return message->text;
}

void set_line_input_error_hook(LineInputErrorHook handler) {
  g_end_state.hook = handler;
}

void clear_line_input_error_hook() {
  g_end_state.hook = nullptr;
}

void end_program() {
  g_end_state.error_state = 0;
  throw ProgramEnd{};
}

void end_on_break() {
  discard_typed_keys();
  g_end_state.error_state = kBreak;
  write_report_text(message_text(kBreak));
  throw ProgramEnd{};
}

int run_to_end(void (*body)()) {
  g_end_state.error_state = 0;
  g_end_state.exit_status = 0;
  try {
    body();
  } catch (const RunTimeError& e) {
    g_call_depth = 0;
    end_with_error(e.number, e.site);
  } catch (const LineInputRefusal& e) {  // a hook left set by mistake: still an error
    g_call_depth = 0;
    end_with_error(e.number, kNoSite);
  } catch (const std::bad_alloc&) {
    g_call_depth = 0;
    end_with_error(kOutOfMemory, kNoSite);
  } catch (const ProgramEnd&) {
    g_call_depth = 0;
  }
  g_end_state.hook = nullptr;
  close_channels_at_end();
  final_key_wait();
  restore_console();
  return g_end_state.exit_status;
}

EndState& end_state() {
  return g_end_state;
}

}  // namespace brondex
