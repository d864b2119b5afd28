// Fields read from small text files on an Input channel: the quoted and unquoted forms,
// the line ends (CR LF, LF alone, CR after LF), zero bytes, the end of the file, the
// field length limit, and the channel checks.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "services/channels/channels.h"
#include "services/errors.h"
#include "services/fields.h"
#include "tests/support/folder_test.h"

namespace brondex::test {
namespace {

using namespace std::string_literals;

constexpr FieldKind Text = FieldKind::Text;
constexpr FieldKind I16 = FieldKind::Integer16;
constexpr FieldKind I32 = FieldKind::Integer32;
constexpr int kChannel = 3;

// One read_field call: the text or the number it gives, or the error it raises.
struct Read {
  FieldKind kind;
  std::string text;
  int32_t value = 0;
  int error = 0;
};
Read text(std::string t) {
  return Read{Text, std::move(t)};
}
Read number(FieldKind kind, int32_t value) {
  return Read{kind, "", value};
}
Read fails(FieldKind kind, int error) {
  return Read{kind, "", 0, error};
}

std::string shown(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x20 && code < 0x7F) {
      out += c;
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += "<";
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
      out += ">";
    }
  }
  return out;
}

class ReadField : public FolderTest {
 protected:
  void open_with(const std::string& bytes, OpenMode mode = OpenMode::Input) {
    write_file(dir_.file("fields.txt"), bytes);
    open_channel("fields.txt", kChannel, mode);
  }
  // The reads in order, each checked; the first error ends them, as it ends the program.
  void expect_reads(const std::string& bytes, const std::vector<Read>& reads) {
    open_with(bytes);
    for (std::size_t i = 0; i < reads.size(); ++i) {
      const Read& want = reads[i];
      const std::string where = shown(bytes) + ", read " + std::to_string(i + 1);
      try {
        const FieldValue got = read_field(kChannel, want.kind);
        EXPECT_EQ(want.error, 0) << where;
        if (want.kind == Text) {
          EXPECT_EQ(shown(std::get<std::string>(got)), shown(want.text)) << where;
        } else {
          EXPECT_EQ(std::get<int32_t>(got), want.value) << where;
        }
      } catch (const RunTimeError& error) {
        EXPECT_EQ(error.number, want.error) << where;
        break;
      }
    }
    close_channels({kChannel});
  }
};

TEST_F(ReadField, ReadsTheFieldsOfAFileEachAsItsKindAsks) {
  struct Case {
    std::string bytes;
    std::vector<Read> reads;
  } cases[] = {
      // The manifest as it is written, and its variants.
      {"\"file.zip\"\r\n5\r\n", {text("file.zip"), number(I16, 5), fails(I16, 62)}},
      {"file.zip\r\n5\r\n", {text("file.zip"), number(I16, 5), fails(Text, 62)}},
      {"\"a,b.zip\"\r\n3\r\n", {text("a,b.zip"), number(I16, 3)}},
      {"a,b.zip\r\n3\r\n", {text("a"), text("b.zip"), number(I16, 3)}},
      {"\"file.zip\"\n5\n", {text("file.zip"), number(I16, 5), fails(I16, 62)}},
      {"file.zip\n5\n", {text("file.zip5"), fails(I16, 62)}},
      {"\"file.zip\"\r\n", {text("file.zip"), fails(I16, 62)}},
      {"\"file.zip\"", {text("file.zip"), fails(I16, 62)}},
      {"\"file.zip\"\r\n\0325\r\n", {text("file.zip"), fails(I16, 62)}},
      {"\"file.zip\"\032\r\n5\r\n", {text("file.zip"), fails(I16, 62)}},
      // The count line.
      {"\"n\"\r\n32767\r\n", {text("n"), number(I16, 32767)}},
      {"\"n\"\r\n32768\r\n", {text("n"), fails(I16, 6)}},
      {"\"n\"\r\n-32768\r\n", {text("n"), number(I16, -32768)}},
      {"\"n\"\r\nabc\r\n", {text("n"), number(I16, 0)}},
      {"\"n\"\r\n5 abc\r\n", {text("n"), number(I16, 5), text("abc")}},
      {"\"n\"\r\n7.5\r\n", {text("n"), number(I16, 8)}},
      {"\"n\"\r\n6.5\r\n", {text("n"), number(I16, 6)}},
      {"\"n\"\r\n  \t42\t  \r\n", {text("n"), number(I16, 42), fails(I16, 62)}},
      {"\"n\"\r\n70000%\r\n", {text("n"), fails(I32, 13)}},
      {"\"n\"\r\n&HFFFF\r\n", {text("n"), number(I16, -1)}},
      {"2000000000\r\n1E10\r\n", {number(I32, 2000000000), fails(I32, 6)}},
      {"\"5\"\r\n", {number(I16, 0), fails(I16, 62)}},
      // Separators and the tidying after a field.
      {"5,6\r\n", {number(I16, 5), number(I16, 6), fails(I16, 62)}},
      {"5 , 6\r\n", {number(I16, 5), number(I16, 6)}},
      {"5  \r\n6", {number(I16, 5), number(I16, 6)}},
      {"5 \rX", {number(I16, 5), text("X")}},
      {"a\rb\r\n", {text("a"), text("b")}},
      {"a\r\r\nb", {text("a"), text(""), text("b")}},
      {"\"a\"  ,\"b\"\r\n", {text("a"), text("b"), fails(Text, 62)}},
      {"\"a\"x\r\n", {text("a"), text("x")}},
      {"\"a\" \r\n\"b\"", {text("a"), text("b")}},
      {"\"a\" \rb", {text("a"), text("b")}},
      {"\r\n5\r\n", {text(""), number(I16, 5)}},
      {",5", {text(""), number(I16, 5)}},
      // Quotes, line feeds, zero bytes and the end of the file inside fields.
      {"\"a\r\nb,c\"\r\n", {text("a\r\nb,c")}},
      {"\"abc", {text("abc"), fails(Text, 62)}},
      {"\"\"\r\n1", {text(""), number(I16, 1)}},
      {"ab\"cd\r\n", {text("ab\"cd")}},
      {"ab\n\rcd\r\n", {text("abcd")}},
      {"1\n\r2\r\n", {number(I16, 12)}},
      {"1\n\r\r2\r\n", {number(I16, 1), number(I16, 2)}},
      {"\n\n7\n\n", {number(I16, 7), fails(I16, 62)}},
      {"\"fi\0le\"\r\n4\0002\r\n"s, {text("file"), number(I16, 42)}},
      {"\0\0\r\n"s, {text("")}},
      {"ab\032cd", {text("ab"), fails(Text, 62)}},
      {"\"ab\032cd\"", {text("ab"), fails(Text, 62)}},
      {"  \t name  \r\n", {text("name")}},
      {"   ", {fails(Text, 62)}},
      {"", {fails(I16, 62)}},
  };
  for (const Case& c : cases) expect_reads(c.bytes, c.reads);
}

