// Typed names made into full names: the drive, the start directory, the components with
// their 8 + 3 cut, the refusals, and the spelling as typed that the host lookup uses.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/folder_test.h"

namespace brondex::test {
namespace {

class FileNamesTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    std::filesystem::create_directories(path("Work/Sub"));
    change_directory(path("Work/Sub"));
  }

  // {here} is the full name of the working directory Work\Sub, {up} that of Work, {host}
  // the working directory as the host spells it; each with its closing "\".
  std::string expand(std::string text) const {
    replace(text, "{here}", dos_form(real_dir_ + "/Work/Sub") + "\\");
    replace(text, "{up}", dos_form(real_dir_ + "/Work") + "\\");
    std::string host = "C:" + real_dir_ + "/Work/Sub/";
    std::replace(host.begin(), host.end(), '/', '\\');
    replace(text, "{host}", host);
    return text;
  }

  static void replace(std::string& text, std::string_view marker, const std::string& by) {
    std::size_t at = text.find(marker);
    if (at != std::string::npos) text.replace(at, marker.size(), by);
  }
};

// A name whose full name from the root has exactly length characters.
std::string name_of_full_length(std::size_t length) {
  std::size_t rest = length - 2;  // after "C:"
  std::size_t components = (rest - 1) / 9;
  std::string name;
  for (std::size_t i = 0; i < components; ++i) name += "\\abcdefgh";
  name += "\\" + std::string(rest - 9 * components - 1, 'x');
  return name;
}

struct NameCase {
  std::string_view name;
  std::string_view full;  // when error is 0
  int error;
};

constexpr NameCase kNameCases[] = {
    // The examples, and the 8 + 3 cut.
    {"file.zip", "{here}FILE.ZIP", 0},
    {"File.Zip", "{here}FILE.ZIP", 0},
    {"file.1000", "{here}FILE.100", 0},
    {"verylongname", "{here}VERYLONG.NAM", 0},
    {"verylongname.zip", "", 64},
    {"abcdefgh.ijk", "{here}ABCDEFGH.IJK", 0},
    {"abcdefghi", "{here}ABCDEFGH.I", 0},
    {"abcdefghijklmn", "{here}ABCDEFGH.IJK", 0},
    {"abcdefghi.x", "", 64},  // a "." after the one that the cut put in
    {"a.bcdef", "{here}A.BCD", 0},
    {"noext", "{here}NOEXT", 0},
    {"my file.txt", "{here}MY FILE.TXT", 0},
    {"a.b.c", "", 64},
    // A folder's name is cut as the last component is; the look-up decides (below).
    {"longfoldername1\\data.bin", "{here}LONGFOLD.ERN\\DATA.BIN", 0},
    {"abcdefghi\\x", "{here}ABCDEFGH.I\\X", 0},
    {"dir.long\\x", "{here}DIR.LON\\X", 0},
    {"abcdefghi\\", "{here}ABCDEFGH.I\\", 0},
    {"abcdefghi.x\\y", "", 64},  // a "." after the one that the cut put in
    {"abcdefgh\\dir.lon/x", "{here}ABCDEFGH\\DIR.LON/X", 0},
    {"..\\verylongname", "{up}VERYLONG.NAM", 0},
    // Wildcards only in a directory component.
    {"*.zip", "", 64},
    {"data?.bin", "", 64},
    {"sub\\*", "", 64},
    {"dir*\\file", "{here}DIR*\\FILE", 0},
    {"file.zip*", "", 64},  // also where the cut would drop it
    {"abcdefghijk?", "", 64},
    // The drive.
    {"", "", 52},
    {"c:x", "{here}X", 0},
    {"C:x", "{here}X", 0},
    {"D:x", "", 68},
    {"d:\\x", "", 68},
    {"1:x", "", 68},
    {"#:x", "", 68},
    // Absolute names; both separators stay as typed.
    {"\\x.txt", "C:\\X.TXT", 0},
    {"/x.txt", "C:/X.TXT", 0},
    {"c:\\a/b", "C:\\A/B", 0},
    {"\\", "C:\\", 0},
    {"C:\\", "C:\\", 0},
    // "." and "..".
    {".\\x", "{here}X", 0},
    {"a\\.\\b", "{here}A\\B", 0},
    {"a/./b", "{here}A/B", 0},
    {"a\\..\\b", "{here}B", 0},
    {"..\\x", "{up}X", 0},
    {"\\..", "", 64},
    {"\\a\\..\\..", "", 64},
    {"c:\\..\\x", "", 64},
    {"...", "", 64},
    {"a\\...\\b", "", 64},
    {".zip", "", 64},
    {"..x", "", 64},
    {"a\\.b", "", 64},
    // Empty components, and a name that ends in a separator (a directory).
    {"a\\\\b", "{here}A\\B", 0},
    {"sub\\", "{here}SUB\\", 0},
    {"sub/", "{here}SUB/", 0},
};

