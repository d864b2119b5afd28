// Joins of manifests that someone edited by hand or that were damaged, with the real
// program and real pieces: each either joins what the field reader makes of the two
// lines, or ends with its error report; none hangs, and no file but the joined one is
// made or changed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <span>

#include "tests/support/run_brondex.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

// Feeds tables of damaged manifests to the real program and checks how each run ends. A test lists
// rows, and one shared loop rebuilds the folders for a row, writes its manifest, types the join
// and compares exit status, message and files with the row. Snapshots taken before and after the
// run show whether a file was made, changed or removed. A last test, with a folder of its own,
// types the names of sources that are devices, a socket or a long run of zeros.
constexpr int64_t kOldTime = 1'000'000'000;
const std::string kWhole = "12345";  // the pieces in work, joined
// Written as files() builds its keys, folder first and with a forward slash, since
// expect_only_joined compares the two as strings.
const std::string kJoined = "work/data.bin";

// All the bytes of a literal, zero bytes included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  // N counts the zero the compiler adds after the literal, hence N - 1. Building the string from
  // the pointer alone would stop at the first zero byte inside, cutting the UTF-16 row after its
  // quote.
  return std::string(literal, N - 1);
}

struct Case {
  const char* what;
  std::string manifest;  // the manifest file's bytes
  std::string joined;    // the file the join makes, under the top folder; empty: an error
  std::string bytes;     // what it holds, or the error's message
  // Last, with a default, so that rows can leave it out. The manifest under test then stands
  // beside the sound data.ini; a row that names data.ini overwrites that one instead.
  const char* typed = "edit.ini";
};

// The files of every case: in work (the working folder) the pieces of "12345" and their
// manifest, in other the pieces of "abcde"; both folders are looked at, by "folder/name".
class ManifestDamage : public ::testing::Test {
 protected:
  // Each case: its manifest file put beside the pieces, the join typed, then the report or
  // the joined file, and every other file as it was.
  void join_each(std::span<const Case> cases) const {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Rebuilt for every row: a data.bin joined by an earlier row would otherwise still be there,
      // and a join refuses to replace a file whose bytes differ.
      make_files();
      put(std::string("work/") + c.typed, c.manifest);
      // Taken after the manifest is written, so the manifest itself must also come through the run
      // unchanged.
      Snapshot before = files();
      RunOptions options;
      options.cwd = dir_.file("work");
      // The 2 picks the join, and the carriage return ends the name: "2edit.ini\r".
      options.typed = "2" + std::string(c.typed) + "\r";
      options.deadline_ms = 10000;
      RunResult result = run_program(options);
      // No status means the deadline passed. The other checks would say nothing then, so the loop
      // goes on to the next row.
      if (!result.status) {
        ADD_FAILURE() << "no end in 10 s: " << result.describe();
        continue;
      }
      if (c.joined.empty()) {
        EXPECT_EQ(result.status, std::optional<int>(255)) << result.describe();
        EXPECT_EQ(reported_error(result.out), std::optional<std::string>(c.bytes))
            << result.describe();
      } else {
        EXPECT_EQ(result.status, std::optional<int>(0)) << result.describe();
        EXPECT_TRUE(result.out.ends_with("Joined, now enjoy!\r\n")) << result.describe();
      }
      // Also run after an error: c.joined is then empty and matches no name, so every file has to
      // be as it was.
      expect_only_joined(before, files(), c);
    }
  }

 private:
  // Needs three passes, because the walk over `after` cannot see a file that is gone, nor a joined
  // file that was never made.
  void expect_only_joined(const Snapshot& before, const Snapshot& after, const Case& c) const {
    for (const auto& [name, state] : after) {
      if (name == c.joined) {
        EXPECT_EQ(state.bytes, c.bytes) << name;
      } else {
        // contains() comes first because at() throws for a name that was not there before.
        EXPECT_TRUE(before.contains(name) && before.at(name) == state)
            << name << " was made or changed";
      }
    }
    for (const auto& [name, state] : before) {
      EXPECT_TRUE(after.contains(name)) << name << " is gone";
    }
    if (!c.joined.empty()) {
      EXPECT_TRUE(after.contains(c.joined)) << c.joined << " was not made";
    }
  }
  void make_files() const {
    // Removes the top folder too, which is why the folders are made again with create_directories,
    // which also makes missing parents.
    std::filesystem::remove_all(dir_.path());
    for (const char* folder : {"work", "other"}) {
      std::filesystem::create_directories(dir_.file(folder));
    }
    const char* pieces[][3] = {{"12", "34", "5"}, {"ab", "cd", "e"}};
    for (int f = 0; f < 2; ++f) {
      for (int k = 0; k < 3; ++k) {
        // k counts from 0 and piece names from 1: f = 1, k = 2 writes "e" to other/data.003.
        put(std::string(f == 0 ? "work" : "other") + "/data.00" + std::to_string(k + 1),
            pieces[f][k]);
      }
    }
    put("work/data.ini", "\"data.bin\"\r\n3\r\n");
  }
  void put(const std::string& name, std::string_view content) const {
    write_file(dir_.file(name), content);
    // An old time makes even a rewrite with the same bytes show up as a change.
    set_mtime(dir_.file(name), kOldTime);
  }
  Snapshot files() const {
    Snapshot all;
    for (const char* folder : {"work", "other"}) {
      // The brackets make "/" + name a std::string first; two plain character pointers cannot be
      // added.
      for (auto& [name, state] : snapshot(dir_.file(folder))) all[folder + ("/" + name)] = state;
    }
    return all;
  }
  TempDir dir_;
};

