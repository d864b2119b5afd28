// The field reader of text channels: one field of an Input channel, as the keyboard line
// input would take it from a typed line.
#include <string>

#include "services/channels/channels.h"
#include "services/fields.h"

namespace brondex {
namespace {

constexpr std::size_t kFieldLimit = 32766;
constexpr int kEndOfData = -1;

enum class FieldEnd { Comma, CarriageReturn, Quote, Space, EndOfData };

struct CollectedField {
  std::string characters;
  std::size_t counted = 0;  // the characters taken, the zero bytes dropped among them
  FieldEnd end = FieldEnd::EndOfData;
};

// Zero bytes are dropped but counted, so a field of nothing but zero bytes ends too;
// more than 32,766 characters is an illegal function call.
void collect(CollectedField& field, int c) {
  if (field.counted >= kFieldLimit) raise_error(Error::IllegalFunctionCall);
  ++field.counted;
  if (c != 0) field.characters += static_cast<char>(c);
}

// From the opening double quote, which is kept, to the closing one, which is not.
CollectedField collect_quoted() {
  CollectedField field;
  collect(field, '"');
  for (int c = channel_read_char();; c = channel_read_char()) {
    if (c == kEndOfData) return field;
    if (c == '"') {
      field.end = FieldEnd::Quote;
      return field;
    }
    collect(field, c);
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
      if (number) collect(field, c);
      continue;
    }
    if (c != 0) after_line_feed = false;
    if (c != '\r') collect(field, c);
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

FieldValue read_field(int channel, FieldKind kind, ErrorSite where) {
  ServiceCall call(where);
  InputStatementEnd statement_end;
  select_input_channel(channel);
  int c = channel_read_char();
  while (c == ' ') c = channel_read_char();
  if (c == kEndOfData) raise_error(Error::InputPastEndOfFile);
  const bool text = kind == FieldKind::Text;
  const CollectedField field = text && c == '"' ? collect_quoted() : collect_unquoted(c, !text);
  tidy_field_end(field.end);
  if (text) return take_text_field(field.characters, 0).text;
  return parse_number(field.characters, 0, kind).value;
}

}  // namespace brondex