// The file is read in blocks of 512 bytes: a character given back, or a line feed looked
// for, may be the first byte of the next block.
TEST_F(ReadField, FieldEndsAtTheEdgeOfABlock) {
  struct Case {
    std::string bytes;
    std::vector<Read> reads;
  } cases[] = {
      {std::string(508, ' ') + "\"a\" x\r\n", {text("a"), text("x")}},
      {std::string(509, ' ') + "\"a\"x\r\n", {text("a"), text("x")}},
      {std::string(510, ' ') + "a\r\nb", {text("a"), text("b"), fails(Text, 62)}},
      {std::string(510, ' ') + "a\rb", {text("a"), text("b")}},
      {std::string(510, ' ') + "5 \r\n6", {number(I16, 5), number(I16, 6)}},
      {std::string(509, ' ') + "5 \r\n6", {number(I16, 5), number(I16, 6)}},
      {std::string(600, 'n') + "\r\n" + std::string(600, ' ') + "1\r\n",
       {text(std::string(600, 'n')), number(I16, 1)}},
  };
  for (const Case& c : cases) expect_reads(c.bytes, c.reads);
}

TEST_F(ReadField, AFieldHoldsAtMost32766Characters) {
  const std::string x32765(32765, 'x');
  const std::string x32766(32766, 'x');
  const std::string x32767(32767, 'x');
  expect_reads(x32766 + "\r\n7", {text(x32766), number(I16, 7)});
  expect_reads(x32767 + "\r\n7", {fails(Text, 5)});
  expect_reads(x32766, {text(x32766)});
  // The opening double quote is one of the characters collected.
  expect_reads("\"" + x32765 + "\"\r\n7", {text(x32765), number(I16, 7)});
  expect_reads("\"" + x32766 + "\"\r\n7", {fails(Text, 5)});
  // Dropped line feeds are not counted; zero bytes are dropped but counted, so a field of
  // nothing but zero bytes (\dev\zero) ends.
  expect_reads(x32766 + "\n\n\r\n", {text(x32766)});
  expect_reads(x32765 + std::string(1, '\0') + "\r\n7", {text(x32765), number(I16, 7)});
  expect_reads(x32765 + std::string(2, '\0') + "\r\n", {fails(Text, 5)});
  expect_reads(std::string(32766, '\0') + "\r\n7", {text(""), number(I16, 7)});
  expect_reads(std::string(32767, '\0'), {fails(Text, 5)});
  expect_reads("\"" + std::string(32767, '\0'), {fails(Text, 5)});
  expect_reads(std::string(32767, '\0'), {fails(I16, 5)});
  expect_reads(std::string(32767, '0') + "5\r\n", {fails(I16, 5)});
}

TEST_F(ReadField, AChannelNotOpenForInputIsRefused) {
  struct Case {
    int channel;
    OpenMode mode;
    int error;
  } cases[] = {
      {kChannel, OpenMode::Output, 62}, {kChannel, OpenMode::Binary, 54}, {4, OpenMode::Input, 52},
      {0, OpenMode::Input, 52},         {256, OpenMode::Input, 52},       {-1, OpenMode::Input, 52},
  };
  for (const Case& c : cases) {
    open_with("5\r\n", c.mode);
    for (FieldKind kind : {Text, I16}) {
      try {
        read_field(c.channel, kind);
        ADD_FAILURE() << "channel " << c.channel << " read";
      } catch (const RunTimeError& error) {
        EXPECT_EQ(error.number, c.error) << "channel " << c.channel;
      }
    }
    close_channels({kChannel});
  }
}

// After the field, read or abandoned, the channel is no longer the source of input.
TEST_F(ReadField, EndsTheInputStatementEvenOnAnError) {
  open_with("5 abc\r\n99999 more\r\n");
  EXPECT_EQ(std::get<int32_t>(read_field(kChannel, I16)), 5);
  EXPECT_EQ(channel_read_char(), -1);
  EXPECT_EQ(std::get<std::string>(read_field(kChannel, Text)), "abc");
  try {
    read_field(kChannel, I16);
    ADD_FAILURE() << "99999 was read as a 16-bit number";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number, 6);
  }
  EXPECT_EQ(channel_read_char(), -1);
}

}  // namespace
}  // namespace brondex::test
