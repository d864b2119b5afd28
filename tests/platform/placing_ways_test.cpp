// The ways a new file takes its name: what a folder's probe learns from what its file
// system lacks, at what cost in refused calls, what it leaves (nothing), and the last way's
// placeholder, which is taken over only while it is still the job's.
#include "platform/placing_ways.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/leftovers.h"
#include "tests/support/fault_host.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

struct Lacks {
  bool careful_rename = false;
  bool links = false;
  bool unnamed_files = false;
};

// A held folder of a temporary directory over a fault host that lacks what is asked.
struct ProbedFolder {
  TempDir dir;
  FaultHost host;
  int handle = -1;

  explicit ProbedFolder(Lacks lacks) {
    host.lacks_careful_rename = lacks.careful_rename;
    host.lacks_links = lacks.links;
    host.lacks_unnamed_files = lacks.unnamed_files;
    install_file_host(host);
    handle = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~ProbedFolder() {
    ::close(handle);
    reset_file_host();
  }
  ProbedFolder(const ProbedFolder&) = delete;
  ProbedFolder& operator=(const ProbedFolder&) = delete;

  // Another process's file put in the place of name by a rename, as a second job would.
  void replace_by_theirs(const std::string& name) const {
    write_file(dir.file("theirs"), "theirs");
    ASSERT_EQ(::rename(dir.file("theirs").c_str(), dir.file(name).c_str()), 0);
  }

  int refused_calls() const {
    int refused = 0;
    for (const RecordedCall& call : host.calls) refused += call.answer != 0 ? 1 : 0;
    return refused;
  }
};

TEST(PlacingWays, EachFolderLearnsTheStrongestWayItsFileSystemHasAndLeavesNothing) {
  struct Case {
    const char* what;
    Lacks lacks;
    FreeNaming naming;
    Answer unnamed;
    int refused;  // the probe's refused calls: one per way it moves down
  };
  const Case cases[] = {
      {"ext4, XFS, btrfs, tmpfs", {}, FreeNaming::Rename, Answer::Yes, 0},
      {"sshfs, bindfs", {true, false, true}, FreeNaming::Link, Answer::No, 2},
      {"exFAT and FAT through FUSE",
       {true, true, true},
       FreeNaming::OverPlaceholder,
       Answer::No,
       3},
      {"links, but no careful rename", {true, false, false}, FreeNaming::Link, Answer::Yes, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbedFolder folder(c.lacks);
    PlacingWay way;
    ASSERT_TRUE(host_learn_naming(folder.handle, way).ok());
    ASSERT_TRUE(host_learn_unnamed(folder.handle, way).ok());
    EXPECT_EQ(way.naming, c.naming);
    EXPECT_EQ(way.unnamed, c.unnamed);
    EXPECT_EQ(folder.refused_calls(), c.refused);
    EXPECT_TRUE(snapshot(folder.dir.path()).empty()) << "the probe left a file";

    // Learned once for the job: asked again, the folder costs no call.
    const std::size_t calls = folder.host.calls.size();
    ASSERT_TRUE(host_learn_naming(folder.handle, way).ok());
    ASSERT_TRUE(host_learn_unnamed(folder.handle, way).ok());
    EXPECT_EQ(folder.host.calls.size(), calls);
  }
}

// Only an answer that says the call is lacking moves a folder down; any other is the
// error that making a file there gets, and the folder's way stays unknown.
TEST(PlacingWays, AFailureThatIsNoLackIsTheJobsError) {
  struct Case {
    const char* what;
    HostCallKind kind;
    int failure;
    Error error;
  };
  const Case cases[] = {
      {"the probe's file cannot be made", HostCallKind::Open, EACCES, Error::PathFileAccessError},
      {"the careful rename fails on the device", HostCallKind::Rename, EIO, Error::DeviceIoError},
      {"a second name is refused for want of room", HostCallKind::Link, ENOSPC,
       Error::TooManyFiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbedFolder folder({true, false, false});
    folder.host.role = [](const std::string&) { return std::string("probe"); };
    folder.host.fault = {"probe", 1, c.failure, c.kind};
    PlacingWay way;
    HostResult asked = host_learn_naming(folder.handle, way);
    EXPECT_EQ(asked.error, c.error);
    EXPECT_EQ(way.naming, FreeNaming::Unknown);
    EXPECT_TRUE(snapshot(folder.dir.path()).empty()) << "the probe left a file";
  }
}

// On the last way an empty file of the job's holds the name until the complete file is
// renamed over it; a file that another process put there meanwhile is never replaced.
TEST(PlacingWays, APlaceholderIsTakenOverOnlyWhileItIsStillTheJobs) {
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "another file put in its place" : "the placeholder as it was made");
    ProbedFolder folder({true, true, true});
    Placeholder placeholder;
    ASSERT_TRUE(host_make_placeholder(folder.handle, "data.ini", placeholder).ok());
    EXPECT_EQ(read_file(folder.dir.file("data.ini")), "");
    EXPECT_EQ(host_make_placeholder(folder.handle, "data.ini", placeholder).error,
              Error::FileAlreadyExists);
    write_file(folder.dir.file(".data.ini.hidden"), "\"data.bin\"\r\n3\r\n");
    if (replaced) folder.replace_by_theirs("data.ini");
    HostResult named = host_give_free_name(folder.handle, ".data.ini.hidden", "data.ini",
                                           FreeNaming::OverPlaceholder, placeholder);
    if (replaced) {
      EXPECT_EQ(named.error, Error::FileAlreadyExists);
      EXPECT_EQ(read_file(folder.dir.file("data.ini")), "theirs");
      host_drop_placeholder(folder.handle, "data.ini", placeholder);
      EXPECT_EQ(read_file(folder.dir.file("data.ini")), "theirs") << "their file was removed";
    } else {
      ASSERT_TRUE(named.ok());
      EXPECT_EQ(read_file(folder.dir.file("data.ini")), "\"data.bin\"\r\n3\r\n");
      EXPECT_FALSE(path_exists(folder.dir.file(".data.ini.hidden")));
      EXPECT_EQ(placeholder.handle, -1);
    }
  }
}

// Every end removes a placeholder, a signal's included, but only while its name still
// leads to it: a file another process put under the name is not the job's to remove.
TEST(PlacingWays, AnEndRemovesThePlaceholderOnlyWhileItIsTheJobs) {
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by another file" : "still the job's");
    ProbedFolder folder({true, true, true});
    Placeholder placeholder;
    ASSERT_TRUE(host_make_placeholder(folder.handle, "data.bin", placeholder).ok());
    if (replaced) folder.replace_by_theirs("data.bin");
    remove_leftovers();
    EXPECT_EQ(path_exists(folder.dir.file("data.bin")), replaced);
    ::close(placeholder.handle);
  }
}

}  // namespace
}  // namespace brondex::test
