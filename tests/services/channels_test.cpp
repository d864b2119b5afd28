// Channels on real files: the opening checks and outcomes, second openings, Binary
// transfers and their edges, the text buffer with its pending truncation, text input up
// to 0x1A, closing, and the host lookup of names without regard to case.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/folder_test.h"

namespace brondex::test {
namespace {

// Every mode that opens here. The path test loops over them, because a name that leads nowhere
// must fail alike whether the mode reads or creates.
constexpr OpenMode kAllModes[] = {OpenMode::Input, OpenMode::Output, OpenMode::Binary};

// Used in failure messages. The switch has no default, so a value cast from another integer falls
// through to "other".
const char* mode_name(OpenMode mode) {
  switch (mode) {
    case OpenMode::Input:
      return "Input";
    case OpenMode::Output:
      return "Output";
    case OpenMode::Binary:
      return "Binary";
  }
  return "other";
}

// An opening that succeeds gives 0 and leaves the channel open, so the caller has to close it
// before the next round.
int open_error(std::string_view name, int number, OpenMode mode) {
  return error_of([&] { open_channel(name, number, mode); });
}

// The bytes that a text statement leaves in the channel's file.
void write_line(int number, std::string_view text) {
  // The order matters: select the channel, add text and CR LF, then end the statement. On an
  // Output channel the bytes may still be in the buffer afterwards, so a test that reads the file
  // first closes the channel or asks for its length.
  select_output_channel(number);
  channel_write_text(text);
  channel_end_line();
  end_output_statement();
}

// Reads up to the first negative value, which stands both for the real end of the file and for a
// 0x1A in it.
std::string read_all_text(int number) {
  std::string text;
  select_input_channel(number);
  for (int c = channel_read_char(); c >= 0; c = channel_read_char()) text += static_cast<char>(c);
  end_input_statement();
  return text;
}

// The buffer starts as 0xFF, so a zero byte in the result was put there by the read and is no
// leftover. The count read is dropped: six bytes asked of a file holding "0123" come back as
// "0123" and two zeros.
std::string read_at(int number, int64_t position, int64_t length) {
  std::string bytes(static_cast<std::size_t>(length), '\xFF');
  read_bytes_at(number, position, reinterpret_cast<uint8_t*>(bytes.data()), length);
  return bytes;
}

using ChannelsTest = FolderTest;

// The mode is a plain integer so that the table can also hold values that are no OpenMode, such as
// 4, 8 and 0, which are refused with 5.
struct OrderCase {
  std::string_view name;
  int number;
  int mode;
  int error;
};

// Channel 1 is open on "open.txt" for every case.
constexpr OrderCase kOrderCases[] = {
    {"a.txt", -1, 32, 52}, {"a.txt", 256, 32, 52}, {"a.b.c", 256, 32, 52}, {"", 2, 32, 52},
    {"a.b.c", 0, 32, 64},  {"a.txt", 0, 32, 52},   {"D:a.txt", 0, 32, 68}, {"a.b.c", 1, 32, 64},
    {"a.txt", 1, 32, 55},  {"PIPE:", 1, 32, 55},   {"a.txt", 1, 4, 55},    {"a.txt", 2, 4, 5},
    {"a.txt", 2, 8, 5},    {"a.txt", 2, 0, 5},     {"PIPE:", 2, 4, 5},     {"a.txt", 2, 32, 0},
    {"a.txt", 255, 2, 0},  {"PIPE:", 2, 32, 80},
};

// Rows with two faults at once fix the order: a number outside 0..255 (52), a bad name or drive
// (64, 68), number 0 (52), a channel in use (55), the mode (5), and last the PIPE: device (80). So
// "a.b.c" gives 52 on 256 but 64 on 0 and on 1, and PIPE: with mode 4 gives 5, not 80.
TEST_F(ChannelsTest, OpeningChecksComeInTheirOrder) {
  for (const OrderCase& c : kOrderCases) {
    open_channel("open.txt", 1, OpenMode::Output);
    EXPECT_EQ(open_error(c.name, c.number, static_cast<OpenMode>(c.mode)), c.error)
        << '"' << c.name << "\" on " << c.number << ", mode " << c.mode;
    // Channel 1 is left out because it is still open from the line before the refused opening.
    // Numbers -1 and 256 are asked about too, so the query has to accept numbers out of range.
    if (c.error != 0 && c.number != 1) {
      EXPECT_FALSE(channel_is_open(c.number)) << c.name;
    }
    close_all_channels();
    // Rows that succeed create a.txt; removing it lets each row start without the file. Removing a
    // missing file is no error.
    std::filesystem::remove(path("a.txt"));
  }
}

// A refused Input opening must leave nothing on the disk, while Output and Binary create the file
// at once or at the latest by closing.
TEST_F(ChannelsTest, AMissingFileIsNotFoundForInputAndMadeEmptyOtherwise) {
  EXPECT_EQ(open_error("missing.txt", 1, OpenMode::Input), 53);
  EXPECT_FALSE(channel_is_open(1));
  EXPECT_FALSE(exists("missing.txt"));

  open_channel("made.txt", 1, OpenMode::Output);
  close_channels({1});
  EXPECT_EQ(get("made.txt"), "");

  open_channel("made.bin", 2, OpenMode::Binary);
  EXPECT_EQ(channel_length(2), 0);
  // Starting from 0xFF shows that the read clears the byte although it counts 0 bytes read. The
  // file stays empty: reading past the end does not make it grow.
  uint8_t byte = 0xFF;
  EXPECT_EQ(read_bytes_at(2, 1, &byte, 1), 0);
  EXPECT_EQ(byte, 0);
  close_channels({2});
  EXPECT_EQ(get("made.bin"), "");
}

// Error 76 means that a folder on the way is missing or is a plain file; 75 means that the path
// resolves but ends at a folder. "sub\\..\\sub" is resolved first and so gives 75 like "sub".
TEST_F(ChannelsTest, PathsThatLeadNowhereAreNotFound) {
  put("plain.txt", "x");
  std::filesystem::create_directory(path("sub"));
  struct Case {
    std::string_view name;
    int error;
  };
  const Case cases[] = {
      {"nosuch\\x.txt", 76},
      {"nosuch\\deeper\\x.txt", 76},
      {"plain.txt\\x.txt", 76},
      {"nosub\\", 76},
      {"sub", 75},
      {"sub\\", 75},
      {"sub\\..\\sub", 75},
      {".", 75},
      {"\\", 75},
  };
  for (const Case& c : cases) {
    for (OpenMode mode : kAllModes) {
      EXPECT_EQ(open_error(c.name, 1, mode), c.error) << c.name << " for " << mode_name(mode);
      EXPECT_FALSE(channel_is_open(1));
    }
  }
  // The modes that create files must not create the folders leading to them.
  EXPECT_FALSE(exists("nosub"));
}

// One pair of openings: data.bin in the first mode, then the second name in the second mode, with
// the error expected from the second.
struct ConflictCase {
  OpenMode first;
  std::string_view second_name;
  OpenMode second;
  int error;
};

// "data.bin" is open on channel 1 in the first mode; "link.bin" is a hard link to it and
// "sym.bin" a symbolic one.
constexpr ConflictCase kConflictCases[] = {
    {OpenMode::Binary, "data.bin", OpenMode::Binary, 0},
    {OpenMode::Input, "data.bin", OpenMode::Input, 0},
    {OpenMode::Input, "data.bin", OpenMode::Binary, 0},
    {OpenMode::Binary, "data.bin", OpenMode::Input, 0},
    {OpenMode::Output, "data.bin", OpenMode::Input, 55},
    {OpenMode::Output, "data.bin", OpenMode::Binary, 55},
    {OpenMode::Output, "data.bin", OpenMode::Output, 55},
    {OpenMode::Binary, "data.bin", OpenMode::Output, 55},
    {OpenMode::Input, "data.bin", OpenMode::Output, 55},
    {OpenMode::Binary, "DATA.BIN", OpenMode::Output, 55},
    {OpenMode::Binary, ".\\Data.Bin", OpenMode::Output, 55},
    {OpenMode::Binary, "link.bin", OpenMode::Output, 55},
    {OpenMode::Output, "link.bin", OpenMode::Binary, 55},
    {OpenMode::Binary, "sym.bin", OpenMode::Output, 55},
    {OpenMode::Binary, "link.bin", OpenMode::Binary, 0},
    {OpenMode::Binary, "other.bin", OpenMode::Output, 0},
    {OpenMode::Output, "other.bin", OpenMode::Output, 0},
};

// What counts is the file reached, not the name typed: another case, a hard link and a symbolic
// link all conflict. Input and Binary may share a file in either order; Output shares with
// nothing, whether it comes first or second.
TEST_F(ChannelsTest, SecondOpeningsOfOneFileConflictWhenOneOfThemIsOutput) {
  for (const ConflictCase& c : kConflictCases) {
    put("data.bin", "data");
    put("other.bin", "other");
    std::filesystem::create_hard_link(path("data.bin"), path("link.bin"));
    std::filesystem::create_symlink(path("data.bin"), path("sym.bin"));
    open_channel("data.bin", 1, c.first);
    EXPECT_EQ(open_error(c.second_name, 2, c.second), c.error)
        << mode_name(c.first) << " data.bin, then " << mode_name(c.second) << ' ' << c.second_name;
    EXPECT_EQ(channel_is_open(2), c.error == 0);
    close_all_channels();
    // The links must go before the next round, since creating a link over an existing name throws.
    // The data files are written anew because an Output opening empties them.
    for (auto name : {"data.bin", "other.bin", "link.bin", "sym.bin"}) {
      std::filesystem::remove(path(name));
    }
  }
}

// Opening for Output only marks the old content for removal. The 5 bytes of the first line stay in
// the buffer, so the old 37 are still on disk; closing cuts the file and leaves exactly 10 bytes.
TEST_F(ChannelsTest, OutputDiscardsTheOldContentAtItsFirstWriteOut) {
  put("old.txt", "old content, longer than what follows");
  open_channel("old.txt", 3, OpenMode::Output);
  write_line(3, "one");
  EXPECT_EQ(get("old.txt"), "old content, longer than what follows");  // still buffered
  write_line(3, "two");
  close_channels({3});
  EXPECT_EQ(get("old.txt"), "one\r\ntwo\r\n");

  // With no text written at all, closing must still carry out the pending truncation.
  open_channel("old.txt", 3, OpenMode::Output);
  close_channels({3});
  EXPECT_EQ(get("old.txt"), "");
}

TEST_F(ChannelsTest, TheLengthOfAnOutputChannelCountsItsBufferedText) {
  put("old.txt", "old content");
  open_channel("old.txt", 3, OpenMode::Output);
  // The length is 0 although the old 11 bytes await removal: the channel reports its own content,
  // not what it is about to discard.
  EXPECT_EQ(channel_length(3), 0);
  write_line(3, "abc");
  // Asking for the length writes the buffer out, 3 characters plus CR LF. The truncation is then
  // done and must not happen again, or the next line would replace "abc" instead of following it.
  EXPECT_EQ(channel_length(3), 5);
  EXPECT_EQ(get("old.txt"), "abc\r\n");
  write_line(3, "de");
  close_channels({3});
  EXPECT_EQ(get("old.txt"), "abc\r\nde\r\n");
}

// Pieces of text of these lengths, written one after the other, reach the file whole and
// in order whichever way they fall on the 512-byte buffer.
TEST_F(ChannelsTest, TextOfAnyLengthReachesTheFileInOrder) {
  // 511 and 1 fill the buffer exactly in two calls, 512 does it in one, 513 spills a single byte,
  // and 1500 passes several buffers' worth in one call. The empty pieces around 5 must add
  // nothing.
  const std::vector<std::vector<int>> cases = {
      {1}, {511, 1}, {512}, {513}, {512, 512}, {600, 600}, {100, 1100, 3}, {1500}, {0, 5, 0},
  };
  for (const auto& lengths : cases) {
    // The file is kept from round to round, so the 1500 bytes of one case must be gone when the
    // next writes only 5.
    open_channel("text.txt", 3, OpenMode::Output);
    select_output_channel(3);
    std::string expected;
    for (int length : lengths) {
      std::string text;
      for (int i = 0; i < length; ++i) {
        // The byte at index 7 of the whole text, counted across pieces, is 0x1A. Output must pass
        // it through as an ordinary byte, though text input would stop there.
        text += static_cast<char>(expected.size() + text.size() == 7 ? 0x1A : 'a' + i % 26);
      }
      channel_write_text(text);
      expected += text;
    }
    end_output_statement();
    close_channels({3});
    EXPECT_EQ(get("text.txt"), expected) << "first piece " << lengths[0];
  }
}

TEST_F(ChannelsTest, ClosingWritesOutPendingTextOfEveryChannel) {
  open_channel("a.txt", 1, OpenMode::Output);
  open_channel("b.txt", 2, OpenMode::Output);
  open_channel("c.txt", 3, OpenMode::Output);
  write_line(1, "a");
  write_line(2, "b");
  write_line(3, "c");
  // Channel 9 is not open and is skipped without an error; the open ones in the list are still
  // closed.
  close_channels({1, 3, 9});
  EXPECT_FALSE(channel_is_open(1) || channel_is_open(3));
  EXPECT_TRUE(channel_is_open(2));
  EXPECT_EQ(get("a.txt"), "a\r\n");
  EXPECT_EQ(get("c.txt"), "c\r\n");
  // An empty list means every open channel, not none.
  close_channels({});
  EXPECT_FALSE(channel_is_open(2));
  EXPECT_EQ(get("b.txt"), "b\r\n");
  close_channels({3});  // closing what is not open does nothing
}

TEST_F(ChannelsTest, BinaryKeepsTheOldBytesBeyondTheLastWrite) {
  put("old.bin", "0123456789ABCDEFGHIJ");
  open_channel("old.bin", 2, OpenMode::Binary);
  std::string fresh = "abcdefghij";
  // Positions count from 1 while the string index counts from 0, hence i + 1 beside + i.
  for (int i = 0; i < 10; ++i) write_bytes_at(2, i + 1, bytes_of(fresh) + i, 1);
  EXPECT_EQ(channel_length(2), 20);
  close_channels({2});
  EXPECT_EQ(get("old.bin"), "abcdefghijABCDEFGHIJ");
}

// "xyz" at 4 fills bytes 4 to 6 and leaves 1 to 3 as zeros; "ab" then covers 1 and 2, so byte 3
// stays zero. Four bytes from position 2 are therefore b, zero, x, y.
TEST_F(ChannelsTest, BinaryTransfersGoWhereTheyAreAsked) {
  open_channel("grow.bin", 1, OpenMode::Binary);
  write_bytes_at(1, 4, bytes_of("xyz"), 3);  // past the end: the file grows
  write_bytes_at(1, 1, bytes_of("ab"), 2);
  EXPECT_EQ(read_at(1, 2, 4), std::string("b\0xy", 4));
  EXPECT_EQ(channel_length(1), 6);
  close_channels({1});
  EXPECT_EQ(get("grow.bin"), std::string("ab\0xyz", 6));
}

TEST_F(ChannelsTest, AReadPastTheEndGivesZeroBytesWithoutAnError) {
  put("abc.bin", "abc");
  open_channel("abc.bin", 1, OpenMode::Binary);
  std::string bytes(5, '\xFF');
  EXPECT_EQ(read_bytes_at(1, 2, reinterpret_cast<uint8_t*>(bytes.data()), 5), 2);
  EXPECT_EQ(bytes, std::string("bc\0\0\0", 5));
  // The buffer still holds "bc" from the read before, so five zeros prove that the whole length is
  // cleared even when nothing is read.
  EXPECT_EQ(read_bytes_at(1, 10, reinterpret_cast<uint8_t*>(bytes.data()), 5), 0);
  EXPECT_EQ(bytes, std::string(5, '\0'));
  EXPECT_EQ(read_at(1, 1, 3), "abc");
}

// A position below 1 gives 63 before the channel is looked at, even for channel 9, which is not
// open. Then comes a number with no open channel (52), then a mode other than Binary (54).
TEST_F(ChannelsTest, TransfersCheckThePositionThenTheChannel) {
  put("in.txt", "text");
  open_channel("b.bin", 1, OpenMode::Binary);
  open_channel("in.txt", 2, OpenMode::Input);
  open_channel("out.txt", 3, OpenMode::Output);
  struct Case {
    int number;
    int64_t position;
    int error;
  };
  const Case cases[] = {
      {1, 0, 63},   {1, -1, 63}, {1, INT64_MIN, 63}, {9, 0, 63}, {9, 1, 52}, {0, 1, 52},
      {256, 1, 52}, {2, 1, 54},  {3, 1, 54},         {2, 0, 63}, {1, 1, 0},
  };
  for (const Case& c : cases) {
    uint8_t byte = 0;
    EXPECT_EQ(error_of([&] { read_bytes_at(c.number, c.position, &byte, 1); }), c.error)
        << "read on " << c.number << " at " << c.position;
    EXPECT_EQ(error_of([&] { write_bytes_at(c.number, c.position, &byte, 1); }), c.error)
        << "write on " << c.number << " at " << c.position;
    // The other end of each copy is channel 1 at position 1, which is valid, so the error can come
    // only from the end under test. In the last row the channel copies a byte onto itself.
    EXPECT_EQ(error_of([&] { copy_run_at(c.number, c.position, 1, 1, 1); }), c.error)
        << "copy from " << c.number << " at " << c.position;
    EXPECT_EQ(error_of([&] { copy_run_at(1, 1, c.number, c.position, 1); }), c.error)
        << "copy to " << c.number << " at " << c.position;
  }
  EXPECT_EQ(error_of([] { channel_length(9); }), 52);
  EXPECT_EQ(error_of([] { truncate_channel(9, 0); }), 52);
  EXPECT_EQ(error_of([] { truncate_channel(2, 0); }), 54);
  EXPECT_TRUE(channel_is_open(1) && channel_is_open(2) && channel_is_open(3));
}

TEST_F(ChannelsTest, TruncateCutsABinaryFile) {
  put("long.bin", "0123456789");
  open_channel("long.bin", 1, OpenMode::Binary);
  // The argument is the length to keep, counted from 0, not a position: 4 keeps "0123".
  truncate_channel(1, 4);
  EXPECT_EQ(channel_length(1), 4);
  EXPECT_EQ(read_at(1, 1, 6), std::string("0123\0\0", 6));
  close_channels({1});
  EXPECT_EQ(get("long.bin"), "0123");
}

// The errors are not symmetric: writing to an Input channel gives 54, reading from an Output
// channel 62, and reading text from a Binary channel 54. Binary accepts text output.
TEST_F(ChannelsTest, SelectingAChannelChecksItsMode) {
  put("in.txt", "text");
  open_channel("in.txt", 1, OpenMode::Input);
  open_channel("out.txt", 2, OpenMode::Output);
  open_channel("b.bin", 3, OpenMode::Binary);
  struct Case {
    int number;
    int output_error;
    int input_error;
  };
  const Case cases[] = {
      {1, 54, 0}, {2, 0, 62}, {3, 0, 54}, {4, 52, 52}, {0, 52, 52}, {256, 52, 52}, {-1, 52, 52},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { select_output_channel(c.number); }), c.output_error) << c.number;
    // The statement is ended even when the selection was refused, so ending must be harmless with
    // no channel selected.
    end_output_statement();
    EXPECT_EQ(error_of([&] { select_input_channel(c.number); }), c.input_error) << c.number;
    end_input_statement();
  }
}