// A lone LF ends a quoted name, where the quote has already closed the field, but not an unquoted
// one: "data.bin\n3\n" is read as one name, leaving nothing for the count.
TEST_F(ManifestDamage, LineEndsOfEveryKindAndBlanksJoinOrAreReported) {
  const Case cases[] = {
      {"as the split writes it", "\"data.bin\"\r\n3\r\n", kJoined, kWhole},
      {"no quotes", "data.bin\r\n3\r\n", kJoined, kWhole},
      {"CR only", "\"data.bin\"\r3\r", kJoined, kWhole},
      {"CR only, no quotes", "data.bin\r3\r", kJoined, kWhole},
      {"LF only", "\"data.bin\"\n3\n", kJoined, kWhole},
      {"LF only, no quotes: the name runs on into the count", "data.bin\n3\n", "",
       "Input past end of file"},
      {"no line end after the count", "\"data.bin\"\r\n3", kJoined, kWhole},
      {"Ctrl-Z after the last line", "\"data.bin\"\r\n3\r\n\x1a", kJoined, kWhole},
      {"blanks around the name", "   data.bin   \r\n3\r\n", kJoined, kWhole},
      {"an empty line before the count", "\"data.bin\"\r\n\r\n3\r\n", "",
       "Bad file name or number"},
  };
  join_each(cases);
}

// Halves go to the even number, so 2.5 and 1.5 both join two pieces, "12" and "34". In the "1 2"
// row the count is 1, and the expected "12" is the content of piece 1, not the digits typed. A
// count of 1000 expects "Bad file name" although data.004 is missing as well: the shape of the
// names is reported ahead of a missing piece.
TEST_F(ManifestDamage, EveryFormOfTheCountJoinsItsPiecesOrIsReported) {
  const Case cases[] = {
      {"a + sign", "\"data.bin\"\r\n+3\r\n", kJoined, kWhole},
      {"a - sign", "\"data.bin\"\r\n-3\r\n", "", "Bad file name or number"},
      {"blanks around it", "\"data.bin\"\r\n  3  \r\n", kJoined, kWhole},
      {"tabs around it", "\"data.bin\"\r\n\t3\t\r\n", kJoined, kWhole},
      {"a blank inside: a space ends a number in a file", "\"data.bin\"\r\n1 2\r\n", kJoined, "12"},
      {"leading zeros", "\"data.bin\"\r\n003\r\n", kJoined, kWhole},
      {"letters after the digits", "\"data.bin\"\r\n3abc\r\n", kJoined, kWhole},
      {"2.5, made whole to the even 2", "\"data.bin\"\r\n2.5\r\n", kJoined, "1234"},
      {"1.5, made whole to the even 2", "\"data.bin\"\r\n1.5\r\n", kJoined, "1234"},
      {"2.6, made whole to 3", "\"data.bin\"\r\n2.6\r\n", kJoined, kWhole},
      {"32768, over the largest count", "\"data.bin\"\r\n32768\r\n", "", "Overflow"},
      {"a count far too large", "\"data.bin\"\r\n99999999999999\r\n", "", "Overflow"},
      {"beyond every number", "\"data.bin\"\r\n1E999\r\n", "", "Overflow"},
      {"a count of 0", "\"data.bin\"\r\n0\r\n", "", "Bad file name or number"},
      {"a count in words", "\"data.bin\"\r\nthree\r\n", "", "Bad file name or number"},
      {"more pieces than there are", "\"data.bin\"\r\n4\r\n", "", "File not found"},
      {"piece names the 8 + 3 cut would shorten", "\"data.bin\"\r\n1000\r\n", "", "Bad file name"},
      {"the largest count", "\"data.bin\"\r\n32767\r\n", "", "Bad file name"},
  };
  join_each(cases);
}

