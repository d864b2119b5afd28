#include "engine/piece_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/folder_test.h"

namespace brondex::test {
namespace {

// The cut counts characters and pays no heed to the dot: "data.gz" loses ".gz" and gives data001,
// "page.html" loses only "tml" and gives page.h001. The number is padded to three digits but not
// cut to them, so piece 1000 makes the name one character longer.
TEST(PieceName, CutsTheLastThreeCharactersAndNumbersWithAtLeastThreeDigits) {
  struct Case {
    const char* name;
    int64_t number;
    const char* expected;
  } cases[] = {
      {"file.zip", 1, "file.001"},
      {"file.zip", 12, "file.012"},
      {"file.zip", 42, "file.042"},
      {"file.zip", 999, "file.999"},
      {"file.zip", 1000, "file.1000"},
      {"file.zip", 1001, "file.1001"},
      {"data.gz", 1, "data001"},
      {"data.gz", 12, "data012"},
      {"data.gz", 1000, "data1000"},
      {"abc", 1, "001"},
      {"abc", 12, "012"},
      {"abc", 1000, "1000"},
      {"data", 1, "d001"},
      {"page.html", 1, "page.h001"},
      {"sub/x.bin", 7, "sub/x.007"},
      {"file.001", 2, "file.002"},
      {"abc", 32767, "32767"},
      {"a b,c.zip", 3, "a b,c.003"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(piece_name(c.name, c.number), c.expected) << c.name << " piece " << c.number;
  }
}

TEST(ManifestName, PutsIniInPlaceOfTheLastThreeCharacters) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"file.zip", "file.ini"}, {"data.gz", "dataini"},     {"abc", "ini"},
      {"data", "dini"},         {"page.html", "page.hini"}, {"C:\\x\\a.bin", "C:\\x\\a.ini"},
  };
  for (const Case& c : cases) EXPECT_EQ(manifest_name(c.name), c.expected) << c.name;
}

TEST(PieceName, NamesOfFewerThanThreeCharactersAreIllegalFunctionCalls) {
  for (const char* name : {"", "a", "ab"}) {
    EXPECT_EQ(error_of([&] { piece_name(name, 1); }), 5) << '"' << name << '"';
    EXPECT_EQ(error_of([&] { manifest_name(name); }), 5) << '"' << name << '"';
  }
}

class ManifestFile : public FolderTest {
 protected:
  // As the split does: the manifest opened for Output, then written and closed.
  static void write_manifest_of(std::string_view name, int64_t count) {
    open_channel(manifest_name(name), kManifestChannel, OpenMode::Output);
    write_manifest(job_names(name), count);
  }
};

TEST_F(ManifestFile, HoldsTheQuotedNameAndTheCountOnTwoCrLfLines) {
  write_manifest_of("file.zip", 5);
  // The whole content is compared, so a bare line feed or an extra byte at the end fails too.
  EXPECT_EQ(get("file.ini"),
            std::string("\x22\x66\x69\x6C\x65\x2E\x7A\x69\x70\x22\x0D\x0A\x35\x0D\x0A"));
  EXPECT_FALSE(channel_is_open(3));
}

TEST_F(ManifestFile, IsWrittenWholeOverALongerOldOne) {
  std::filesystem::create_directory(path("sub"));
  struct Case {
    const char* name;
    // The 40000 below is written as it stands, although a count of 32768 already fails with error
    // 6 when read.
    int64_t count;
    const char* file;
    std::string expected;
  } cases[] = {
      {"file.zip", 1, "file.ini", "\"file.zip\"\r\n1\r\n"},
      {"data.gz", 32767, "dataini", "\"data.gz\"\r\n32767\r\n"},
      {"abc", 40000, "ini", "\"abc\"\r\n40000\r\n"},
      {"sub/x.bin", 3, "sub/x.ini", "\"sub/x.bin\"\r\n3\r\n"},
  };
  for (const Case& c : cases) {
    // Longer than any manifest in the table, so old bytes left behind the new text would show.
    put(c.file, std::string(2000, 'o'));
    write_manifest_of(c.name, c.count);
    EXPECT_EQ(get(c.file), c.expected) << c.name;
  }
}

TEST_F(ManifestFile, IsReadBackAsWritten) {
  std::filesystem::create_directory(path("sub"));
  struct Case {
    const char* name;
    int64_t count;
  } cases[] = {{"file.zip", 5}, {"abc", 32767}, {"sub/x.bin", 2}, {"data", 1}};
  for (const Case& c : cases) {
    write_manifest_of(c.name, c.count);
    Manifest manifest = read_manifest(manifest_name(c.name));
    EXPECT_EQ(manifest.name, c.name);
    EXPECT_EQ(manifest.count, c.count) << c.name;
    // The next turn opens the manifest's channel again, so a read must not leave it open.
    EXPECT_FALSE(channel_is_open(3));
  }
}

TEST_F(ManifestFile, ReadsAnyFileNameAndFailsAsTheFieldReaderDoes) {
  struct Case {
    // In the entry with \x1A the literal is broken in two because a hex escape takes in every hex
    // digit after it, and the 5 would become part of it. That byte ends the text, so the 5 behind
    // it is not seen and the case fails like a missing count.
    const char* content;
    int error;
    const char* name;
    int count;
  } cases[] = {
      {"\"file.zip\"\r\n5\r\n", 0, "file.zip", 5},
      {"file.zip\r\n5\r\n", 0, "file.zip", 5},
      {"\"x.bin\"\r\n-32768\r\n", 0, "x.bin", -32768},
      {"\"a,b c.zip\" \r\n 7 \r\n", 0, "a,b c.zip", 7},
      {"\"x.bin\"\r\n32768\r\n", 6, "", 0},
      {"\"x.bin\"\r\n", 62, "", 0},
      {"\"x.bin\"\r\n\x1A"
       "5\r\n",
       62, "", 0},
      {"", 62, "", 0},
  };
  for (const Case& c : cases) {
    put("manifest.txt", c.content);
    Manifest manifest;
    EXPECT_EQ(error_of([&] { manifest = read_manifest("manifest.txt"); }), c.error) << c.content;
    // After an error nothing was assigned to manifest, so the name and count in those rows are
    // mere fillers.
    if (c.error == 0) {
      EXPECT_EQ(manifest.name, c.name);
      EXPECT_EQ(manifest.count, c.count);
    }
    // Closes whatever a failed read left open before the next turn reads again.
    close_all_channels();
  }
}

TEST_F(ManifestFile, AMissingManifestIsFileNotFoundAndIsNotCreated) {
  EXPECT_EQ(error_of([] { read_manifest("nosuch.ini"); }), 53);
  EXPECT_FALSE(exists("nosuch.ini"));
}

}  // namespace
}  // namespace brondex::test