// The two bytes written at 1 leave the channel at position 3, and the line goes on from there.
TEST_F(ChannelsTest, TextOnABinaryChannelGoesAtItsBytePosition) {
  open_channel("mixed.bin", 1, OpenMode::Binary);
  write_bytes_at(1, 1, bytes_of("ab"), 2);
  write_line(1, "cd");
  close_channels({1});
  EXPECT_EQ(get("mixed.bin"), "abcd\r\n");
}

TEST_F(ChannelsTest, TextInputEndsAtTheEndOfDataOr0x1A) {
  struct Case {
    std::string_view content;
    std::string_view text;
  };
  // The literal after 0x1A is split because c and d are hex digits and would otherwise become part
  // of the escape.
  const Case cases[] = {
      {"", ""},
      {"\"name.zip\"\r\n3\r\n", "\"name.zip\"\r\n3\r\n"},
      {"ab\x1A"
       "cd",
       "ab"},
      {"\x1A", ""},
      {"\r\n\x1A\x1A", "\r\n"},
  };
  for (const Case& c : cases) {
    put("in.txt", c.content);
    open_channel("in.txt", 3, OpenMode::Input);
    EXPECT_EQ(read_all_text(3), c.text) << c.content;
    close_channels({3});
  }
}

// Once the end has been met it stays met for the channel, even across a new statement and with
// more bytes in the file.
TEST_F(ChannelsTest, TheEndOfDataStaysEvenWhenTheFileGrows) {
  put("in.txt", "ab");
  open_channel("in.txt", 3, OpenMode::Input);
  EXPECT_EQ(read_all_text(3), "ab");
  put("in.txt", "abcdef");
  select_input_channel(3);
  EXPECT_EQ(channel_read_char(), -1);
  end_input_statement();
}