TEST_F(ManifestDamage, AManifestWithPartsMissingOrJunkIsReported) {
  // Two literals are split on purpose: "\x1a3" would be read as one hex escape, and "\03" as one
  // octal escape, so the digit 3 has to start a new literal.
  const Case cases[] = {
      {"no second line", "\"data.bin\"\r\n", "", "Input past end of file"},
      {"no line end at all", "\"data.bin\"", "", "Input past end of file"},
      {"Ctrl-Z after the name line",
       "\"data.bin\"\r\n\x1a"
       "3\r\n",
       "", "Input past end of file"},
      {"no closing quote: the name runs to the end", "\"data.bin\r\n3\r\n", "",
       "Input past end of file"},
      {"an empty file", "", "", "Input past end of file"},
      {"blanks only", "     ", "", "Input past end of file"},
      {"binary junk with an end-of-file mark", bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"), "",
       "Input past end of file"},
      {"binary junk with control characters", bytes("\x01\x02\x03\0\x7f\r\n\x04\x05\r\n"), "",
       "Bad file name"},
      {"a byte order mark before the quote", "\xEF\xBB\xBF\"data.bin\"\r\n3\r\n", "",
       "Bad file name"},
      {"saved as UTF-16",
       bytes("\xFF\xFE\"\0d\0a\0t\0a\0.\0b\0i\0n\0\"\0\r\0\n\0"
             "3\0\r\0\n\0"),
       "", "Bad file name"},
      {"a first line longer than any field", std::string(40000, 'a') + "\r\n3\r\n", "",
       "Illegal function call"},
  };
  join_each(cases);
}

TEST_F(ManifestDamage, TheStoredNameFollowsTheNameRulesAndItsFolders) {
  const Case cases[] = {
      {"a folder", "\"..\\other\\data.bin\"\r\n3\r\n", "other/data.bin", "abcde"},
      {"a folder and back", "\"..\\other\\..\\work\\data.bin\"\r\n2\r\n", kJoined, "1234"},
      {"a folder that does not exist", "\"nodir\\data.bin\"\r\n3\r\n", "", "Path not found"},
      {"a long folder name that does not exist", "\"nosuchfolder\\data.bin\"\r\n3\r\n", "",
       "Path not found"},
      {"drive C: and a folder that does not exist", "\"C:\\brxnone\\data.bin\"\r\n3\r\n", "",
       "Path not found"},
      {"a drive that does not exist", "\"D:\\dir\\data.bin\"\r\n3\r\n", "", "Device unavailable"},
      {"one character", "\"d\"\r\n3\r\n", "", "Illegal function call"},
      {"two characters", "\"da\"\r\n3\r\n", "", "Illegal function call"},
      {"three characters: the pieces 001, 002, ...", "\"bin\"\r\n3\r\n", "", "File not found"},
      {"an unquoted comma: the count is read after it", "data,bin\r\n3\r\n", "",
       "Bad file name or number"},
      {"a quoted comma", "\"data,bin\"\r\n3\r\n", "", "Bad file name"},
      {"a blank at the end inside the quotes", "\"data.bin \"\r\n3\r\n", "", "Bad file name"},
      {"a wildcard", "\"*.bin\"\r\n3\r\n", "", "Bad file name"},
      {"the name of its first piece", "\"data.001\"\r\n3\r\n", "", "Bad file name"},
      {"the name of its last piece", "\"data.003\"\r\n3\r\n", "", "Bad file name"},
      // That file is the joined name, and its bytes are not the joined data's: refused.
      {"the name of a piece past the count", "\"data.002\"\r\n1\r\n", "", "File already exists"},
      {"the manifest's own name", "\"data.ini\"\r\n3\r\n", "", "Bad file name", "data.ini"},
  };
  join_each(cases);
}

// A manifest that never ends: zero bytes count toward the field's 32,766 characters, and a
// host character device or a socket is refused before a byte is read. None hangs; /dev/null,
// which holds nothing, is read as an empty manifest.
TEST(ManifestDevices, EndlessManifestsEndInTheirErrorReport) {
  TempDir dir;
  write_file(dir.file("zeros.ini"), std::string(40000, '\0'));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.file("sock.ini");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  struct DeviceCase {
    const char* typed;
    const char* error;
  } cases[] = {
      {"\\dev\\zero", "Path/File access error"}, {"/dev/urandom", "Path/File access error"},
      {"/dev/null", "Input past end of file"},  // it holds nothing: the first field ends at once
      {"sock.ini", "Path/File access error"},    {"zeros.ini", "Illegal function call"},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.typed);
    RunOptions options;
    options.cwd = dir.path();
    options.typed = "2" + std::string(c.typed) + "\r";
    options.deadline_ms = 10000;
    RunResult result = run_program(options);
    ASSERT_TRUE(result.status.has_value()) << "no end in 10 s: " << result.describe();
    EXPECT_EQ(result.status, std::optional<int>(255)) << result.describe();
    EXPECT_EQ(reported_error(result.out), std::optional<std::string>(c.error)) << result.describe();
  }
  close(sock);
}

}  // namespace
}  // namespace brondex::test
