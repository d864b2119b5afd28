/*
 * Prompts for a line, converts it field by field and asks again until every field fits its kind.
 * read_line_input passes the typed line to check_line, which calls take_field once per kind, each
 * starting where the last one's terminator ended. A conversion failure arrives as LineInputRefusal
 * and becomes an error number that refuse_line prints.
 */
#include "services/line_input.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/channels/channels.h"
#include "services/console/console.h"
#include "services/console/line_editor.h"
#include "services/fields.h"

namespace brondex {
namespace {

// ---- typed lines ----

// raise_error throws LineInputRefusal after calling the hook, so the hook need not keep
// anything: the refusal carries the number.
void refuse_through_hook(int) {}

// The hook is set for exactly one field's conversion, however it ends.
struct HookWhileConverting {
  HookWhileConverting() { set_line_input_error_hook(refuse_through_hook); }
  ~HookWhileConverting() { clear_line_input_error_hook(); }
  HookWhileConverting(const HookWhileConverting&) = delete;
  HookWhileConverting& operator=(const HookWhileConverting&) = delete;
};

struct TakenField {
  FieldValue value;
  int terminator = kEndOfLine;
  std::size_t next = 0;
};

TakenField take_field(std::string_view line, std::size_t position, FieldKind kind) {
  // Lives until the return or the throw, so a failure in parse_number becomes a LineInputRefusal
  // and not a RunTimeError that would end the program.
  HookWhileConverting hook;
  if (kind == FieldKind::Text) {
    TextField field = take_text_field(line, position);
    return TakenField{std::move(field.text), field.terminator, field.next};
  }
  const NumberField field = parse_number(line, position, kind);
  return TakenField{field.value, field.terminator, field.next};
}

// The values of an accepted line; a refused one keeps none, only its error (0 for none).
struct CheckedLine {
  bool accepted = false;
  int error = 0;
  std::vector<FieldValue> values;
};

// With no kinds, whatever was typed is accepted. An empty line for one integer kind is accepted
// too, as 0.
CheckedLine check_line(std::string_view line, const std::vector<FieldKind>& kinds) {
  CheckedLine checked;
  std::size_t position = 0;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    TakenField field;
    try {
      field = take_field(line, position, kinds[i]);
    } catch (const LineInputRefusal& refusal) {
      checked.error = refusal.number;
      checked.values.clear();
      return checked;
    }
    // For two integer kinds "1,2" passes, while "1" and "1,2,3" are refused with error left at 0,
    // since only the last field may end the line.
    const int wanted = i + 1 < kinds.size() ? ',' : kEndOfLine;
    if (field.terminator != wanted) {
      checked.values.clear();
      return checked;
    }
    checked.values.push_back(std::move(field.value));
    position = field.next;
  }
  checked.accepted = true;
  return checked;
}

void put_text(std::string_view text) {
  for (char c : text) put_char(static_cast<uint8_t>(c));
}

// For an Integer16 kind, 40000 arrives here as 6 and prints "Overflow" before "Redo from start"; a
// wrong field count arrives as 0 and prints only the latter.
void refuse_line(int error) {
  if (error != 0) {
    end_line();
    put_text(message_text(static_cast<uint16_t>(error)));
  }
  end_line();
  put_text(message_text(kRedoFromStart));
  end_line();
}

}  // namespace

std::vector<FieldValue> read_line_input(std::string_view prompt, bool question_mark,
                                        bool stay_on_line, const std::vector<FieldKind>& kinds,
                                        ErrorSite where) {
  // Stands outside the loop so that one site covers every repeat of the prompt.
  ServiceCall call(where);
  for (;;) {
    write_text(prompt);
    if (question_mark) {
      put_char('?');
      put_char(' ');
    }
    const std::string line = edit_line();
    if (!stay_on_line) {
      end_line();
      if (console().output_redirected && !console().input_redirected) end_screen_line();
    }
    CheckedLine checked = check_line(line, kinds);
    // A member is not moved from implicitly on return; without std::move the values would be
    // copied.
    if (checked.accepted) return std::move(checked.values);
    refuse_line(checked.error);
  }
}

}  // namespace brondex
