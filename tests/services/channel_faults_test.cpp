// Faults made real: a file size limit, too few file handles, refused access (a file that
// cannot be written, a running program), host character devices that are full or empty,
// and files larger than 4 GiB. A read-only medium is the host failures table's and the
// small disk's (tests/e2e/faults_e2e_test.cpp).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/folder_test.h"

namespace brondex::test {
namespace {

using ChannelFaultsTest = FolderTest;

// The sum keeps both facts apart: 61 alone is a disk full whose channel stayed open, 161 is a disk
// full that closed it. Neither can be mistaken for 254, the answer when the limit could not be
// set.
constexpr int kClosed = 100;  // a child's answer: the error came and its channel is gone

// In a child whose files may not grow past limit bytes: the error number body ends with,
// plus kClosed when the channel it names is closed afterwards.
template <class F>
int with_file_size_limit(rlim_t limit, int channel, F body) {
  // The limit and the ignored signal belong to the whole process, and without privilege a lowered
  // hard limit cannot be raised again, so both are set in a child that ends with the check.
  return in_child([&] {
    // By default this signal kills the process at the first write past the limit. Ignored, the
    // write fails with EFBIG instead and reaches the error handling under test.
    signal(SIGXFSZ, SIG_IGN);
    rlimit fsize{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) return 254;
    int error = error_of(body);
    // Asked only after body has ended, so it sees the channel as the error left it.
    return error + (channel_is_open(channel) ? 0 : kClosed);
  });
}

TEST_F(ChannelFaultsTest, AWritePastTheFileSizeLimitIsADiskFullThatClosesTheChannel) {
  // Twice the limit of 1000 used below, so writing it whole must cross the limit.
  std::string block(2000, 'x');
  struct Case {
    const char* what;
    int channel;
    // A plain function pointer, so the lambdas in the table can capture nothing and get the block
    // as an argument.
    void (*body)(const std::string& block);
  };
  const Case cases[] = {
      {"a Binary write that crosses the limit", 2,
       [](const std::string& b) {
         open_channel("big.bin", 2, OpenMode::Binary);
         write_bytes_at(2, 1, bytes_of(b), 2000);
       }},
      {"a Binary write beyond the limit", 2,
       [](const std::string& b) {
         open_channel("big.bin", 2, OpenMode::Binary);
         // Positions count from 1, so 1001 is offset 1000, the first byte that the limit forbids.
         write_bytes_at(2, 1001, bytes_of(b), 1);
       }},
      {"text output", 3,
       [](const std::string& b) {
         open_channel("big.txt", 3, OpenMode::Output);
         select_output_channel(3);
         // Nothing follows in this body, so the failure must come out of the write itself, with no
         // close to bring it out.
         channel_write_text(b);
       }},
      {"text output written out at the close", 3,
       [](const std::string& b) {
         open_channel("big.txt", 3, OpenMode::Output);
         select_output_channel(3);
         // These 1000 bytes fill the file exactly to the limit; the six of "beyond" are the ones
         // that cannot be written.
         channel_write_text(std::string_view(b).substr(0, 1000));
         channel_write_text("beyond");
         end_output_statement();
         close_channels({3});
       }},
      {"a kernel copy", 2,
       [](const std::string& b) {
         open_channel("big.bin", 2, OpenMode::Binary);
         open_channel("source.bin", 1, OpenMode::Binary);
         write_bytes_at(1, 1, bytes_of(b), 999);  // stays within the limit
         // The target run covers positions 500 to 1498, so 501 bytes fit before the limit stops
         // the rest. The channel checked is the target's, not the source's.
         copy_run_at(1, 1, 2, 500, 999);
       }},
      {"a cut that grows the file", 2,
       [](const std::string&) {
         open_channel("big.bin", 2, OpenMode::Binary);
         // No data is written here: growing a file by its length alone meets the limit as well.
         truncate_channel(2, 5000);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(with_file_size_limit(1000, c.channel, [&] { c.body(block); }), 61 + kClosed)
        << c.what;
  }
}

// The end sequence closes every channel even when one cannot write out its text, and the
// failure is still raised.
TEST_F(ChannelFaultsTest, ClosingAllGoesOnPastAChannelThatCannotWriteOut) {
  // With 100 bytes allowed, the 10 bytes of channels 1 and 3 fit and the 200 of channel 2 do not.
  // The failing channel is in the middle, so one is closed before it and one after it.
  int result = with_file_size_limit(100, 1, [] {
    open_channel("a.txt", 1, OpenMode::Output);
    open_channel("b.txt", 2, OpenMode::Output);
    open_channel("c.txt", 3, OpenMode::Output);
    for (int number : {1, 2, 3}) {
      select_output_channel(number);
      // The text has to be still waiting when the statement ends: an error raised here would leave
      // channel 1 open and give 61 instead of 161.
      channel_write_text(std::string(number == 2 ? 200 : 10, 'a'));
      end_output_statement();
    }
    // Caught here so that all three channels can be checked first, then raised again below for the
    // helper to report.
    int error = error_of([] { close_all_channels(); });
    if (channel_is_open(1) || channel_is_open(2) || channel_is_open(3)) return 1;
    raise_error(static_cast<Error>(error));
  });
  EXPECT_EQ(result, 61 + kClosed);
  EXPECT_EQ(get("a.txt"), std::string(10, 'a'));
  EXPECT_EQ(get("c.txt"), std::string(10, 'a'));
}

TEST_F(ChannelFaultsTest, RunningOutOfFileHandlesIsTooManyFiles) {
  // The low limit stays in the child, so the test program keeps its own handles.
  int result = in_child([] {
    rlimit files{24, 24};
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) return 254;
    int number = 1;
    int error = 0;
    for (; number <= 255 && error == 0; ++number) {
      std::string name = "f" + std::to_string(number);
      error = error_of([&] { open_channel(name, number, OpenMode::Binary); });
    }
    // The loop steps on once more after the failure: if channel 20 is refused, number leaves as 21
    // and comes back to 20 here.
    --number;
    // At least one channel must have opened, the refused one must be closed, and the one before it
    // must have survived.
    if (number < 2 || channel_is_open(number) || !channel_is_open(number - 1)) return 1;
    // Input too, on a file that is there.
    int input = error_of([] { open_channel("f1", 255, OpenMode::Input); });
    return input == error ? error : 2;
  });
  EXPECT_EQ(result, 67);
}

// A file this process may not write: one without write permission, or, since root passes
// permission bits, an immutable one.
class UnwritableFile {
 public:
  explicit UnwritableFile(std::string path) : path_(std::move(path)) {
    // The effective user decides, since that is whose rights the kernel checks when a file is
    // opened.
    if (geteuid() != 0) {
      set_ = chmod(path_.c_str(), 0444) == 0;
    } else {
      immutable_ = set_immutable(path_, true);
      set_ = immutable_;
    }
  }
  ~UnwritableFile() {
    // An immutable file cannot be deleted, even by root, so the flag must be lifted before the
    // folder can be removed.
    if (immutable_) set_immutable(path_, false);
  }
  bool set() const { return set_; }

 private:
  std::string path_;
  bool set_ = false;
  bool immutable_ = false;
};

TEST_F(ChannelFaultsTest, ARefusedFileIsAnAccessErrorAndBinaryFallsBackToReading) {
  put("locked.bin", "locked");
  UnwritableFile locked(path("locked.bin"));
  if (!locked.set()) {
    GTEST_SKIP() << "no file here can be made immutable (FS_IOC_SETFLAGS): none refuses root";
  }
  EXPECT_EQ(error_of([] { open_channel("locked.bin", 1, OpenMode::Output); }), 75);
  EXPECT_FALSE(channel_is_open(1));
  open_channel("locked.bin", 2, OpenMode::Input);
  // The open succeeds although writing is refused; the refusal shows only at the first write, cut
  // or copy into the file.
  open_channel("locked.bin", 1, OpenMode::Binary);
  std::string bytes(6, '\0');
  EXPECT_EQ(read_bytes_at(1, 1, reinterpret_cast<uint8_t*>(bytes.data()), 6), 6);
  EXPECT_EQ(bytes, "locked");
  EXPECT_EQ(error_of([] { write_bytes_at(1, 1, bytes_of("x"), 1); }), 75);
  EXPECT_EQ(error_of([] { truncate_channel(1, 0); }), 75);
  open_channel("copy.bin", 3, OpenMode::Binary);
  EXPECT_EQ(error_of([] { copy_run_at(3, 1, 1, 1, 1); }), 75);
  copy_run_at(1, 1, 3, 1, 6);
  // Unlike a full disk, a refused write leaves its channel open and usable.
  EXPECT_TRUE(channel_is_open(1));
  close_all_channels();
  EXPECT_EQ(get("locked.bin"), "locked");
  EXPECT_EQ(get("copy.bin"), "locked");
}

// A program that is running: its file cannot be written while it runs.
class RunningProgram {
 public:
  explicit RunningProgram(const std::string& path) {
    std::filesystem::copy_file("/bin/sleep", path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    pid_ = fork();
    if (pid_ == 0) {
      execl(path.c_str(), "sleep", "30", static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit leaves without running the exit handlers copied from
      // the test program.
      _exit(127);
    }
    // Running once the child's program is this file (a poll with a deadline; opening the
    // file to find out would make the start fail).
    std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
    // The link under /proc holds the resolved path, so a test folder reached through a symbolic
    // link would never match otherwise.
    std::string wanted = std::filesystem::canonical(path).string();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Between fork and execl the child still runs the test program, and a write in that gap would
    // not be refused.
    while (!running_ && std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      running_ = std::filesystem::read_symlink(exe, error).string() == wanted;
    }
  }
  ~RunningProgram() {
    // After a failed fork pid_ is -1, and kill with -1 would signal every process this user may
    // signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

TEST_F(ChannelFaultsTest, AFileInUseIsRefusedForWritingAndBinaryFallsBackToReading) {
  RunningProgram program(path("prog"));
  ASSERT_TRUE(program.running());
  // A running program gives 70 here, where a file without write permission gives 75.
  EXPECT_EQ(error_of([] { open_channel("prog", 1, OpenMode::Output); }), 70);
  EXPECT_FALSE(channel_is_open(1));
  // The name in capitals finds the file "prog".
  open_channel("PROG", 2, OpenMode::Binary);
  uint8_t magic[4] = {};
  EXPECT_EQ(read_bytes_at(2, 1, magic, 4), 4);
  // An ELF program starts with 0x7F, then the letters E, L, F.
  EXPECT_EQ(magic[1], 'E');
  EXPECT_EQ(error_of([] { write_bytes_at(2, 1, bytes_of("x"), 1); }), 75);
}

TEST_F(ChannelFaultsTest, AFullCharacterDeviceFailsAsADevice) {
  if (!path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  open_channel("\\dev\\full", 1, OpenMode::Binary);
  // The device reports no space left, but the error is 57, not the 61 of a full disk.
  EXPECT_EQ(error_of([] { write_bytes_at(1, 1, bytes_of("x"), 1); }), 57);
  EXPECT_FALSE(channel_is_open(1));

  open_channel("/dev/full", 2, OpenMode::Output);
  select_output_channel(2);
  EXPECT_EQ(error_of([] { channel_write_text("abc"); }), 57);  // a device buffers 1 byte
  EXPECT_FALSE(channel_is_open(2));
  end_output_statement();
}

TEST_F(ChannelFaultsTest, ACharacterDeviceHasTheLengthOfWhatWasWritten) {
  open_channel("\\DEV\\NULL", 1, OpenMode::Binary);
  EXPECT_EQ(channel_length(1), 0);
  write_bytes_at(1, 1, bytes_of("abc"), 3);
  write_bytes_at(1, 100, bytes_of("defg"), 4);  // never positioned: the place is ignored
  // 3 + 4 bytes written; position 100 did not stretch the length.
  EXPECT_EQ(channel_length(1), 7);
  std::string bytes(4, '\xFF');
  EXPECT_EQ(read_bytes_at(1, 1, reinterpret_cast<uint8_t*>(bytes.data()), 4), 0);
  // Nothing was read, yet the 0xFF filling is gone: the part not read is zeroed.
  EXPECT_EQ(bytes, std::string(4, '\0'));
  close_channels({1});

  open_channel("/dev/zero", 4, OpenMode::Binary);  // bytes read do not count
  EXPECT_EQ(read_bytes_at(4, 1, reinterpret_cast<uint8_t*>(bytes.data()), 4), 4);
  write_bytes_at(4, 1, bytes_of("ab"), 2);
  EXPECT_EQ(channel_length(4), 2);
  close_channels({4});

  open_channel("/dev/null", 2, OpenMode::Output);
  select_output_channel(2);
  channel_write_text("text");
  end_output_statement();
  EXPECT_EQ(channel_length(2), 1);
  close_channels({2});
  open_channel("/dev/null", 3, OpenMode::Input);
  EXPECT_EQ(channel_length(3), 1);
  select_input_channel(3);
  EXPECT_EQ(channel_read_char(), -1);
  end_input_statement();
}

// A pipe is a device too: its 0x1A bytes are data, and its data ends when the writer has
// gone.
TEST_F(ChannelFaultsTest, TextFromADeviceHandsOut0x1AAndEndsWithItsWriter) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  // Opened for both directions because on Linux this does not wait for another process at the
  // other end.
  int writer = open(path("pipe").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  // The literal is split because a hex escape takes every hex digit after it, and b is one.
  ASSERT_EQ(write(writer,
                  "a\x1A"
                  "b",
                  3),
            3);
  open_channel("pipe", 3, OpenMode::Input);
  // The order matters: closed before the channel opens, the pipe would lose its data; left open,
  // the last read would wait instead of giving -1.
  close(writer);
  select_input_channel(3);
  EXPECT_EQ(channel_read_char(), 'a');
  EXPECT_EQ(channel_read_char(), 0x1A);
  channel_unread_char();
  EXPECT_EQ(channel_read_char(), 0x1A);
  EXPECT_EQ(channel_read_char(), 'b');
  EXPECT_EQ(channel_read_char(), -1);
  end_input_statement();
}

TEST_F(ChannelFaultsTest, TextForADeviceLosesIts0x1ABytes) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  int reader = open(path("pipe").c_str(), O_RDWR);
  ASSERT_GE(reader, 0);
  open_channel("pipe", 2, OpenMode::Output);
  select_output_channel(2);
  channel_write_text(
      "a\x1A"
      "b");
  channel_end_line();
  end_output_statement();
  char bytes[16] = {};
  // Four bytes arrive: a, b and the line end's CR and LF.
  EXPECT_EQ(read(reader, bytes, sizeof bytes), 4);
  EXPECT_EQ(std::string(bytes, 4), "ab\r\n");
  close(reader);
}

constexpr int64_t k4GiB = int64_t{1} << 32;

// A sparse file of more than 4 GiB takes no room on the disk.
void make_sparse(const std::string& path, int64_t length) {
  // The file must exist before it can be resized.
  write_file(path, "");
  std::filesystem::resize_file(std::filesystem::path(path), static_cast<uintmax_t>(length));
}

std::string read_host(const std::string& path, int64_t offset, std::size_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  std::string bytes(length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  return bytes;
}

TEST_F(ChannelFaultsTest, FilesPast4GiBAreReadAndWrittenToTheirEnd) {
  make_sparse(path("huge.bin"), k4GiB + 100);
  open_channel("huge.bin", 1, OpenMode::Binary);
  EXPECT_EQ(channel_length(1), k4GiB + 100);
  struct Case {
    int64_t position;
    std::string_view bytes;
  };
  // The first two runs straddle 2 GiB and 4 GiB, where 32-bit offsets would wrap; the third ends
  // one byte before the file's end.
  const Case cases[] = {
      {(int64_t{1} << 31) - 1, "around 2 GiB"},
      {k4GiB - 3, "across 4 GiB"},
      {k4GiB + 90, "last bytes"},
  };
  for (const Case& c : cases) {
    write_bytes_at(1, c.position, bytes_of(std::string(c.bytes)),
                   static_cast<int64_t>(c.bytes.size()));
    std::string back(c.bytes.size(), '\0');
    EXPECT_EQ(read_bytes_at(1, c.position, reinterpret_cast<uint8_t*>(back.data()),
                            static_cast<int64_t>(back.size())),
              static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(back, c.bytes) << c.position;
    // Read past the channel while it is still open, at the offset one below the position, so a
    // wrong place shared by the channel's write and read would show.
    EXPECT_EQ(read_host(path("huge.bin"), c.position - 1, c.bytes.size()), c.bytes);
  }
  EXPECT_EQ(channel_length(1), k4GiB + 100);

  uint8_t tail[4] = {1, 1, 1, 1};
  // Two bytes remain: the final s of "last bytes" at position 4 GiB + 99, and the untouched zero
  // after it.
  EXPECT_EQ(read_bytes_at(1, k4GiB + 99, tail, 4), 2);
  EXPECT_EQ(tail[0], 's');
  EXPECT_EQ(tail[1], 0);
  EXPECT_EQ(tail[2], 0);  // past the end
}

TEST_F(ChannelFaultsTest, ACopyCrosses4GiB) {
  make_sparse(path("huge.bin"), k4GiB + 10);
  make_sparse(path("copy.bin"), k4GiB + 10);
  open_channel("huge.bin", 1, OpenMode::Binary);
  open_channel("copy.bin", 2, OpenMode::Binary);
  write_bytes_at(1, k4GiB - 5, bytes_of("0123456789ab"), 12);
  // The source crosses 4 GiB after 6 bytes and the target after 3, and the target run ends inside
  // the file, so its size must not change.
  copy_run_at(1, k4GiB - 5, 2, k4GiB - 2, 12);
  close_all_channels();
  EXPECT_EQ(read_host(path("copy.bin"), k4GiB - 3, 12), "0123456789ab");
  EXPECT_EQ(std::filesystem::file_size(path("copy.bin")), static_cast<uintmax_t>(k4GiB + 10));
}

}  // namespace
}  // namespace brondex::test