// 600 bytes need more than one 512-byte buffer. The letters repeat every 23, which does not divide
// 512, so starting over at the boundary would show: index 512 is 'G', index 0 is 'A'.
TEST_F(ChannelsTest, AnUnreadCharacterComesAgainAcrossTheBufferBoundary) {
  std::string content;
  for (int i = 0; i < 600; ++i) content += static_cast<char>('A' + i % 23);
  put("in.txt", content);
  open_channel("in.txt", 3, OpenMode::Input);
  select_input_channel(3);
  for (std::size_t i = 0; i < content.size(); ++i) {
    int c = channel_read_char();
    ASSERT_EQ(c, static_cast<uint8_t>(content[i])) << "byte " << i;
    // Index 511 is the last byte of the first buffer and 512 the first of the next, the places
    // where stepping back is easiest to lose.
    if (i % 97 == 0 || i == 511 || i == 512) {
      channel_unread_char();
      ASSERT_EQ(channel_read_char(), c) << "byte " << i << " again";
    }
  }
  EXPECT_EQ(channel_read_char(), -1);
  end_input_statement();
}

// Reading text to its end on one channel must not disturb reads by position on the other.
TEST_F(ChannelsTest, InputAndBinaryOnOneFileReadTheSameBytes) {
  put("both.txt", "12\r\n");
  open_channel("both.txt", 1, OpenMode::Binary);
  open_channel("BOTH.TXT", 3, OpenMode::Input);
  EXPECT_EQ(read_all_text(3), "12\r\n");
  EXPECT_EQ(read_at(1, 1, 4), "12\r\n");
  EXPECT_EQ(channel_length(3), 4);
}

