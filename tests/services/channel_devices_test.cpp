// The named devices: which modes each opens in, the keyboard read through the console,
// the screen written through it, and the devices that this host does not have.
#include <string>

#include "services/channels/channels.h"
#include "services/console/console.h"
#include "services/fields.h"
#include "tests/support/folder_test.h"
#include "tests/support/scripted_host.h"

namespace brondex::test {
namespace {

using ChannelDevicesTest = FolderTest;

struct DeviceCase {
  std::string_view name;
  int input;
  int output;
  int binary;
};

constexpr DeviceCase kDeviceCases[] = {
    {"KYBD:", 0, 54, 54},  {"kybd:", 0, 54, 54},
    {"SCRN:", 54, 0, 54},  {"scrn:", 54, 0, 54},
    {"CONS:", 54, 0, 54},  {"LPT1:", 54, 68, 54},
    {"LPT2:", 54, 68, 54}, {"lpt3:", 54, 68, 54},
    {"COM1:", 68, 68, 68}, {"COM2:9600,N,8,1", 68, 68, 68},
    {"PIPE:", 80, 80, 80}, {"pipe:anything", 80, 80, 80},
};

TEST_F(ChannelDevicesTest, EachDeviceOpensOnlyInItsModes) {
  for (const DeviceCase& c : kDeviceCases) {
    const std::pair<OpenMode, int> modes[] = {
        {OpenMode::Input, c.input}, {OpenMode::Output, c.output}, {OpenMode::Binary, c.binary}};
    for (auto [mode, error] : modes) {
      EXPECT_EQ(error_of([&, mode = mode] { open_channel(c.name, 4, mode); }), error)
          << c.name << " in mode " << static_cast<int>(mode);
      EXPECT_EQ(channel_is_open(4), error == 0) << c.name;
      close_channels({4});
    }
  }
}

// Only a colon in the fifth place makes a device name; anything else is a file.
TEST_F(ChannelDevicesTest, NamesLikeDevicesAreFiles) {
  EXPECT_EQ(error_of([] { open_channel("KYBD", 1, OpenMode::Output); }), 0);
  EXPECT_EQ(error_of([] { open_channel("pipe.txt", 2, OpenMode::Output); }), 0);
  EXPECT_EQ(error_of([] { open_channel("SCRN:", 3, OpenMode::Output); }), 0);
  EXPECT_EQ(error_of([] { open_channel("SCR:", 4, OpenMode::Output); }), 64);
  close_all_channels();
  EXPECT_TRUE(exists("KYBD"));
  EXPECT_TRUE(exists("pipe.txt"));
  EXPECT_FALSE(exists("SCRN"));
}

TEST_F(ChannelDevicesTest, TheKeyboardHandsOutTypedCharactersAndSkipsExtendedKeys) {
  host_.type("ab");
  host_.press(0, 0x48);     // cursor up
  host_.press(0xE0, 0x4B);  // cursor left on the enhanced keyboard
  host_.type("1\r");
  open_channel("KYBD:", 1, OpenMode::Input);
  select_input_channel(1);
  EXPECT_EQ(channel_read_char(), 'a');
  EXPECT_EQ(channel_read_char(), 'b');
  channel_unread_char();
  EXPECT_EQ(channel_read_char(), 'b');
  EXPECT_EQ(channel_read_char(), '1');
  EXPECT_EQ(channel_read_char(), 0x0D);
  end_input_statement();
  EXPECT_EQ(host_.keys_left(), 0u);
  EXPECT_EQ(channel_length(1), 1);
}

// In a script the keyboard is standard input: its bytes are the keys, and its end is the
// end of the data, which the field reader answers with Error::InputPastEndOfFile.
TEST_F(ChannelDevicesTest, AScriptsKeyboardIsItsStandardInputToItsEnd) {
  ScriptedHost redirected;
  redirected.set_stdin("\"x.bin\"\n");
  start_console(redirected);
  open_channel("KYBD:", 1, OpenMode::Input);
  EXPECT_EQ(std::get<std::string>(read_field(1, FieldKind::Text)), "x.bin");
  select_input_channel(1);
  EXPECT_EQ(channel_read_char(), -1);
  end_input_statement();
  EXPECT_EQ(error_of([] { read_field(1, FieldKind::Integer16); }), 62);
  start_console(host_);
}

// A keyboard read with no console at all would wait for a key that never comes.
TEST_F(ChannelDevicesTest, TheKeyboardIsUnavailableWithoutAConsole) {
  console().host = nullptr;
  EXPECT_EQ(error_of([] { open_channel("KYBD:", 1, OpenMode::Input); }), 68);
  EXPECT_FALSE(channel_is_open(1));
  start_console(host_);
}

TEST_F(ChannelDevicesTest, TheScreenShowsTextWithoutItsEndMarks) {
  open_channel("SCRN:", 2, OpenMode::Output);
  open_channel("cons:", 3, OpenMode::Output);
  select_output_channel(2);
  channel_write_text("Hello\x1A!");
  channel_end_line();
  end_output_statement();
  select_output_channel(3);
  channel_write_text("second");
  end_output_statement();
  EXPECT_EQ(screen_row(1).substr(0, 6), "Hello!");
  EXPECT_EQ(screen_row(2).substr(0, 6), "second");
  EXPECT_EQ(cursor_position().row, 2);
  EXPECT_EQ(cursor_position().column, 7);
  EXPECT_EQ(channel_length(2), 1);
}

}  // namespace
}  // namespace brondex::test
