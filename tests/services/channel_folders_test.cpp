// The folders a job holds: what a look-up of a file's last component shows (as typed, in
// another case, a link, a FIFO, a folder, a file that cannot be written), openings that
// refuse whatever was put in an output's place since its look-up, and the refusals of
// holding a folder at all.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/support/folder_test.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

constexpr int kFolder = 1;

class ChannelFolders : public FolderTest {};

TEST_F(ChannelFolders, ALookUpShowsWhatStandsUnderTheName) {
  std::filesystem::create_directory(path("sub"));
  put("sub/Data.001", "12345");
  put("sub/data.002", "ab");
  std::filesystem::create_hard_link(path("sub/data.002"), path("sub/data.003"));
  std::filesystem::create_symlink("data.002", path("sub/data.004"));
  std::filesystem::create_symlink("nowhere", path("sub/data.005"));
  ASSERT_EQ(mkfifo(path("sub/data.006").c_str(), 0644), 0);
  std::filesystem::create_directory(path("sub/data.007"));
  struct Case {
    const char* name;
    FileUse use;
    FoundAs found;
    FileKind kind;
    int64_t size;  // -1: whatever the file system says of a folder
    uint64_t links;
  } cases[] = {
      {"sub/data.001", FileUse::Write, FoundAs::OtherCase, FileKind::Regular, 5, 1},
      {"sub/DATA.002", FileUse::Write, FoundAs::OtherCase, FileKind::Regular, 2, 2},
      {"sub/data.002", FileUse::Write, FoundAs::AsTyped, FileKind::Regular, 2, 2},
      {"sub/data.004", FileUse::Write, FoundAs::AsTyped, FileKind::Link, 8, 1},
      {"sub/data.004", FileUse::Read, FoundAs::AsTyped, FileKind::Regular, 2, 2},
      {"sub/data.005", FileUse::Update, FoundAs::AsTyped, FileKind::Link, 7, 1},
      {"sub/data.005", FileUse::Read, FoundAs::Absent, FileKind::Absent, 0, 0},
      {"sub/data.006", FileUse::Write, FoundAs::AsTyped, FileKind::Other, 0, 1},
      {"sub/data.007", FileUse::Read, FoundAs::AsTyped, FileKind::Directory, -1, 2},
      {"sub/data.008", FileUse::Write, FoundAs::Absent, FileKind::Absent, 0, 0},
      {"sub/data.0081", FileUse::Read, FoundAs::Absent, FileKind::Absent, 0, 0},  // data.008
  };
  hold_folder(kFolder, "sub/x.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.use == FileUse::Read ? " read" : " written"));
    FileLook look = look_up_file(kFolder, c.name, c.use);
    EXPECT_EQ(look.found, c.found);
    EXPECT_EQ(look.kind, c.kind);
    if (c.size >= 0) {
      EXPECT_EQ(look.size, c.size);
    }
    EXPECT_EQ(look.links, c.links);
    EXPECT_EQ(look.write_refusal, Error::None);
  }
  // Another folder's name, or a name with a folder part of its own, is no file of this one.
  EXPECT_EQ(error_of([] { look_up_file(kFolder, "data.001", FileUse::Read); }), 5);
  EXPECT_EQ(error_of([] { look_up_file(kFolder, "sub/a/b", FileUse::Read); }), 5);
  EXPECT_EQ(error_of([] { look_up_file(kFolder, "sub/a;b", FileUse::Read); }), 64);
}

TEST_F(ChannelFolders, HoldingAFolderRefusesDevicesBadNamesAndMissingFolders) {
  put("file", "not a folder");
  struct Case {
    const char* name;
    int error;
  } cases[] = {
      {"SCRN:abc", 54},
      {"kybd:abc", 54},
      {"LPT2:abc", 54},
      {"PIPE:abc", 80},
      {"COM1:abc", 68},
      {"", 52},
      {"a.b.c", 64},
      {"nodir/x.bin", 76},
      {"file/x.bin", 76},
      {"D:x.bin", 68},
      {"sub\\..\\..\\..\\..\\..\\..\\..\\..\\x", 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { hold_folder(kFolder, c.name); }), c.error) << c.name;
  }
  EXPECT_EQ(error_of([] { look_up_file(kFolder, "x.bin", FileUse::Read); }), 52);  // none held
  EXPECT_EQ(error_of([] { hold_folder(5, "x.bin"); }), 52);
  hold_folder(kFolder, "C:x.bin");  // the working folder
  EXPECT_EQ(look_up_file(kFolder, "C:file", FileUse::Read).kind, FileKind::Regular);
}