// An exact spelling wins; failing that, the first match in byte order does, so "File.Zip" finds
// FILE.zip before file.ZIP. Folders are matched the same way, and both slashes separate. The host
// must tell case apart for such pairs to exist.
TEST_F(ChannelsTest, NamesFindTheirFileWithoutRegardToCase) {
  for (auto folder : {"Sub", "two", "exact"}) std::filesystem::create_directory(path(folder));
  put("File.ZIP", "mixed");
  put("Sub/Deep.Txt", "deep");
  put("two/FILE.zip", "upper first");
  put("two/file.ZIP", "lower");
  put("exact/file.zip", "exact");
  put("exact/FILE.ZIP", "other");
  struct Case {
    std::string_view name;
    std::string_view content;
  };
  const Case cases[] = {
      {"file.zip", "mixed"},
      {"FILE.ZIP", "mixed"},
      {"sub\\deep.txt", "deep"},
      {"SUB/DEEP.TXT", "deep"},
      {"two\\File.Zip", "upper first"},
      {"exact\\file.zip", "exact"},
      {"Exact\\FILE.ZIP", "other"},
  };
  for (const Case& c : cases) {
    open_channel(c.name, 3, OpenMode::Input);
    EXPECT_EQ(read_all_text(3), c.content) << c.name;
    close_channels({3});
  }
}

