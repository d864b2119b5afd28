// The case-blind lookup of directory entries: several directories kept listed at once,
// the files this program makes, and changes by others in any of them.
#include "platform/directory_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

std::string spelling_in(const std::string& directory, const std::string& name) {
  std::string spelling;
  return find_spelling_ignoring_case(directory, name, spelling) ? spelling : "<none>";
}

// A job looks up all its names in one folder, then makes its files: the look-ups after the
// first take the listing as it stands, however many there are.
TEST(DirectoryIndex, TheLookUpsOfOneJobListTheFolderOnce) {
  TempDir dir;
  write_file(dir.file("Data.Bin"), "data");
  write_file(dir.file("DATA.007"), "old piece");
  int listings = directory_listings();
  std::string spelling;
  ASSERT_TRUE(find_spelling_ignoring_case(dir.path(), "data.bin", spelling));
  EXPECT_EQ(spelling, "Data.Bin");
  for (int k = 1; k <= 2000; ++k) {
    std::string piece = "data.00" + std::to_string(k);
    bool found = find_spelling_ignoring_case(dir.path(), piece, spelling, false);
    ASSERT_EQ(found, k == 7) << piece;
  }
  EXPECT_EQ(spelling, "DATA.007");
  EXPECT_EQ(directory_listings() - listings, 1);

  // What was made meanwhile, by this program or another, the next fresh look-up sees.
  for (int k = 1; k <= 50; ++k) write_file(dir.file("Data." + std::to_string(k)), "made");
  EXPECT_EQ(spelling_in(dir.path(), "DATA.13"), "Data.13");
  EXPECT_EQ(directory_listings() - listings, 2);
  EXPECT_EQ(spelling_in(dir.path(), "DATA.14"), "Data.14");
  EXPECT_EQ(directory_listings() - listings, 2);
}

// Of several entries equal but for case, the first in byte order is the one found, by the
// first look-ups (a pass over the names) and by the later ones (the sorted listing) alike.
TEST(DirectoryIndex, TheFirstOfEqualNamesInByteOrderIsFound) {
  TempDir dir;
  for (const char* name : {"file.zip", "FILE.zip", "File.Zip", "other", "FILE.ZIq", "FILE.ZI"}) {
    write_file(dir.file(name), name);
  }
  struct Case {
    const char* wanted;
    const char* found;
  } cases[] = {
      {"FILE.ZIP", "FILE.zip"}, {"file.zip", "FILE.zip"}, {"OTHER", "other"},
      {"file.ziq", "FILE.ZIq"}, {"file.zi", "FILE.ZI"},   {"file.z", "<none>"},
      {"file.zipp", "<none>"},  {"", "<none>"},
  };
  for (int round = 1; round <= 3; ++round) {
    for (const Case& c : cases) {
      EXPECT_EQ(spelling_in(dir.path(), c.wanted), c.found) << c.wanted << ", round " << round;
    }
  }
}

TEST(DirectoryIndex, ManyDirectoriesInTurnAllFindTheirEntries) {
  TempDir dir;
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 40; ++k) {
      std::string folder = dir.file("d" + std::to_string(k));
      if (round == 0) {
        std::filesystem::create_directory(folder);
        write_file(folder + "/File." + std::to_string(k), "x");
      }
      EXPECT_EQ(spelling_in(folder, "FILE." + std::to_string(k)), "File." + std::to_string(k));
      EXPECT_EQ(spelling_in(folder, "nothing"), "<none>");
    }
  }
  std::filesystem::remove(dir.file("d0/File.0"));
  EXPECT_EQ(spelling_in(dir.file("d0"), "file.0"), "<none>");
}

// One directory under two paths: a change seen through one is seen through the other.
TEST(DirectoryIndex, ADirectoryReachedThroughALinkFollowsItsChanges) {
  TempDir dir;
  std::string real = dir.file("Real");
  std::filesystem::create_directory(real);
  std::filesystem::create_directory_symlink(real, dir.file("alias"));
  write_file(real + "/Name.Txt", "x");
  EXPECT_EQ(spelling_in(real, "name.txt"), "Name.Txt");
  EXPECT_EQ(spelling_in(dir.file("alias"), "name.txt"), "Name.Txt");
  std::filesystem::rename(real + "/Name.Txt", real + "/NAME.txt");
  EXPECT_EQ(spelling_in(real, "name.txt"), "NAME.txt");
  EXPECT_EQ(spelling_in(dir.file("alias"), "name.txt"), "NAME.txt");
  std::filesystem::rename(real + "/NAME.txt", real + "/name.TXT");
  EXPECT_EQ(spelling_in(dir.file("alias"), "name.txt"), "name.TXT");
  EXPECT_EQ(spelling_in(real, "name.txt"), "name.TXT");
}

}  // namespace
}  // namespace brondex::test
