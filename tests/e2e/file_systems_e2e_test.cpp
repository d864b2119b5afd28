// The real program on each kind of file system that pieces travel on, mounted by the test
// as root from an image file or a folder in its own temporary folder: ext4, tmpfs, XFS,
// btrfs, overlayfs, exFAT, NTFS and FAT32 through FUSE, a FUSE passthrough (bindfs), sshfs
// to an sshd of the test's own on the loopback, and the kernel's own vfat, exfat and ntfs3
// drivers where the kernel has them. On each: a fresh split, a split over an older split of
// more pieces (with its manifest and without), a join, and a join that completes a
// beginning of the file; the bytes and the names the folder holds afterwards (no hidden
// file, no lock), and the calls the file system refused (strace), at most one of each kind
// per job: a way of placing files that a folder refuses is learned once, not per piece. On
// XFS and btrfs, pieces of whole blocks share the source's blocks (FIEMAP's shared flag).
// Every mount, loop device and server is undone at every end of a row, a failed one
// included. A row that cannot be mounted here is skipped, saying why.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_brondex.h"
#include "tests/support/temp_dir.h"

namespace brondex::test {
namespace {

namespace fs = std::filesystem;

// A source of three whole MiB and a tail: in pieces of 1 MiB, whole blocks of every file
// system here and large enough to be copied several at once, it makes 4 pieces.
constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kSourceLength = 3 * kMiB + 12345;
constexpr std::size_t kOlderPiece = 512 << 10;  // the older split's: 7 pieces
constexpr std::size_t kOddPiece = 1'000'000;    // 4 pieces at odd places of a block
constexpr std::size_t kBegun = 2'500'000;       // the beginning that a join completes

const std::string& source_bytes() {
  static const std::string bytes = pattern_bytes(kSourceLength, 27);
  return bytes;
}
const std::string& older_bytes() {
  static const std::string bytes = pattern_bytes(kSourceLength, 28);
  return bytes;
}

std::string piece_name(std::size_t number) {
  std::string digits = std::to_string(number);
  return "data." + std::string(3 - digits.size(), '0') + digits;
}

std::string manifest(std::size_t count) {
  return "\"data.bin\"\r\n" + std::to_string(count) + "\r\n";
}

using Files = std::map<std::string, std::string>;  // name in the folder -> bytes

// The pieces of bytes in pieces of size, and their manifest unless left out.
Files split_of(const std::string& bytes, std::size_t size, bool with_manifest = true) {
  Files files;
  std::size_t count = 0;
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    files[piece_name(++count)] = bytes.substr(at, size);
  }
  if (with_manifest) files["data.ini"] = manifest(count);
  return files;
}

Files with(Files files, const Files& more) {
  for (const auto& [name, bytes] : more) files[name] = bytes;
  return files;
}

// One job of a row, in a folder of its own on the mount.
struct Step {
  std::string what;
  std::string folder;
  std::string typed;
  std::string message;  // the last line of a job done
  Files before;         // what the folder holds when the job starts
  Files after;          // all that it holds when the job has ended
  // On a file system that shares blocks: name -> a length whose whole blocks, from the
  // file's start, share the blocks of another file (the source's, or a piece's).
  std::map<std::string, std::size_t> shared = {};
};

std::vector<Step> steps() {
  const std::string& source = source_bytes();
  const Files older = split_of(older_bytes(), kOlderPiece);
  Files older_pieces = older;
  older_pieces.erase("data.ini");
  const Files source_file = {{"data.bin", source}};
  const std::string split_whole = "1data.bin\r" + std::to_string(kMiB) + "\r";
  const std::string split_odd = "1data.bin\r" + std::to_string(kOddPiece) + "\r";
  // The newer pieces take the older ones' names; the older pieces past them stay, out of
  // force.
  const Files over = with(with(older, source_file), split_of(source, kOddPiece));
  const Files pieces = split_of(source, kMiB);
  return {
      {"a fresh split into pieces of 1 MiB",
       "fresh",
       split_whole,
       "Finished!!",
       source_file,
       with(source_file, pieces),
       {{"data.001", kMiB},
        {"data.002", kMiB},
        {"data.003", kMiB},
        {"data.004", kSourceLength - 3 * kMiB}}},
      {"a split over an older split of more pieces and its manifest",
       "over",
       split_odd,
       "Finished!!",
       with(older, source_file),
       over,
       {{"data.001", kOddPiece}}},
      {"a split over an older split of more pieces without its manifest", "bare", split_odd,
       "Finished!!", with(older_pieces, source_file), over},
      {"a join",
       "join",
       "2data.ini\r",
       "Joined, now enjoy!",
       pieces,
       with(pieces, source_file),
       {{"data.bin", 3 * kMiB}}},
      {"a join that completes a beginning of the file", "begun", "2data.ini\r",
       "Joined, now enjoy!", with(pieces, {{"data.bin", source.substr(0, kBegun)}}),
       with(pieces, source_file)},
  };
}

// Single quotes for the shell.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The path of a tool in PATH or in the folders of the system's own tools, or empty.
std::string find_tool(const std::string& name) {
  std::string folders = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  std::stringstream list(folders + ":/usr/sbin:/sbin:/usr/bin:/bin");
  for (std::string folder; std::getline(list, folder, ':');) {
    std::string path = folder + "/" + name;
    if (!folder.empty() && access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

bool kernel_has(const std::string& file_system) {
  std::ifstream in("/proc/filesystems");
  for (std::string line; std::getline(in, line);) {
    if (line.substr(line.find('\t') + 1) == file_system) return true;
  }
  return false;
}

// The count of the bytes of a file that lie in extents shared with another file, from the
// start of the file up to `up_to` (FIEMAP, the file written out first).
std::size_t shared_bytes(const std::string& path, std::size_t up_to) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  constexpr unsigned kExtents = 256;
  std::vector<char> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  std::size_t shared = 0;
  std::uint64_t from = 0;
  for (bool last = false; !last && from < up_to;) {
    std::fill(buffer.begin(), buffer.end(), '\0');
    map->fm_start = from;
    map->fm_length = up_to - from;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) break;
    for (unsigned k = 0; k < map->fm_mapped_extents; ++k) {
      const fiemap_extent& extent = map->fm_extents[k];
      std::uint64_t end = std::min<std::uint64_t>(extent.fe_logical + extent.fe_length, up_to);
      if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0 && end > extent.fe_logical) {
        shared += end - extent.fe_logical;
      }
      last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
      from = extent.fe_logical + extent.fe_length;
    }
  }
  close(fd);
  return shared;
}

// Where two strings of bytes first differ, for a message that does not print megabytes.
std::string difference(const std::string& got, const std::string& expected) {
  if (got == expected) return "";
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return std::to_string(got.size()) + " bytes where " + std::to_string(expected.size()) +
         " were expected, the first difference at byte " + std::to_string(at);
}

// The calls of one traced job that a file system refuses when it lacks a way of placing
// files (no unnamed files, no rename that replaces nothing, no second name): the lines of
// the trace in their order, and by call ("renameat2" -> its lines).
struct Refused {
  std::vector<std::string> lines;
  std::map<std::string, std::vector<std::string>> by_call;
};

Refused refused_calls(const std::string& log) {
  static const char* const kCalls[] = {"openat", "renameat2", "linkat", "link"};
  static const char* const kRefusals[] = {"EINVAL", "EPERM", "EOPNOTSUPP", "ENOSYS"};
  Refused refused;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    // "1234 renameat2(...) = -1 EINVAL (...)", or the end of a call another thread cut
    // in on: "1234 <... renameat2 resumed>...) = -1 EINVAL (...)"
    std::size_t result = line.rfind(" = -1 ");
    if (result == std::string::npos) continue;
    std::string error = line.substr(result + 6, line.find(' ', result + 6) - result - 6);
    bool counted = false;
    for (const char* refusal : kRefusals) counted = counted || error == refusal;
    if (!counted) continue;
    std::size_t name_at = line.find_first_not_of("0123456789 ");
    if (line.compare(name_at, 5, "<... ") == 0) name_at += 5;
    std::string name = line.substr(name_at, line.find_first_of("( ", name_at) - name_at);
    for (const char* call : kCalls) {
      if (name != call) continue;
      refused.lines.push_back(line);
      refused.by_call[name].push_back(line);
    }
  }
  return refused;
}