// Whatever has been put in an output's place since its look-up is refused at the opening,
// never written through, and a FIFO never makes the opening wait.
TEST_F(ChannelFolders, AnOutputOpeningRefusesWhatWasPutInItsPlace) {
  put("victim", "not to be touched");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> put_in_place;
    OpenMode mode;
    FileUse use;
    int error;
  } cases[] = {
      {"a link", [](const std::string& p) { std::filesystem::create_symlink("victim", p); },
       OpenMode::Binary, FileUse::Write, 64},
      {"a link to nothing",
       [](const std::string& p) { std::filesystem::create_symlink("nothing", p); },
       OpenMode::Output, FileUse::Write, 64},
      {"a link, for an update",
       [](const std::string& p) { std::filesystem::create_symlink("victim", p); }, OpenMode::Binary,
       FileUse::Update, 64},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       OpenMode::Output, FileUse::Write, 75},
      {"a FIFO, for an update", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       OpenMode::Binary, FileUse::Update, 75},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); },
       OpenMode::Binary, FileUse::Write, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hold_folder(kFolder, "out.bin");
    FileLook look = look_up_file(kFolder, "out.bin", c.use);
    ASSERT_EQ(look.kind, FileKind::Absent);
    c.put_in_place(path("out.bin"));
    EXPECT_EQ(error_of([&] { open_held_file(kFolder, "out.bin", look.found, 2, c.mode, c.use); }),
              c.error);
    EXPECT_FALSE(channel_is_open(2));
    EXPECT_EQ(get("victim"), "not to be touched");
    EXPECT_FALSE(exists("nothing"));
    std::filesystem::remove_all(path("out.bin"));
  }
}

TEST_F(ChannelFolders, OpeningsMakeFindAndTellTheFile) {
  put("OLD.BIN", "older bytes");
  hold_folder(kFolder, "new.bin");
  FileLook old = look_up_file(kFolder, "old.bin", FileUse::Write);
  ASSERT_EQ(old.found, FoundAs::OtherCase);
  FileLook opened =
      open_held_file(kFolder, "old.bin", old.found, 2, OpenMode::Binary, FileUse::Write);
  EXPECT_EQ(opened.kind, FileKind::Regular);
  EXPECT_EQ(opened.size, 11);
  EXPECT_EQ(channel_identity(2), std::optional<FileIdentity>(old.identity));
  write_bytes_at(2, 1, bytes_of(std::string("NEW")), 3);
  close_channels({2});
  EXPECT_EQ(get("OLD.BIN"), "NEWer bytes");
  EXPECT_FALSE(exists("old.bin"));

  // A file looked up as missing is made, with the spelling as typed.
  FileLook missing = look_up_file(kFolder, "New.Bin", FileUse::Write);
  opened = open_held_file(kFolder, "New.Bin", missing.found, 2, OpenMode::Output, FileUse::Write);
  EXPECT_EQ(opened.kind, FileKind::Regular);
  EXPECT_EQ(opened.size, 0);
  close_channels({2});
  EXPECT_TRUE(exists("New.Bin"));
  // One made by someone else meanwhile is opened where it stands.
  put("Other.Bin", "theirs");
  opened =
      open_held_file(kFolder, "Other.Bin", FoundAs::Absent, 2, OpenMode::Binary, FileUse::Update);
  EXPECT_EQ(opened.size, 6);
  close_channels({2});

  // A piece to read may be a link; what it leads to is read.
  std::filesystem::create_symlink("OLD.BIN", path("piece.001"));
  opened =
      open_held_file(kFolder, "piece.001", FoundAs::AsTyped, 2, OpenMode::Binary, FileUse::Read);
  EXPECT_EQ(opened.size, 11);
  EXPECT_EQ(error_of([] { write_bytes_at(2, 1, bytes_of(std::string("x")), 1); }), 75);
  close_channels({2});
  EXPECT_EQ(error_of([] {
              open_held_file(kFolder, "none.001", FoundAs::Absent, 2, OpenMode::Binary,
                             FileUse::Read);
            }),
            53);
}

// A file that cannot be written: a Write look-up says why, and an Update opening opens it
// for reading only and says why too.
TEST_F(ChannelFolders, AFileThatCannotBeWrittenIsToldBeforeAnyWrite) {
  put("locked.bin", "kept");
  if (!set_immutable(path("locked.bin"), true)) {
    GTEST_SKIP() << "no file here can be made immutable (FS_IOC_SETFLAGS)";
  }
  hold_folder(kFolder, "locked.bin");
  Error refusal = look_up_file(kFolder, "locked.bin", FileUse::Write).write_refusal;
  FileLook opened{};
  int error = error_of([&] {
    opened = open_held_file(kFolder, "locked.bin", FoundAs::AsTyped, 1, OpenMode::Binary,
                            FileUse::Update);
  });
  close_all_channels();
  set_immutable(path("locked.bin"), false);
  EXPECT_EQ(refusal, Error::PathFileAccessError);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(opened.write_refusal, Error::PathFileAccessError);
  EXPECT_EQ(opened.size, 4);
  EXPECT_EQ(get("locked.bin"), "kept");
}

}  // namespace
}  // namespace brondex::test
