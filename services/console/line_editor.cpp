#include "services/console/line_editor.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/console/console.h"
#include "services/console/edit_codes.h"
#include "services/errors.h"

namespace brondex {
namespace {

constexpr std::size_t kGroupLimit = 16;
constexpr std::size_t kTabWidth = 8;
constexpr uint8_t kStepBack = edit::CursorLeft;  // the screen's cursor-left, across row ends too
// A character the code page lacks is held in the line as the one byte that no key types,
// 0, and shown as "?": every name refuses it ("Bad file name") and no number holds it,
// while a "?" that was typed keeps its meaning.
constexpr uint8_t kStandIn = 0x00;

// The control table: what a code below 0x20 with key code 0 stands for. kCharacter marks
// the codes that are placed as characters; every other entry is the command's number.
constexpr uint8_t kCharacter = 0xFF;
// clang-format off
constexpr std::array<uint8_t, 0x20> kControlTable = {
    // 0x00 to 0x07
    edit::NoCommand, kCharacter, edit::WordLeft, edit::Break,
    kCharacter, edit::DeleteToEnd, edit::WordRight, edit::Bell,
    // 0x08 to 0x0F
    edit::DeleteLeft, edit::Tab, edit::LineFeed, edit::ToStart,
    edit::ClearWindow, edit::Finish, edit::ToEnd, kCharacter,
    // 0x10 to 0x17
    kCharacter, kCharacter, edit::ToggleInsert, kCharacter,
    edit::ToggleKeyLine, edit::Erase, kCharacter, kCharacter,
    // 0x18 to 0x1F: Esc (0x1B) erases the line
    kCharacter, kCharacter, kCharacter, edit::Erase,
    edit::CursorRight, edit::CursorLeft, edit::CursorUp, edit::CursorDown,
};
// clang-format on

enum class Action : uint8_t {
  WordLeft,
  Break,
  DeleteToEnd,
  WordRight,
  Nothing,
  ToStart,
  Finish,
  ToEnd,
  Erase,
  Right,
  Left,
  DeleteLeft,
  Tab,
  ToggleInsert,
  ToggleKeyLine,
  DeleteUnder,
  Bell,
};

// The edit commands numbered first..last; insert_off: insert mode is switched off before
// the action. A command found in no entry sounds the bell and keeps insert mode.
struct EditCommand {
  uint8_t first;
  uint8_t last;
  bool insert_off;
  Action action;
};

constexpr std::array kEditCommands = {
    EditCommand{edit::WordLeft, edit::WordLeft, true, Action::WordLeft},
    EditCommand{edit::Break, edit::Break, true, Action::Break},
    EditCommand{edit::DeleteToEnd, edit::DeleteToEnd, true, Action::DeleteToEnd},
    EditCommand{edit::WordRight, edit::WordRight, true, Action::WordRight},
    EditCommand{edit::LineFeed, edit::LineFeed, true, Action::Nothing},
    EditCommand{edit::ToStart, edit::ToStart, true, Action::ToStart},
    EditCommand{edit::Finish, edit::Finish, true, Action::Finish},
    EditCommand{edit::ToEnd, edit::ToEnd, true, Action::ToEnd},
    EditCommand{edit::Erase, edit::Erase, true, Action::Erase},
    EditCommand{edit::CursorRight, edit::CursorRight, true, Action::Right},
    EditCommand{edit::CursorLeft, edit::CursorLeft, true, Action::Left},
    EditCommand{edit::DeleteLeft, edit::DeleteLeft, false, Action::DeleteLeft},
    EditCommand{edit::Tab, edit::Tab, false, Action::Tab},
    EditCommand{edit::ToggleInsert, edit::ToggleInsert, false, Action::ToggleInsert},
    EditCommand{edit::ToggleKeyLine, edit::ToggleKeyLine, false, Action::ToggleKeyLine},
    EditCommand{edit::DeleteUnder, edit::DeleteUnder, false, Action::DeleteUnder},
    EditCommand{edit::F1, edit::F12, false, Action::Nothing},
};
constexpr EditCommand kUnknownCommand{0x00, 0x00, false, Action::Bell};

struct ClassifiedKey {
  bool is_character = false;
  uint8_t value = 0;  // the character, or the command's number
};

ClassifiedKey classify_key(Key key) {
  if (key.stand_in) return {true, kStandIn};
  if (key.key_code != 0) return {false, key.key_code};
  if (key.code < kControlTable.size() && kControlTable[key.code] != kCharacter)
    return {false, kControlTable[key.code]};
  return {true, key.code};
}

const EditCommand& find_command(uint8_t number) {
  for (const EditCommand& command : kEditCommands)
    if (number >= command.first && number <= command.last) return command;
  return kUnknownCommand;
}

bool is_word_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One line being edited. shown is the line index at which the screen cursor stands; the
// editor keeps it in step by writing characters (forward) and stepping back (backward).
struct LineEditor {
  std::string text;
  std::size_t index = 0;
  bool insert = false;
  std::string group;
  bool finished = false;
  bool echo = true;             // false when both streams are redirected
  bool also_on_screen = false;  // the finished line's copy into redirected output is shown too
  std::size_t shown = 0;
};

uint8_t character_at(const LineEditor& e, std::size_t i) {
  return i < e.text.size() ? static_cast<uint8_t>(e.text[i]) : uint8_t{' '};
}

// While editing the screen alone gets the echo; once the line is finished the rewrite is
// normal output, so a redirected standard output receives the typed line.
void show(LineEditor& e, uint8_t c) {
  if (c == kStandIn) c = '?';
  if (!e.finished) {
    if (e.echo) put_screen_char(c);
  } else {
    put_char(c);
    if (e.also_on_screen) put_screen_char(c);
  }
  ++e.shown;
}

void step_back(LineEditor& e) {
  if (e.echo) put_screen_char(kStepBack);
  --e.shown;
}

void step_to(LineEditor& e, std::size_t target) {
  while (e.shown > target) step_back(e);
  while (e.shown < target) show(e, character_at(e, e.shown));
}

// A character written in column C leaves the cursor beyond the row; writing the cell at
// the cursor index again puts it into column 1 of the next row (scrolling at the bottom).
void resolve_pending_wrap(LineEditor& e) {
  if (!e.echo || cursor_position().column <= console().columns) return;
  show(e, character_at(e, e.index));
  step_back(e);
}

// After a change that kept text[0..first): rewrite from first to the end, blank what the
// line lost, and come back onto the cursor index.
void redraw_from(LineEditor& e, std::size_t first, std::size_t old_length) {
  step_to(e, first);
  while (e.shown < e.text.size()) show(e, character_at(e, e.shown));
  while (e.shown < old_length) show(e, ' ');
  step_to(e, e.index);
  resolve_pending_wrap(e);
}

void move_to(LineEditor& e, std::size_t target) {
  e.index = target;
  step_to(e, target);
  resolve_pending_wrap(e);
}

// Characters at the cursor as if typed: all of them or, past the limit, none and a bell.
void place(LineEditor& e, std::string_view characters) {
  if (characters.empty()) return;
  const std::size_t n = characters.size();
  const std::size_t old_length = e.text.size();
  const std::size_t new_length = e.insert ? old_length + n : std::max(old_length, e.index + n);
  if (new_length > static_cast<std::size_t>(kMaxLineLength)) {
    sound_bell();
    return;
  }
  if (e.insert)
    e.text.insert(e.index, characters);
  else
    e.text.replace(e.index, std::min(n, old_length - e.index), characters);
  const std::size_t first = e.index;
  e.index += n;
  redraw_from(e, first, old_length);
}

void place_group(LineEditor& e) {
  const std::string group = std::move(e.group);
  e.group.clear();
  place(e, group);
}

void erase_at(LineEditor& e, std::size_t from, std::size_t count) {
  const std::size_t old_length = e.text.size();
  e.text.erase(from, count);
  redraw_from(e, from, old_length);
}

std::size_t word_left(const LineEditor& e) {
  std::size_t i = e.index;
  while (i > 0 && !is_word_character(e.text[i - 1])) --i;
  while (i > 0 && is_word_character(e.text[i - 1])) --i;
  return i;
}

std::size_t word_right(const LineEditor& e) {
  std::size_t i = e.index;
  while (i < e.text.size() && is_word_character(e.text[i])) ++i;
  while (i < e.text.size() && !is_word_character(e.text[i])) ++i;
  return i;
}

// The line is done (Enter, break, end of input): the rest of it is rewritten as normal
// output; with standard output redirected the whole line is, so it is copied there.
void finish_line(LineEditor& e, bool whole_line) {
  e.finished = true;
  if (whole_line) step_to(e, 0);
  step_to(e, e.text.size());
}

void delete_left(LineEditor& e) {
  if (e.index > 0) {
    --e.index;
    erase_at(e, e.index, 1);
  } else if (!e.text.empty()) {
    erase_at(e, 0, 1);
  }
}

void act(LineEditor& e, Action action) {
  switch (action) {
    case Action::WordLeft:
      return move_to(e, word_left(e));
    case Action::WordRight:
      return move_to(e, word_right(e));
    case Action::ToStart:
      return move_to(e, 0);
    case Action::ToEnd:
      return move_to(e, e.text.size());
    case Action::Left:
      if (e.index > 0) move_to(e, e.index - 1);
      return;
    case Action::Right:
      if (e.index < e.text.size()) return move_to(e, e.index + 1);
      return place(e, " ");
    case Action::DeleteToEnd:
      return erase_at(e, e.index, e.text.size() - e.index);
    case Action::Erase:
      e.index = 0;
      return erase_at(e, 0, e.text.size());
    case Action::DeleteLeft:
      return delete_left(e);
    case Action::DeleteUnder:
      if (e.index < e.text.size()) erase_at(e, e.index, 1);
      return;
    case Action::Tab:
      return place(e, std::string(kTabWidth - e.index % kTabWidth, ' '));
    case Action::ToggleInsert:
      e.insert = !e.insert;
      return;
    case Action::ToggleKeyLine:
      return toggle_key_line();
    case Action::Bell:
      return sound_bell();
    case Action::Break:
      finish_line(e, false);
      end_on_break();
    case Action::Nothing:
    case Action::Finish:
      return;
  }
}

// The end of redirected input (or of a keyboard that is gone) ends the line where it stands: what
// was read of it is placed and shown, then the program ends with Error::InputPastEndOfFile.
[[noreturn]] void end_of_input(LineEditor& e) {
  place_group(e);
  finish_line(e, false);
  raise_error(Error::InputPastEndOfFile);
}

// The next key, or the next byte of a redirected standard input as a key. Characters
// already waiting stay in the group; it is placed when the keyboard has nothing ready.
Key next_key(LineEditor& e) {
  const bool from_input = console().input_redirected;
  if (!from_input && !key_ready()) place_group(e);
  if (e.echo) show_cursor(e.insert ? CursorShape::Insert : CursorShape::Normal);
  Key key;
  if (from_input) {
    const int byte = read_input_byte();
    if (byte < 0) {
      if (e.echo) hide_cursor();
      end_of_input(e);
    }
    key = byte == kStandInByte ? Key{'?', 0, true} : Key{static_cast<uint8_t>(byte), 0};
  } else {
    if (!wait_for_key()) {  // the terminal hung up: the same end as a redirected input's
      if (e.echo) hide_cursor();
      end_of_input(e);
    }
    key = read_key();
  }
  if (e.echo) hide_cursor();
  return key;
}

}  // namespace

std::string edit_line() {
  LineEditor e;
  const Console& con = console();
  e.echo = !(con.input_redirected && con.output_redirected);
  e.also_on_screen = con.output_redirected && !con.input_redirected;
  resolve_pending_wrap(e);
  if (e.echo) hide_cursor();
  for (;;) {
    const ClassifiedKey key = classify_key(next_key(e));
    if (key.is_character) {
      if (e.group.size() == kGroupLimit) place_group(e);
      e.group.push_back(static_cast<char>(key.value));
      continue;
    }
    place_group(e);
    const EditCommand& command = find_command(key.value);
    if (command.insert_off) e.insert = false;
    if (command.action == Action::Finish) break;
    act(e, command.action);
  }
  // The next output starts from the row on which the cursor stood at Enter.
  const CursorPosition at_enter = cursor_position();
  finish_line(e, con.output_redirected);
  restore_cursor_position(at_enter);
  if (e.echo) hide_cursor();
  return e.text;
}

}  // namespace brondex