// How a row makes its file system.
enum class Kind {
  Image,    // an image file made by mkfs, mounted through a loop device or by a FUSE driver
  Tmpfs,    // a tmpfs
  Overlay,  // an overlayfs whose layers lie on a tmpfs; the jobs' files start in the lower one
  Bindfs,   // bindfs over a folder of the test's
  Sshfs,    // sshfs over ssh to the test's own sshd on 127.0.0.1
};

struct Tool {
  const char* name;
  const char* package;  // the Debian package that brings it
};

struct Row {
  const char* name;  // the test's name
  Kind kind;
  std::vector<Tool> tools = {};
  int image_mib = 0;
  std::vector<std::string> mkfs = {};   // the image's path follows
  bool loop = false;                    // the image is mounted as a loop device
  std::vector<std::string> mount = {};  // the device or image, then the mount point, follow
  const char* kernel_driver = nullptr;  // needs the kernel's own driver of this name
  bool fuse = false;
  bool shares_blocks = false;
};

// A row is named in messages by its name, not by its bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

const Tool kMount = {"mount", "mount"};
const Tool kLosetup = {"losetup", "mount"};

std::vector<Row> rows() {
  const Tool mkfs_vfat = {"mkfs.vfat", "dosfstools"};
  const Tool mkfs_exfat = {"mkfs.exfat", "exfatprogs"};
  const Tool mkntfs = {"mkntfs", "ntfs-3g"};
  return {
      {.name = "Ext4",
       .kind = Kind::Image,
       .tools = {kMount, kLosetup, {"mkfs.ext4", "e2fsprogs"}},
       .image_mib = 96,
       .mkfs = {"mkfs.ext4", "-q", "-F"},
       .loop = true,
       .mount = {"mount", "-t", "ext4"}},
      {.name = "Tmpfs", .kind = Kind::Tmpfs, .tools = {kMount}},
      {.name = "Xfs",
       .kind = Kind::Image,
       .tools = {kMount, kLosetup, {"mkfs.xfs", "xfsprogs"}},
       .image_mib = 320,
       .mkfs = {"mkfs.xfs", "-q", "-f", "-m", "reflink=1"},
       .loop = true,
       .mount = {"mount", "-t", "xfs"},
       .kernel_driver = "xfs",
       .shares_blocks = true},
      {.name = "Btrfs",
       .kind = Kind::Image,
       .tools = {kMount, kLosetup, {"mkfs.btrfs", "btrfs-progs"}},
       .image_mib = 128,
       .mkfs = {"mkfs.btrfs", "-q", "-f"},
       .loop = true,
       .mount = {"mount", "-t", "btrfs"},
       .kernel_driver = "btrfs",
       .shares_blocks = true},
      {.name = "Overlayfs", .kind = Kind::Overlay, .tools = {kMount}, .kernel_driver = "overlay"},
      // exfat-fuse takes only a block device
      {.name = "ExfatFuse",
       .kind = Kind::Image,
       .tools = {kLosetup, mkfs_exfat, {"mount.exfat-fuse", "exfat-fuse"}},
       .image_mib = 96,
       .mkfs = {"mkfs.exfat"},
       .loop = true,
       .mount = {"mount.exfat-fuse"},
       .fuse = true},
      {.name = "Ntfs3g",
       .kind = Kind::Image,
       .tools = {mkntfs, {"ntfs-3g", "ntfs-3g"}},
       .image_mib = 96,
       .mkfs = {"mkntfs", "-Q", "-F"},
       .mount = {"ntfs-3g"},
       .fuse = true},
      {.name = "Fat32Fuse",
       .kind = Kind::Image,
       .tools = {mkfs_vfat, {"fusefat", "fusefat"}},
       .image_mib = 96,
       .mkfs = {"mkfs.vfat", "-F", "32"},
       .mount = {"fusefat", "-o", "rw+"},
       .fuse = true},
      {.name = "Bindfs", .kind = Kind::Bindfs, .tools = {{"bindfs", "bindfs"}}, .fuse = true},
      {.name = "Sshfs",
       .kind = Kind::Sshfs,
       .tools = {{"sshfs", "sshfs"}, {"sshd", "openssh-server"}, {"ssh-keygen", "openssh-client"}},
       .fuse = true},
      {.name = "KernelVfat",
       .kind = Kind::Image,
       .tools = {kMount, kLosetup, mkfs_vfat},
       .image_mib = 96,
       .mkfs = {"mkfs.vfat", "-F", "32"},
       .loop = true,
       .mount = {"mount", "-t", "vfat"},
       .kernel_driver = "vfat"},
      {.name = "KernelExfat",
       .kind = Kind::Image,
       .tools = {kMount, kLosetup, mkfs_exfat},
       .image_mib = 96,
       .mkfs = {"mkfs.exfat"},
       .loop = true,
       .mount = {"mount", "-t", "exfat"},
       .kernel_driver = "exfat"},
      {.name = "KernelNtfs3",
       .kind = Kind::Image,
       .tools = {kMount, kLosetup, mkntfs},
       .image_mib = 96,
       .mkfs = {"mkntfs", "-Q", "-F"},
       .loop = true,
       .mount = {"mount", "-t", "ntfs3"},
       .kernel_driver = "ntfs3"},
  };
}