// Lookups follow every change that another program makes to the directory in between,
// however soon after the last lookup it comes.
TEST_F(ChannelsTest, ChangesByOthersBetweenLookupsAreSeen) {
  // Opens and closes on each call, so that each call looks the name up anew.
  auto content_of = [](std::string_view name) {
    open_channel(name, 3, OpenMode::Input);
    std::string text = read_all_text(3);
    close_channels({3});
    return text;
  };
  // The miss here must not be remembered, since the file appears right after it.
  EXPECT_FALSE(file_exists("file.zip"));
  put("FILE.ZIP", "upper");
  EXPECT_EQ(content_of("file.zip"), "upper");
  std::filesystem::rename(path("FILE.ZIP"), path("File.Zip"));
  EXPECT_EQ(content_of("file.zip"), "upper");
  put("FILE.ZIP", "second");
  EXPECT_EQ(content_of("file.zip"), "second");  // now the first of two in byte order
  std::filesystem::remove(path("FILE.ZIP"));
  std::filesystem::remove(path("File.Zip"));
  EXPECT_FALSE(file_exists("file.zip"));

  // A file made by the program itself must not hide one that another program adds next.
  open_channel("made.txt", 1, OpenMode::Output);  // made by this program
  put("MADE2.TXT", "theirs");
  EXPECT_EQ(content_of("made2.txt"), "theirs");
  EXPECT_TRUE(file_exists("MADE.TXT"));
}

