#include "services/line_input.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/channels.h"
#include "services/console.h"
#include "services/line_editor.h"
#include "services/number_parser.h"

namespace brondex {
namespace {

constexpr std::size_t kFieldLimit = 32766;
constexpr int kEndOfData = -1;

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

void refuse_line(int error) {
  if (error != 0) {
    end_line();
    put_text(message_text(static_cast<uint16_t>(error)));
  }
  end_line();
  put_text(message_text(kRedoFromStart));
  end_line();
}

// ---- fields of a text file ----

enum class FieldEnd { Comma, CarriageReturn, Quote, Space, EndOfData };

struct CollectedField {
  std::string characters;
  FieldEnd end = FieldEnd::EndOfData;
};

// Zero bytes are dropped; more than 32,766 characters is an illegal function call.
void collect(std::string& characters, int c) {
  if (c == 0) return;
  if (characters.size() >= kFieldLimit) raise_error(5);
  characters += static_cast<char>(c);
}

// From the opening double quote, which is kept, to the closing one, which is not.
CollectedField collect_quoted() {
  CollectedField field;
  collect(field.characters, '"');
  for (int c = channel_read_char();; c = channel_read_char()) {
    if (c == kEndOfData) return field;
    if (c == '"') {
      field.end = FieldEnd::Quote;
      return field;
    }
    collect(field.characters, c);
  }
}

// A line feed is kept in a number field (a blank there) and dropped in a text field; a
// carriage return straight after line feeds is dropped instead of ending the field.
CollectedField collect_unquoted(int c, bool number) {
  CollectedField field;
  bool after_line_feed = false;
  for (;; c = channel_read_char()) {
    if (c == kEndOfData) return field;
    FieldEnd end = FieldEnd::EndOfData;
    if (c == ',') end = FieldEnd::Comma;
    if (c == '\r' && !after_line_feed) end = FieldEnd::CarriageReturn;
    if (c == ' ' && number) end = FieldEnd::Space;
    if (end != FieldEnd::EndOfData) {
      field.end = end;
      return field;
    }
    if (c == '\n') {
      after_line_feed = true;
      if (number) collect(field.characters, c);
      continue;
    }
    if (c != 0) after_line_feed = false;
    if (c != '\r') collect(field.characters, c);
  }
}

// After a carriage return: its line feed is consumed, anything else is given back.
void consume_line_feed() {
  const int c = channel_read_char();
  if (c != kEndOfData && c != '\n') channel_unread_char();
}

// The next read starts with the next field: its separator is consumed, and a character
// that belongs to the next field is given back.
void tidy_field_end(FieldEnd end) {
  if (end == FieldEnd::CarriageReturn) consume_line_feed();
  if (end != FieldEnd::Quote && end != FieldEnd::Space) return;
  int c = channel_read_char();
  while (c == ' ') c = channel_read_char();
  if (c == kEndOfData || c == ',') return;
  if (c == '\r') {
    consume_line_feed();
    return;
  }
  channel_unread_char();
}

// The console is the source of input again when the field has been read, or abandoned.
struct InputStatementEnd {
  InputStatementEnd() = default;
  ~InputStatementEnd() { end_input_statement(); }
  InputStatementEnd(const InputStatementEnd&) = delete;
  InputStatementEnd& operator=(const InputStatementEnd&) = delete;
};

}  // namespace

std::vector<FieldValue> read_line_input(std::string_view prompt, bool question_mark,
                                        bool stay_on_line, const std::vector<FieldKind>& kinds,
                                        const Caller& where) {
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
    if (checked.accepted) return std::move(checked.values);
    refuse_line(checked.error);
  }
}

TextField take_text_field(std::string_view characters, std::size_t position) {
  const std::size_t start = skip_blanks(characters, position);
  TextField field;
  std::size_t after = characters.size();
  if (start < characters.size() && characters[start] == '"') {
    const std::size_t close = characters.find('"', start + 1);
    const std::size_t end = close == std::string_view::npos ? characters.size() : close;
    field.text = characters.substr(start + 1, end - start - 1);
    if (close != std::string_view::npos) after = close + 1;
  } else {
    const std::size_t comma = characters.find(',', start);
    after = comma == std::string_view::npos ? characters.size() : comma;
    std::string_view text = characters.substr(start, after - start);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    field.text = text;
  }
  const Terminator terminator = terminator_at(characters, after);
  field.terminator = terminator.character;
  field.next = terminator.next;
  return field;
}

FieldValue read_field(int channel, FieldKind kind, const Caller& where) {
  ServiceCall call(where);
  InputStatementEnd statement_end;
  select_input_channel(channel);
  int c = channel_read_char();
  while (c == ' ') c = channel_read_char();
  if (c == kEndOfData) raise_error(62);
  const bool text = kind == FieldKind::Text;
  const CollectedField field = text && c == '"' ? collect_quoted() : collect_unquoted(c, !text);
  tidy_field_end(field.end);
  if (text) return take_text_field(field.characters, 0).text;
  return parse_number(field.characters, 0, kind).value;
}

}  // namespace brondex