// What a row set up, undone in the reverse order at the end of the row, whichever way it
// ends.
class Undo {
 public:
  Undo() = default;
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  ~Undo() {
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) (*step)();
  }
  void add(std::function<void()> step) { steps_.push_back(std::move(step)); }

 private:
  std::vector<std::function<void()>> steps_;
};

class FileSystems : public ::testing::TestWithParam<Row> {
 protected:
  // Runs a command with its output in a file; its status, and the output in `output`.
  int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    std::string command = "timeout 120";
    for (const std::string& arg : argv) command += " " + shell_quoted(arg);
    std::string log = dir_.file("command.log");
    int status = std::system((command + " </dev/null >" + shell_quoted(log) + " 2>&1").c_str());
    std::string said = path_exists(log) ? trimmed(read_file(log)) : "";
    if (output != nullptr) *output = said;
    last_ = command + ": " + said;
    return status;
  }

  // Unmounts a mount point, lazily when it is still busy.
  void unmount_at_end(const std::string& mount_point) {
    undo_.add([this, mount_point] {
      if (run({"umount", mount_point}) != 0) run({"umount", "-l", mount_point});
    });
  }

  // Makes the row's file system and mounts it at mount_; fill puts the jobs' files in a
  // folder, before the mount where they lie beneath it (the lower layer, the folder that
  // bindfs or sshd serves) and on the mount otherwise. The reason when it cannot be made.
  std::string mount_row(const Row& row, const std::function<void(const std::string&)>& fill) {
    for (const Tool& tool : row.tools) {
      if (find_tool(tool.name).empty()) {
        return std::string(tool.name) + " is missing (Debian package " + tool.package + ")";
      }
    }
    if (row.fuse && access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    if (row.kernel_driver != nullptr && !kernel_has(row.kernel_driver)) {
      run({"modprobe", "-q", row.kernel_driver});
      if (!kernel_has(row.kernel_driver)) {
        return std::string("the kernel has no ") + row.kernel_driver +
               " driver (not in /proc/filesystems, and modprobe " + row.kernel_driver +
               " did not load one)";
      }
    }
    mount_ = dir_.file("mnt");
    fs::create_directory(mount_);
    switch (row.kind) {
      case Kind::Image:
        return mount_image(row, fill);
      case Kind::Tmpfs:
        if (run({"mount", "-t", "tmpfs", "-o", "size=96m", "tmpfs", mount_}) != 0) {
          return "no tmpfs mount: " + last_;
        }
        unmount_at_end(mount_);
        fill(mount_);
        return "";
      case Kind::Overlay:
        return mount_overlay(fill);
      case Kind::Bindfs: {
        std::string served = dir_.file("served");
        fs::create_directory(served);
        fill(served);
        if (run({"bindfs", served, mount_}) != 0) return "bindfs cannot mount: " + last_;
        unmount_at_end(mount_);
        return "";
      }
      case Kind::Sshfs:
        return mount_sshfs(fill);
    }
    return "no such kind of row";
  }

  std::string mount_image(const Row& row, const std::function<void(const std::string&)>& fill) {
    std::string image = dir_.file("image");
    write_file(image, "");
    fs::resize_file(image, std::uintmax_t(row.image_mib) * kMiB);  // sparse: costs nothing
    std::vector<std::string> mkfs = row.mkfs;
    mkfs.push_back(image);
    if (run(mkfs) != 0) return "cannot make the file system: " + last_;
    std::string device = image;
    if (row.loop) {
      if (run({"losetup", "-f", "--show", image}, &device) != 0 || device.empty()) {
        return "no loop device: " + last_;
      }
      undo_.add([this, device] { run({"losetup", "-d", device}); });
    }
    std::vector<std::string> mount = row.mount;
    mount.push_back(device);
    mount.push_back(mount_);
    if (run(mount) != 0) return "cannot mount: " + last_;
    unmount_at_end(mount_);
    fill(mount_);
    return "";
  }

  std::string mount_overlay(const std::function<void(const std::string&)>& fill) {
    std::string layers = dir_.file("layers");
    fs::create_directory(layers);
    if (run({"mount", "-t", "tmpfs", "-o", "size=96m", "tmpfs", layers}) != 0) {
      return "no tmpfs for the layers: " + last_;
    }
    unmount_at_end(layers);
    for (const char* folder : {"lower", "upper", "work"})
      fs::create_directory(layers + "/" + folder);
    fill(layers + "/lower");
    std::string options =
        "lowerdir=" + layers + "/lower,upperdir=" + layers + "/upper,workdir=" + layers + "/work";
    if (run({"mount", "-t", "overlay", "-o", options, "overlay", mount_}) != 0) {
      return "cannot mount the overlay: " + last_;
    }
    unmount_at_end(mount_);
    return "";
  }

  // An sshd of the test's own on a free port of 127.0.0.1, with its own host key, client
  // key and configuration, and sshfs over it to a folder of the test's.
  std::string mount_sshfs(const std::function<void(const std::string&)>& fill) {
    std::string keys = dir_.file("ssh");
    fs::create_directory(keys);
    for (const char* key : {"host_key", "client_key"}) {
      if (run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keys + "/" + key}) != 0) {
        return "ssh-keygen failed: " + last_;
      }
    }
    fs::copy_file(keys + "/client_key.pub", keys + "/authorized_keys");
    // sshd refuses to start without its privilege separation folder, which its service
    // makes at boot.
    fs::create_directories("/run/sshd");
    // A port found free can be taken before sshd binds it: then sshd ends, and another is
    // tried.
    int port = 0;
    std::string said;
    for (int attempt = 0; attempt < 3 && port == 0; ++attempt) {
      port = free_port();
      if (port == 0) return "no free port on 127.0.0.1";
      if (!start_sshd(keys, port, said)) port = 0;
    }
    if (port == 0) return "sshd did not start: " + said;
    std::string served = dir_.file("served");
    fs::create_directory(served);
    fill(served);
    std::string options = "port=" + std::to_string(port) + ",IdentityFile=" + keys +
                          "/client_key,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                          "BatchMode=yes,LogLevel=ERROR";
    if (run({"sshfs", "-o", options, "root@127.0.0.1:" + served, mount_}) != 0) {
      return "sshfs cannot mount: " + last_;
    }
    unmount_at_end(mount_);
    return "";
  }

  // Starts sshd on port with a configuration of its own in keys, to be stopped by its PID
  // at the end; false, with what it said, when it ended instead of listening.
  bool start_sshd(const std::string& keys, int port, std::string& said) {
    std::string config = keys + "/sshd_config";
    write_file(config, "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\n" + "HostKey " +
                           keys + "/host_key\n" + "AuthorizedKeysFile " + keys +
                           "/authorized_keys\n" + "PidFile " + keys + "/sshd.pid\n" +
                           "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                           "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                           "Subsystem sftp internal-sftp\nLogLevel ERROR\n");
    std::string sshd = find_tool("sshd");  // it starts itself again, so by its full path
    std::string log = keys + "/sshd.log";
    pid_t pid = fork();
    if (pid < 0) {
      said = "fork failed";
      return false;
    }
    if (pid == 0) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      execl(sshd.c_str(), sshd.c_str(), "-D", "-e", "-f", config.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // The child is reaped only here, so its PID stays its own until the signal.
    undo_.add([pid] {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    });
    if (wait_until_listening(pid, port)) return true;
    said = path_exists(log) ? trimmed(read_file(log)) : "";
    return false;
  }

  static int free_port() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    close(s);
    return port;
  }

  // True once the port takes a connection; false when the server ended first (or had not
  // begun to listen after 20 s).
  static bool wait_until_listening(pid_t pid, int port) {
    for (int tries = 0; tries < 2000; ++tries) {
      int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      bool connected = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(s);
      if (connected) return true;
      siginfo_t ended{};  // looked at, not reaped
      if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          ended.si_pid == pid) {
        return false;
      }
      usleep(10'000);
    }
    return false;
  }

  // Runs a step's job under strace in its folder; checks its end, the folder and the
  // refused calls.
  void run_step(const Step& step, const Row& row) {
    std::string folder = mount_ + "/" + step.folder;
    std::string trace = dir_.file("trace.log");
    RunOptions options;
    options.argv = {"strace", "-f",  "-qq",         "-e", "trace=openat,renameat2,linkat,link",
                    "-o",     trace, BRONDEX_BINARY};
    options.cwd = folder;
    options.typed = step.typed;
    options.deadline_ms = 120'000;
    // The leak check of a sanitized build cannot run under a tracer.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.env = {std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer + std::string(":") : "") +
                   "detect_leaks=0"};
    RunResult result = run_program(options);
    const Refused refused = refused_calls(trace);
    std::string refusals;
    for (const std::string& line : refused.lines) refusals += "\n  " + line;
    std::optional<std::string> error = reported_error(result.out);
    EXPECT_TRUE(result.status == 0 && result.out.ends_with(step.message + "\r\n"))
        << "the job ended with " << (error ? "\"" + *error + "\"" : std::string("no report"))
        << ", status "
        << (result.status ? std::to_string(*result.status) : std::string("none (killed)"))
        << "\nits last output: "
        << result.out.substr(result.out.size() - std::min<std::size_t>(result.out.size(), 160))
        << (result.err.empty() ? "" : "\nits standard error: " + result.err.substr(0, 2000))
        << "\nthe calls the file system refused:" << (refusals.empty() ? " none" : refusals);

    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    std::set<std::string> expected_names;
    for (const auto& [name, bytes] : step.after) expected_names.insert(name);
    std::string extra, missing;
    for (const std::string& name : names) {
      if (!expected_names.contains(name)) extra += " " + name;
    }
    for (const std::string& name : expected_names) {
      if (!names.contains(name)) missing += " " + name;
    }
    EXPECT_TRUE(extra.empty() && missing.empty())
        << "the folder holds names it should not:" << (extra.empty() ? " none" : extra)
        << "; it lacks:" << (missing.empty() ? " none" : missing);
    for (const auto& [name, bytes] : step.after) {
      if (!names.contains(name)) continue;
      EXPECT_EQ(difference(read_file(folder + "/" + name), bytes), "") << name;
    }

    for (const auto& [call, lines] : refused.by_call) {
      std::string all;
      for (const std::string& line : lines) all += "\n  " + line;
      EXPECT_LE(lines.size(), 1U) << lines.size() << " refused " << call
                                  << " calls, where one per job is the most:" << all;
    }

    if (row.shares_blocks && result.status == 0) {
      struct statvfs disk {};
      ASSERT_EQ(statvfs(folder.c_str(), &disk), 0);
      for (const auto& [name, length] : step.shared) {
        std::size_t whole = length / disk.f_bsize * disk.f_bsize;
        EXPECT_EQ(shared_bytes(folder + "/" + name, whole), whole)
            << name << ": its first " << whole << " bytes (whole blocks of " << disk.f_bsize
            << ") do not all share the blocks of another file";
      }
    }
  }

  TempDir dir_;  // declared first, so removed after every mount in it is undone
  std::string mount_;
  std::string last_;  // the last command and what it said
  Undo undo_;         // declared last, so undone first, while the members it uses stand
};

TEST_P(FileSystems, EveryJobEndsWhole) {
  const Row& row = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root";
  if (find_tool("strace").empty()) GTEST_SKIP() << "strace is missing (Debian package strace)";
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const std::vector<Step> jobs = steps();
  std::string why = mount_row(row, [&](const std::string& top) {
    for (const Step& step : jobs) {
      fs::create_directory(top + "/" + step.folder);
      for (const auto& [name, bytes] : step.before)
        write_file(top + "/" + step.folder + "/" + name, bytes);
    }
  });
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Step& step : jobs) {
    SCOPED_TRACE(std::string(row.name) + ", " + step.what);
    run_step(step, row);
  }
}

INSTANTIATE_TEST_SUITE_P(Mounts, FileSystems, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& row_info) {
                           return std::string(row_info.param.name);
                         });

}  // namespace
}  // namespace brondex::test