// The name is cut to 8 characters and the extension to 3. Without a dot the characters after the
// eighth become the extension: "VeryLongName" gives "VeryLong" and "Nam". A folder that exists
// keeps its own spelling.
TEST_F(ChannelsTest, ANewFileGetsTheSpellingAsTyped) {
  std::filesystem::create_directory(path("Sub"));
  struct Case {
    std::string_view name;
    OpenMode mode;
    std::string_view made;
  };
  const Case cases[] = {
      {"NewFile.Txt", OpenMode::Output, "NewFile.Txt"},
      {"VeryLongName", OpenMode::Binary, "VeryLong.Nam"},
      {"sub\\New.1000", OpenMode::Output, "Sub/New.100"},
      {"SUB/lower.bin", OpenMode::Binary, "Sub/lower.bin"},
  };
  for (const Case& c : cases) {
    open_channel(c.name, 1, c.mode);
    close_channels({1});
    EXPECT_TRUE(exists(c.made)) << c.name;
  }
  // Listing the directory also catches what the single checks cannot, such as an uncut name or a
  // second "sub". It is sorted because the iteration order is unspecified.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"NewFile.Txt", "Sub", "VeryLong.Nam"}));
}

TEST_F(ChannelsTest, AnExistingFileInAnotherCaseIsOpenedNotMadeAgain) {
  put("File.ZIP", "old");
  open_channel("file.zip", 1, OpenMode::Output);
  write_line(1, "new");
  close_channels({1});
  EXPECT_EQ(get("File.ZIP"), "new\r\n");
  EXPECT_FALSE(exists("file.zip"));
}

