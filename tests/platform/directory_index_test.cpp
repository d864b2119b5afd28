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

// What the channels do when they make a file: make it, then tell the index.
void make_file(const std::string& path) {
  write_file(path, "made");
  note_file_made(path);
}

// A split whose folder is typed in another case than the host's looks up, for every
// piece, the folder in its parent and then the new piece in the folder.
TEST(DirectoryIndex, LookupsThatAlternateBetweenDirectoriesListEachOnce) {
  TempDir dir;
  std::string sub = dir.file("SUB");
  std::filesystem::create_directory(sub);
  write_file(sub + "/Data.Bin", "data");
  int listings = directory_listings();
  for (int k = 1; k <= 50; ++k) {
    std::string piece = "Data." + std::to_string(k);
    ASSERT_EQ(spelling_in(dir.path(), "sub"), "SUB") << piece;
    ASSERT_EQ(spelling_in(sub, "DATA." + std::to_string(k)), "<none>") << piece;
    make_file(sub + "/" + piece);
  }
  EXPECT_EQ(spelling_in(sub, "data.7"), "Data.7");
  EXPECT_EQ(directory_listings() - listings, 2);

  // Changes by others are still seen in both.
  write_file(dir.file("Other.Txt"), "theirs");
  EXPECT_EQ(spelling_in(dir.path(), "OTHER.TXT"), "Other.Txt");
  std::filesystem::rename(sub + "/Data.Bin", sub + "/DATA.BIN");
  EXPECT_EQ(spelling_in(sub, "data.bin"), "DATA.BIN");
  EXPECT_EQ(spelling_in(dir.path(), "sub"), "SUB");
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
