/*
 * Turns failures into exceptions that carry a site, and message ids into texts. A ServiceCall puts
 * its site in force, raise_error copies that site into the RunTimeError it throws, and the
 * ServiceCall's destructor clears it as the stack unwinds. While a line-input hook is set,
 * raise_error can throw LineInputRefusal instead, which carries only the number.
 */
#include "services/errors.h"

#include <array>
#include <exception>
#include <string>

namespace brondex {
namespace {

struct Message {
  uint16_t id;
  std::string_view text;
};

// Scanned from the first entry; the first entry with the id asked for wins.
constexpr std::array kMessageTable = {
    Message{message_id(Error::IllegalFunctionCall), "Illegal function call"},
    Message{message_id(Error::Overflow), "Overflow"},
    Message{message_id(Error::OutOfMemory), "Out of memory"},
    Message{message_id(Error::TypeMismatch), "Type mismatch"},
    Message{message_id(Error::DeviceTimeout), "Device timeout"},
    Message{message_id(Error::DeviceFault), "Device fault"},
    Message{message_id(Error::OutOfPaper), "Out of paper"},
    Message{message_id(Error::BadFileNameOrNumber), "Bad file name or number"},
    Message{message_id(Error::FileNotFound), "File not found"},
    Message{message_id(Error::BadFileMode), "Bad file mode"},
    Message{message_id(Error::FileAlreadyOpen), "File already open"},
    Message{message_id(Error::FileAlreadyExists), "File already exists"},
    Message{message_id(Error::DeviceIoError), "Device I/O error"},
    Message{message_id(Error::DiskFull), "Disk full"},
    Message{message_id(Error::InputPastEndOfFile), "Input past end of file"},
    Message{message_id(Error::BadRecordNumber), "Bad record number"},
    Message{message_id(Error::BadFileName), "Bad file name"},
    Message{message_id(Error::TooManyFiles), "Too many files"},
    Message{message_id(Error::DeviceUnavailable), "Device unavailable"},
    Message{message_id(Error::PermissionDenied), "Permission denied"},
    Message{message_id(Error::DiskNotReady), "Disk not ready"},
    Message{message_id(Error::DiskMediaError), "Disk-media error"},
    Message{message_id(Error::PathFileAccessError), "Path/File access error"},
    Message{message_id(Error::PathNotFound), "Path not found"},
    Message{message_id(Error::FeatureRemoved), "Feature removed"},
    Message{kUnprintableError, "Unprintable error"},
    Message{kRedoFromStart, "Redo from start"},
    Message{kHitAnyKey, "Hit any key to return to system"},
    Message{kIn, " in "},
    Message{kModule, "module "},
    Message{kAtAddress, " at address "},
    Message{kBreak, "*Break*"},
    Message{kStartFailed, "Error during run-time initialization"},
    Message{kNoMemoryAtStart, "Out of memory"},
    Message{0x9803, "DOS memory-arena error"},
    Message{0x9804, "Far heap corrupt"},
};

// The end state, and with it the site in force, is kept with the services' other state
// (services/services_state.h).

// The calling thread's own bookkeeping, where it keeps one (services/errors.h).
thread_local ThreadSites* t_thread_sites = nullptr;

// Chosen afresh at each use, so a ThreadSites must not begin or end while a ServiceCall is in
// progress on its thread: the destructor would clear another site than the constructor set.
ErrorSite& site_in_force() {
  return t_thread_sites != nullptr ? t_thread_sites->in_force : end_state().site_in_force;
}

ErrorSite& site_left() {
  return t_thread_sites != nullptr ? t_thread_sites->left : end_state().site_left;
}

const Message* find_message(uint16_t id) {
  for (const Message& message : kMessageTable)
    if (message.id == id) return &message;
  return nullptr;
}

}  // namespace

ThreadSites::ThreadSites() {
  // One per thread at a time: the destructor sets the pointer to null and does not bring back an
  // earlier object.
  t_thread_sites = this;
}

ThreadSites::~ThreadSites() {
  t_thread_sites = nullptr;
}

ServiceCall::ServiceCall(ErrorSite where) {
  // A call that returns here keeps names_site_ false, so its destructor touches neither site.
  if (site_in_force().named() || !where.named()) return;
  site_in_force() = where;
  names_site_ = true;
  exceptions_at_start_ = std::uncaught_exceptions();
}

ServiceCall::~ServiceCall() {
  if (!names_site_) return;
  // The count at the start matters for a call made while another exception is unwinding: 1 then
  // and 1 now is a normal end, 2 now means an exception is leaving this call.
  bool left_by_exception = std::uncaught_exceptions() > exceptions_at_start_;
  // Must come before the site in force is cleared. A normal end empties site_left, so a later
  // std::bad_alloc is not blamed on this call.
  site_left() = left_by_exception ? site_in_force() : ErrorSite{};
  site_in_force() = {};
}

std::string error_location_text(ErrorSite site) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text;
  for (uint16_t value : {site.block, site.position}) {
    if (!text.empty()) text += ':';
    // Highest four bits first: 0x002A gives 0, 0, 2, A at shifts 12, 8, 4, 0.
    for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  }
  return text;
}

void raise_error(Error error, ErrorSite where) {
  const uint8_t n = error_number(error);
  // A thread with its own ThreadSites skips the hook and gets a RunTimeError even while one is
  // set.
  if (t_thread_sites == nullptr && end_state().hook != nullptr) {
    end_state().hook(n);
    throw LineInputRefusal{n};
  }
  ErrorSite site = site_in_force().named() ? site_in_force() : where;
  throw RunTimeError{n, site.named() ? site : kNoSite};
}

std::string_view message_text(uint16_t id) {
  // 6 becomes 0x1006, "Overflow"; 0x8000 has a high byte and stays as it is.
  if ((id >> 8) == 0) id = static_cast<uint16_t>(id | kErrorGroup);
  const Message* message = find_message(id);
  // The table must keep its kUnprintableError entry, as this second result is used without a null
  // test.
  if (message == nullptr) message = find_message(kUnprintableError);
  return message->text;
}

void set_line_input_error_hook(LineInputErrorHook handler) {
  end_state().hook = handler;
}

void clear_line_input_error_hook() {
  end_state().hook = nullptr;
}

void end_program(ErrorSite where) {
  end_state().error_state = 0;
  // Set before the throw, because close_channels_at_end reads it once run_to_end has caught
  // ProgramEnd.
  end_state().end_site = where;
  throw ProgramEnd{};
}

}  // namespace brondex