// A typed name is code page 437; on the host the same glyphs are UTF-8, both ways.
TEST_F(ChannelsTest, ExtendedCharactersAreTheirGlyphsOnTheHost) {
  put("\u00DCmlaut.txt", "umlaut");
  struct Case {
    std::string_view name;
    std::string_view content;
  };
  const Case cases[] = {
      {"\x9Amlaut.txt", "umlaut"},  // 0x9A is U with diaeresis
      {"\x9AMLAUT.TXT", "umlaut"},
  };
  for (const Case& c : cases) {
    open_channel(c.name, 3, OpenMode::Input);
    EXPECT_EQ(read_all_text(3), c.content) << c.name;
    close_channels({3});
  }
  // Only ASCII letters have a case here: u with diaeresis (0x81) is another name.
  EXPECT_EQ(open_error("\x81mlaut.txt", 3, OpenMode::Input), 53);

  open_channel("caf\x82.txt", 1, OpenMode::Output);
  open_channel("\xC9\xCD\xBB.bin", 2, OpenMode::Binary);
  close_all_channels();
  EXPECT_TRUE(exists("caf\u00E9.txt"));
  EXPECT_TRUE(exists("\u2554\u2550\u2557.bin"));
  // The full name stays in code page 437 and only a to z are raised, so 0x82 is unchanged.
  EXPECT_EQ(normalise_file_name("caf\x82.txt").full, here() + "CAF\x82.TXT");
  EXPECT_TRUE(same_file("caf\x82.txt", "CAF\x82.TXT"));
}