TEST_F(FileNamesTest, FollowsTheNameRules) {
  for (const NameCase& c : kNameCases) {
    NormalisedName normalised;
    EXPECT_EQ(error_of([&] { normalised = normalise_file_name(c.name); }), c.error)
        << '"' << c.name << '"';
    if (c.error == 0) {
      EXPECT_EQ(normalised.full, expand(std::string(c.full))) << c.name;
    }
  }
}

TEST_F(FileNamesTest, RefusesEveryForbiddenCharacter) {
  std::string forbidden = "\"+,:;<=>[]|\x01\x09\x1f";
  for (char c : forbidden) {
    std::string name = std::string("ab") + c + "d.txt";
    EXPECT_EQ(error_of([&] { normalise_file_name(name); }), 64) << "character " << int(c);
  }
  for (std::string_view allowed : {"a-b_c.t~t", "a!b#c$.%&'", "(x)@^{}.`"}) {
    EXPECT_EQ(error_of([&] { normalise_file_name(allowed); }), 0) << allowed;
  }
}

// A character the code page lacks is held as the byte 0 in a typed line: a name that holds
// it is refused wherever it stands, as no typed control character is (a drive of one is
// 68).
TEST_F(FileNamesTest, ATypedCharacterTheCodePageLacksIsRefusedAnywhere) {
  struct Case {
    std::string name;
    int error;
  } cases[] = {
      {std::string("a\0b.bin", 7), 64},   {std::string("a\0\\b.bin", 8), 64},
      {std::string("\0:b.bin", 7), 64},   {std::string("abcdefgh\0", 9), 64},
      {std::string("\x01:b.bin", 7), 68}, {"q?\\b.bin", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of([&] { normalise_file_name(c.name); }), c.error) << c.name.size();
}

TEST_F(FileNamesTest, GoingUpStopsAtTheRoot) {
  std::size_t depth = 0;
  for (char c : real_dir_ + "/Work/Sub") depth += c == '/';
  std::string up;
  for (std::size_t i = 0; i < depth; ++i) up += "..\\";
  EXPECT_EQ(normalise_file_name(up + "x").full, "C:\\X");
  EXPECT_EQ(error_of([&] { normalise_file_name(up + "..\\x"); }), 64);
}

TEST_F(FileNamesTest, FullNamesLongerThan129AreRefused) {
  for (std::size_t length : {100u, 128u, 129u, 130u, 200u}) {
    std::string name = name_of_full_length(length);
    NormalisedName normalised;
    int error = error_of([&] { normalised = normalise_file_name(name); });
    EXPECT_EQ(error, length <= 129 ? 0 : 64) << name;
    if (error == 0) {
      EXPECT_EQ(normalised.full.size(), length) << name;
    }
  }
}

// A deep working directory does not use up the room a typed name has: the limit counts the
// name as if it were typed from the root.
TEST_F(FileNamesTest, TheWorkingDirectoryDoesNotCountTowardsTheLimit) {
  std::string deep = real_dir_;
  for (int i = 0; i < 20; ++i) deep += "/deep-directory";
  std::filesystem::create_directories(deep);
  change_directory(deep);
  EXPECT_EQ(normalise_file_name("file.zip").full, dos_form(deep) + "\\FILE.ZIP");
  EXPECT_EQ(error_of([] { normalise_file_name(name_of_full_length(129).substr(1)); }), 0);
  EXPECT_EQ(error_of([] { normalise_file_name(name_of_full_length(130).substr(1)); }), 64);
}

TEST_F(FileNamesTest, AnUnreadableWorkingDirectoryIsAnUnavailableDevice) {
  std::filesystem::create_directories(path("gone"));
  change_directory(path("gone"));
  std::filesystem::remove(path("gone"));
  EXPECT_EQ(error_of([] { normalise_file_name("file.zip"); }), 68);
  EXPECT_EQ(error_of([] { normalise_file_name("\\file.zip"); }), 0);
}

// Every component keeps the cut, but not where an entry of the long spelling typed is
// there: the cut name would be another file, or another folder, than the one meant.
TEST_F(FileNamesTest, ACutNameIsRefusedWhereAnEntryOfItsLongSpellingIsThere) {
  struct Case {
    const char* typed;
    std::vector<const char*> files;  // in the working directory, with their folders
    int error;                       // of an Input opening
  } cases[] = {
      {"verylongname", {"VERYLONG.NAM"}, 0},
      {"verylongname", {"verylongname"}, 64},
      {"verylongname", {"verylongname", "VERYLONG.NAM"}, 64},
      {"file.1000", {"file.100"}, 0},
      {"file.1000", {"file.1000", "file.100"}, 64},
      {"VeryLongName", {"verylongname"}, 53},  // only the long spelling as typed counts
      {"file.zip", {"file.zip"}, 0},
      {"Documents/x.zip", {"Documents/x.zip"}, 64},
      {"Documents/x.zip", {"Documents/x.zip", "DOCUMENT.S/x.zip"}, 64},
      {"Documents/x.zip", {"DOCUMENT.S/x.zip"}, 0},  // there only in its cut spelling
      {"Documents\\x.zip", {"document.s/x.zip"}, 0},
      {"NoSuchFolder/x.zip", {}, 76},
      {"\\brxnone/NoSuchFolder/x.zip", {}, 76},
      {"shortdir/NoSuchFolder/x.zip", {"shortdir/y"}, 76},
      {"longfoldername1/sub/x.zip", {"longfoldername1/sub/x.zip", "LONGFOLD.ERN/sub/x.zip"}, 64},
      {"longfoldername1/../x.zip", {"longfoldername1/x.zip", "x.zip"}, 0},  // never looked up
  };
  const std::string here = path("Work/Sub");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) +
                 (c.files.empty() ? "" : std::string(" beside ") + c.files[0]));
    for (const char* file : c.files) {
      std::filesystem::path at = here + "/" + file;
      std::filesystem::create_directories(at.parent_path());
      write_file(at.string(), "x");
    }
    EXPECT_EQ(error_of([&] { open_channel(c.typed, 1, OpenMode::Input); }), c.error);
    close_all_channels();
    for (const auto& entry : std::filesystem::directory_iterator(here))
      std::filesystem::remove_all(entry.path());
  }
}

struct TypedCase {
  std::string_view name;
  std::string_view typed;
};

constexpr TypedCase kTypedCases[] = {
    {"Sub\\File.Zip", "{host}Sub\\File.Zip"},
    {"VeryLongName", "{host}VeryLong.Nam"},
    {"FILE.1000", "{host}FILE.100"},
    {"a\\..\\Data.Bin", "{host}Data.Bin"},
    {"\\Tmp/x.Y", "C:\\Tmp/x.Y"},
    {"c:Mixed.Txt", "{host}Mixed.Txt"},
};

TEST_F(FileNamesTest, KeepsTheSpellingAsTyped) {
  for (const TypedCase& c : kTypedCases) {
    EXPECT_EQ(normalise_file_name(c.name).typed, expand(std::string(c.typed))) << c.name;
  }
}

}  // namespace
}  // namespace brondex::test
