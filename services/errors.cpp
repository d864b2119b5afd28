#include "services/errors.h"

#include <array>
#include <cstddef>
#include <string>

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

// The outermost service call in progress: the one whose caller names a failure.
int g_call_depth = 0;
Caller g_outermost_caller;

// The end state is kept with the services' other state (services/services_state.h).
EndState& g_end_state = end_state();

const Message* find_message(uint16_t id) {
  for (const Message& message : kMessageTable)
    if (message.id == id) return &message;
  return nullptr;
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

void forget_service_calls() {
  g_call_depth = 0;
}

void end_program() {
  g_end_state.error_state = 0;
  throw ProgramEnd{};
}

}  // namespace brondex