// Existing files are compared by identity, so a hard link is the same file; missing ones by full
// name, so "new1" equals "NEW1". A bad name equals nothing, not even itself, and devices are
// compared by their names.
TEST_F(ChannelsTest, SameFileAndFileExistsUseTheSameLookup) {
  put("data.bin", "d");
  put("other.bin", "o");
  std::filesystem::create_directory(path("sub"));
  std::filesystem::create_hard_link(path("data.bin"), path("link.bin"));
  struct SameCase {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  const SameCase same_cases[] = {
      {"data.bin", "DATA.BIN", true},
      {"data.bin", "link.bin", true},
      {"data.bin", "other.bin", false},
      {"new1", "new2", false},
      {"new1", "NEW1", true},
      {"a.b.c", "a.b.c", false},
      {"scrn:", "SCRN:", true},
      {"SCRN:", "CONS:", false},
      {"sub\\..\\data.bin", "data.bin", true},
  };
  for (const SameCase& c : same_cases) {
    EXPECT_EQ(same_file(c.a, c.b), c.same) << c.a << " and " << c.b;
  }
  struct ExistsCase {
    std::string_view name;
    bool exists;
  };
  const ExistsCase exists_cases[] = {
      {"data.bin", true}, {"DATA.BIN", true}, {"missing", false},       {"sub", false},
      {"a.b.c", false},   {"KYBD:", false},   {"sub\\data.bin", false},
  };
  // Folders, devices and bad names answer false and raise no error.
  for (const ExistsCase& c : exists_cases) {
    EXPECT_EQ(file_exists(c.name), c.exists) << c.name;
  }
}

}  // namespace
}  // namespace brondex::test
