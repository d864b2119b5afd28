// Every host call of a split and of a join fails in turn, once for each failure that call
// can meet, and each run is checked for what its user would find: one error report with
// the failure's message at one of the job's sites (or, for a failure the program makes
// good, a finished job), the source as it was, nothing changed outside the job's own
// names, no manifest in force after a split that did not finish, and a joined file that
// is as it was, complete, or its beginning (which the next join completes).
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/join_engine.h"
#include "engine/piece_names.h"
#include "engine/split_engine.h"
#include "services/program_ends.h"
#include "services/services_state.h"
#include "tests/support/copies_setting.h"
#include "tests/support/fault_host.h"
#include "tests/support/folder_test.h"

namespace brondex::test {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kPieceSize = 4;
constexpr int32_t kSparsePieceSize = 6000;
// Pieces too large to be cut from one block with others: the one copy's way.
constexpr int32_t kLargePieceSize = 40000;
const std::string kSource = "0123456789";  // three pieces: 4, 4 and 2 bytes

// A sparse source: data, a hole of two pages, data.
std::string sparse_source() {
  std::string bytes(4096 * 4, '\0');
  for (std::size_t i = 0; i < 4096; ++i) {
    bytes[i] = static_cast<char>('a' + i % 26);
    bytes[3 * 4096 + i] = static_cast<char>('A' + i % 26);
  }
  return bytes;
}

void put_sparse(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), 4096, 0), 4096);
  ASSERT_EQ(pwrite(fd, bytes.data() + 3 * 4096, 4096, 3 * 4096), 4096);
  ::close(fd);
}

enum class JobKind : uint8_t { Split, Join };

// What the file system lacks of the careful ways of placing a file: nothing (ext4); the
// rename that replaces nothing and unnamed files (many FUSE ones, sshfs); links too (FAT,
// exFAT), where an empty file of the job's holds each new name.
enum class Lacks : uint8_t { Nothing, CarefulRename, Links };

struct Job {
  const char* name;
  JobKind kind;
  int32_t piece_size;
  bool sparse;
  bool older_set;         // an older, longer set of pieces and its manifest are there
  int64_t joined_before;  // -1: no joined file; else its first bytes are there
  int copies = 1;         // the pieces copied at once (BRONDEX_COPIES)
  bool large = false;     // a source of three pieces of kLargePieceSize
  bool no_lease = false;  // the host grants no lease: a file completed in place is appended to
  Lacks lacks = Lacks::Nothing;
};

const Job kJobs[] = {
    {"split into new pieces", JobKind::Split, kPieceSize, false, false, -1},
    {"split over an older, longer set", JobKind::Split, kPieceSize, false, true, -1},
    {"split of a sparse source", JobKind::Split, kSparsePieceSize, true, false, -1},
    // The holes of the source fall on bytes of the older pieces, which must read as zeros.
    {"split of a sparse source over an older, longer set", JobKind::Split, kSparsePieceSize, true,
     true, -1},
    {"join into a new file", JobKind::Join, kPieceSize, false, false, -1},
    {"join completing a partial file", JobKind::Join, kPieceSize, false, false, 6},
    {"join completing a partial file, appended to without a lease", JobKind::Join, kPieceSize,
     false, false, 6, 1, false, true},
    {"join completing a partial file of larger pieces, appended to without a lease", JobKind::Join,
     kLargePieceSize, false, false, kLargePieceSize - 7, 1, true, true},
    {"join over the intact source", JobKind::Join, kPieceSize, false, false, 10},
    // Several pieces at once: each under a temporary name, placed in the order of the numbers.
    {"split into new pieces, 3 at once", JobKind::Split, kPieceSize, false, false, -1, 3},
    {"split over an older, longer set, 2 at once", JobKind::Split, kPieceSize, false, true, -1, 2},
    {"split of a sparse source over an older, longer set, 3 at once", JobKind::Split,
     kSparsePieceSize, true, true, -1, 3},
    {"split into pieces larger than small ones", JobKind::Split, kLargePieceSize, false, false, -1,
     1, true},
    {"join of pieces larger than small ones", JobKind::Join, kLargePieceSize, false, false, -1, 1,
     true},
    // A joined file to make is written from several pieces at once, at their places; one
    // that is completed in place stays one copy at a time.
    {"join into a new file, 3 at once", JobKind::Join, kPieceSize, false, false, -1, 3},
    {"join completing a partial file, 2 at once", JobKind::Join, kPieceSize, false, false, 6, 2},
    {"join of pieces larger than small ones, 2 at once", JobKind::Join, kLargePieceSize, false,
     false, -1, 2, true},
    // The other ways of placing a file, learned from the folder before the first byte.
    {"split into new pieces, 3 at once, without the careful rename", JobKind::Split, kPieceSize,
     false, false, -1, 3, false, false, Lacks::CarefulRename},
    {"join into a new file without the careful rename", JobKind::Join, kPieceSize, false, false, -1,
     1, false, false, Lacks::CarefulRename},
    {"split into new pieces without links", JobKind::Split, kPieceSize, false, false, -1, 3, false,
     false, Lacks::Links},
    {"split over an older, longer set without links", JobKind::Split, kPieceSize, false, true, -1,
     1, false, false, Lacks::Links},
    {"join into a new file without links", JobKind::Join, kPieceSize, false, false, -1, 1, false,
     false, Lacks::Links},
};

// What the program would be given to run, for run_to_end.
const Job* g_job = nullptr;

void run_job() {
  if (g_job->kind == JobKind::Split) {
    run_split("data.bin", g_job->piece_size);
  } else {
    run_join(read_manifest("data.ini"));
  }
}

// A job's hidden file (".data.001.k3zq7x", drawn anew each run) goes by what it is made
// for, so that the same call of it can fail in another run.
std::string role_of(const std::string& leaf) {
  if (leaf == ".data.lock") return "lock";
  if (leaf.starts_with(".brondex.")) return "probe";  // the folder's way asked
  if (leaf.size() > 8 && leaf.starts_with(".data.") && leaf[leaf.size() - 7] == '.') {
    return "hidden " + role_of(leaf.substr(1, leaf.size() - 8));
  }
  if (leaf == "data.bin") return "data.bin";
  if (leaf == "data.ini") return "manifest";
  if (leaf.starts_with("data.")) return "piece " + std::to_string(std::stoi(leaf.substr(5)));
  return leaf;
}

// A host over the real files that lacks what job says.
void lack(const Job& job, FaultHost& host) {
  host.role = role_of;
  host.lacks_careful_rename = job.lacks != Lacks::Nothing;
  host.lacks_unnamed_files = job.lacks != Lacks::Nothing;
  host.lacks_links = job.lacks == Lacks::Links;
}

// The failures a call can meet; the first ones are those the program makes good.
std::vector<int> failures_of(const RecordedCall& call, int64_t length) {
  const bool can_be_short = length >= 2;
  switch (call.kind) {
    case HostCallKind::Open:
      return {EINTR, ENOSPC, EDQUOT, EACCES, EPERM, EROFS, EIO, ENOENT, EMFILE};
    case HostCallKind::OpenFolder:
      return {EINTR, EACCES, EIO, ENOENT, EMFILE};
    case HostCallKind::Look:
      return {EINTR, EACCES, EIO, ENOENT};
    case HostCallKind::LookHandle:
      return {EINTR, EIO};
    case HostCallKind::MayWrite:
      return {EINTR, EACCES, EPERM, EROFS, EIO};
    case HostCallKind::Read:
      if (can_be_short) return {EINTR, kShortTransfer, EIO};
      return {EINTR, EIO};
    case HostCallKind::Write:
      if (can_be_short) return {EINTR, kShortTransfer, ENOSPC, EDQUOT, EIO, kNothingMoved};
      return {EINTR, ENOSPC, EDQUOT, EIO, kNothingMoved};
    case HostCallKind::CopyRange: {
      std::vector<int> failures = {EINTR,  EXDEV,  ENOSYS,        EOPNOTSUPP, EINVAL, EPERM,
                                   EACCES, ENOSPC, kNothingMoved, EDQUOT,     EIO};
      if (can_be_short) failures.insert(failures.begin() + 1, kShortTransfer);
      return failures;
    }
    case HostCallKind::NextExtent:
      return {EINTR, EIO};
    case HostCallKind::PunchHole:
      return {EINTR, EOPNOTSUPP, EIO};
    case HostCallKind::Truncate:
      return {EINTR, ENOSPC, EIO, EPERM};
    case HostCallKind::Close:
      return {EINTR, EIO, ENOSPC};
    case HostCallKind::WaitInTransfers:
      return {EINTR};
    case HostCallKind::CurrentDirectory:
      return {EINTR, ENOENT, EACCES};
    case HostCallKind::ListFolder:
    case HostCallKind::MayRead:
      return {EINTR, EACCES, EIO};
    case HostCallKind::OpenUnnamed:
      return {EINTR, EOPNOTSUPP, EISDIR, ENOSPC, EDQUOT, EACCES, EROFS, EIO, EMFILE};
    case HostCallKind::Link:
      return {EINTR, ENOSPC, EDQUOT, EACCES, EPERM, EIO};
    case HostCallKind::Rename:
      return {EINTR, ENOSPC, EDQUOT, EACCES, EPERM, EROFS, EIO, ENOENT};
    case HostCallKind::Remove:
      return {EINTR, EIO};
    case HostCallKind::Lock:  // another job's hold is the end-to-end tests' to make
      return {EINTR};
    case HostCallKind::StartWriteBack:
      return {EINTR, EIO, ENOSPC};
    case HostCallKind::SyncData:
    case HostCallKind::SyncWhole:
    case HostCallKind::SyncFileSystem:
      return {EINTR, EINVAL, EROFS, EIO, ENOSPC};
    case HostCallKind::Lease:  // no lease here (the file is appended to), or one open elsewhere
      return {EINTR, EINVAL, EACCES, EAGAIN};
    case HostCallKind::EndLease:
    case HostCallKind::AppendWrites:
    case HostCallKind::Place:
      return {EINTR, EIO};
  }
  return {};
}

// Failures that the program makes good: the job must finish, complete and correct. A
// kernel copy that cannot copy between the two files (or will not, for this process, or
// copies nothing where there is data) gives way to the copy through memory, which meets
// any real refusal itself.
bool made_good(const RecordedCall& call, int failure) {
  const HostCallKind kind = call.kind;
  if (failure == EINTR || failure == kShortTransfer) return true;
  // The folder's probe learns what its file system lacks: without unnamed files a hidden
  // name stands in. Once learned, a refusal is the job's failure.
  if (kind == HostCallKind::OpenUnnamed) {
    return call.number == 1 && (failure == EOPNOTSUPP || failure == EISDIR);
  }
  // without a lease, a file completed in place is appended to
  if (kind == HostCallKind::Lease) return failure == EINVAL || failure == EACCES;
  // a file system that cannot sync, or a read-only one, has nothing to wait for
  if (kind == HostCallKind::SyncData || kind == HostCallKind::SyncWhole ||
      kind == HostCallKind::SyncFileSystem)
    return failure == EINVAL || failure == EROFS;
  if (kind == HostCallKind::CopyRange) {
    return failure == EXDEV || failure == ENOSYS || failure == EOPNOTSUPP || failure == EINVAL ||
           failure == EPERM || failure == EACCES || failure == kNothingMoved;
  }
  return false;
}

// The messages a user may read for a failure, by what the failure means to them. A
// working directory that cannot be read is a drive that cannot be reached.
std::set<std::string> messages_for(HostCallKind kind, int failure) {
  if (kind == HostCallKind::CurrentDirectory) return {"Device unavailable"};
  switch (failure) {
    case ENOSPC:
    case EDQUOT:
      return {"Disk full", "Too many files"};  // no room for data, or for a new entry
    case EACCES:
    case EPERM:
    case EROFS:  // a read-only medium, or the access tried after it refused
      return {"Path/File access error", "Permission denied"};
    case EIO:
      return {"Device I/O error"};
    case ENOENT:
      // an output looked for and not found, whose name then turned out to be taken when
      // the new file was to get it; a file completed in place whose name, at the end, leads
      // nowhere: no longer the job's
      if (kind == HostCallKind::Look)
        return {"File not found", "Path not found", "File already exists", "Permission denied"};
      return {"File not found", "Path not found"};
    case EMFILE:
      return {"Too many files"};
    case EAGAIN:  // the file to complete is open elsewhere
      return {"Permission denied"};
    case kNothingMoved:  // a write that stores nothing: no room left
      return {"Disk full"};
    case EOPNOTSUPP:  // unnamed files refused after the folder's probe made one
    case EISDIR:
      return {"Path/File access error"};
  }
  return {};
}

int64_t length_of(const RecordedCall& call) {
  // "at <offset>, <length> bytes"
  std::size_t comma = call.arguments.find(", ");
  if (call.arguments.find(" bytes") == std::string::npos || comma == std::string::npos) return 0;
  return std::stoll(call.arguments.substr(comma + 2));
}

// The names a job may change: its pieces, its manifest (a split), its joined file (a join).
bool job_name(const Job& job, const std::string& name) {
  if (job.kind == JobKind::Join) return name == "data.bin";
  return name != "data.bin" && name.starts_with("data.");
}

// Which call of its kind on its file the call is, in the record of a run.
int of_kind(const std::vector<RecordedCall>& calls, const RecordedCall& call) {
  int number = 0;
  for (const RecordedCall& made : calls) {
    if (made.file == call.file && made.kind == call.kind) ++number;
    if (&made == &call) break;
  }
  return number;
}

class HostFailures : public FolderTest {
 protected:
  // Makes the job's files in a fresh folder "run" and goes there.
  void prepare(const Job& job) {
    fs::remove_all(path("run"));
    fs::create_directory(path("run"));
    change_directory(path("run"));
    source_ = job.sparse ? sparse_source()
                         : (job.large ? pattern_bytes(2 * kLargePieceSize + 100, 23) : kSource);
    const int32_t size = job.piece_size;
    const int64_t count = (static_cast<int64_t>(source_.size()) + size - 1) / size;
    if (job.kind == JobKind::Split) {
      if (job.sparse) {
        put_sparse("data.bin", source_);
      } else {
        write_file("data.bin", source_);
      }
      if (job.older_set) {
        const std::string older = job.sparse ? std::string(8000, 'o') : "older!";
        for (int64_t k = 1; k <= count + 2; ++k) write_file(piece_name("data.bin", k), older);
        write_file("data.ini", "\"data.bin\"\r\n" + std::to_string(count + 2) + "\r\n");
      }
      return;
    }
    for (int64_t k = 1; k <= count; ++k) {
      std::size_t from = static_cast<std::size_t>((k - 1) * size);
      write_file(piece_name("data.bin", k), source_.substr(from, static_cast<std::size_t>(size)));
    }
    write_file("data.ini", "\"data.bin\"\r\n" + std::to_string(count) + "\r\n");
    if (job.joined_before >= 0) {
      write_file("data.bin", source_.substr(0, static_cast<std::size_t>(job.joined_before)));
    }
  }

  // Runs the job over the fault host, as the program would: its status.
  int run(const Job& job, FaultHost& faults) {
    CopiesSetting setting(job.copies);
    reset_services_state();
    host_ = ScriptedHost();
    host_.redirect_stdout();
    start_console(host_);
    g_job = &job;
    if (job.no_lease) faults.lease_refusal = EINVAL;
    InstalledFileHost installed(faults);
    return run_to_end(run_job);
  }

  // An interrupted call, and the rest of a short positioned transfer, are made again; an
  // interrupted close is not. What the program did next on the file is the next call on it
  // from the same thread: copies on other threads may call on it in between.
  static void expect_made_again(const RecordedCall& call, int failure, const FaultHost& faults) {
    const RecordedCall* failed = nullptr;
    const RecordedCall* next = nullptr;
    for (const RecordedCall& made : faults.calls) {
      if (failed == nullptr) {
        if (made.file == call.file && made.kind == call.kind && made.answer == failure)
          failed = &made;
      } else if (made.file == call.file && made.thread == failed->thread) {
        next = &made;
        break;
      }
    }
    ASSERT_NE(failed, nullptr);
    if (failure == EINTR && call.kind == HostCallKind::Close) {
      EXPECT_FALSE(next != nullptr && next->kind == HostCallKind::Close &&
                   next->handle == failed->handle)
          << "closed again";
    } else if (failure == EINTR) {
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(next->kind, call.kind) << "not made again";
      EXPECT_EQ(next->arguments, failed->arguments) << "not made again";
    } else if (failure == kShortTransfer && !call.arguments.starts_with("at -1,")) {
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(next->kind, call.kind) << "the rest of the transfer was not asked for";
    }
  }

  // A finished job writes no report; a failed one exactly one, with the failure's message
  // at one of the job's own sites.
  static void expect_report(const Job& job, const RecordedCall& call, int failure, int status,
                            const std::string& out) {
    const std::string tail = " in module BRONDEX  at address ";
    std::size_t reports = 0;
    for (std::size_t at = out.find(tail); at != std::string::npos; at = out.find(tail, at + 1)) {
      ++reports;
    }
    if (made_good(call, failure)) {
      EXPECT_EQ(status, 0) << out;
    }
    if (status == 0) {
      EXPECT_EQ(reports, 0u) << out;
      return;
    }
    EXPECT_EQ(status, 255);
    ASSERT_EQ(reports, 1u) << out;
    std::size_t end = out.find(tail);
    std::size_t start = out.rfind("\r\n", end);
    std::string message = out.substr(start + 2, end - start - 2);
    EXPECT_EQ(messages_for(call.kind, failure).count(message), 1u) << "the report: " << out;
    std::string address = out.substr(end + tail.size(), 9);
    std::string block = job.kind == JobKind::Split ? "0004:" : "0005:";
    EXPECT_TRUE(address.starts_with(block) || address.starts_with("0003:"))
        << "the address " << address;
  }

  // Every file but the job's own names is as it was, and no other file was made.
  static void expect_only_job_names_changed(const Job& job, const Snapshot& before,
                                            const Snapshot& after) {
    for (const auto& [name, state] : before) {
      if (job_name(job, name)) continue;
      EXPECT_TRUE(after.count(name) == 1 && after.at(name) == state) << name << " changed";
    }
    for (const auto& [name, state] : after) {
      EXPECT_TRUE(before.count(name) == 1 || job_name(job, name)) << name << " was made";
    }
  }

  int64_t piece_count(const Job& job) const {
    return (static_cast<int64_t>(source_.size()) + job.piece_size - 1) / job.piece_size;
  }

  // The manifest of this split and every piece holding its bytes of the source.
  void expect_whole_split(const Job& job, const Snapshot& after, const char* why) const {
    const std::string manifest = "\"data.bin\"\r\n" + std::to_string(piece_count(job)) + "\r\n";
    EXPECT_EQ(after.count("data.ini") ? after.at("data.ini").bytes : "<none>", manifest) << why;
    for (int64_t k = 1; k <= piece_count(job); ++k) {
      std::string piece = piece_name("data.bin", k);
      std::size_t from = static_cast<std::size_t>((k - 1) * job.piece_size);
      EXPECT_EQ(after.count(piece) ? after.at(piece).bytes : "<none>",
                source_.substr(from, static_cast<std::size_t>(job.piece_size)))
          << why << ": " << piece;
    }
  }

  // A split that failed leaves no manifest in force, unless nothing was changed at all (an
  // older set stays whole) or the end wrote out this split's manifest over whole pieces.
  void expect_split_left(const Job& job, int status, const Snapshot& before,
                         const Snapshot& after) const {
    if (status == 0) {
      expect_whole_split(job, after, "a finished split");
      return;
    }
    const bool in_force = after.count("data.ini") != 0 && !after.at("data.ini").bytes.empty();
    if (in_force && after != before) expect_whole_split(job, after, "a manifest in force");
  }

  // A join that failed leaves the joined file as it was or holding more of the joined
  // bytes' beginning, which the next join completes.
  void expect_join_left(const Job& job, int status, const Snapshot& before, const Snapshot& after) {
    const std::string was = before.count("data.bin") ? before.at("data.bin").bytes : "";
    const std::string now = after.count("data.bin") ? after.at("data.bin").bytes : "";
    if (status == 0) {
      EXPECT_EQ(now, source_);
      return;
    }
    if (now == was) return;
    EXPECT_TRUE(now.size() > was.size() && source_.starts_with(now))
        << "the joined file holds " << now.size() << " bytes that are not the start";
    FaultHost again;
    change_directory(path("run"));
    EXPECT_EQ(run(job, again), 0) << host_.stdout_bytes;
    EXPECT_EQ(read_file("data.bin"), source_);
    change_directory(dir_.path());
  }

  std::string source_;
};

TEST_F(HostFailures, EveryCallOfEveryJobFailsInTurnAndNothingIsLost) {
  int rows = 0;
  for (const Job& job : kJobs) {
    prepare(job);
    FaultHost clean;
    lack(job, clean);
    ASSERT_EQ(run(job, clean), 0) << job.name << ": the run without a failure\n"
                                  << host_.stdout_bytes;
    const std::vector<RecordedCall> calls = clean.calls;
    change_directory(dir_.path());

    for (const RecordedCall& call : calls) {
      for (int failure : failures_of(call, length_of(call))) {
        ++rows;
        SCOPED_TRACE(std::string(job.name) + ": " + call_name(call.kind) + " " + call.arguments +
                     " on " + call.file + ", its call " + std::to_string(call.number) +
                     ", fails with " + failure_name(failure));
        prepare(job);
        const Snapshot before = snapshot(path("run"));
        FaultHost faults;
        lack(job, faults);
        // With copies on several threads, the calls on one file (the source) come in another
        // order each run: the call that fails is then the how-many-th of its kind.
        faults.fault = {call.file, call.number, failure, std::nullopt};
        if (job.copies > 1) faults.fault = {call.file, of_kind(calls, call), failure, call.kind};
        const int status = run(job, faults);
        const Snapshot after = snapshot(path("run"));
        change_directory(dir_.path());

        ASSERT_TRUE(faults.fault_met) << "the call was not made again";
        expect_made_again(call, failure, faults);
        expect_report(job, call, failure, status, host_.stdout_bytes);
        // A lock file that the disk would not let go of stays; the next job takes it over.
        Snapshot left = after;
        if (call.kind == HostCallKind::Remove && call.file == "lock" && failure != EINTR)
          left.erase(".data.lock");
        // So does an empty file of the probe of the folder's way.
        if (call.kind == HostCallKind::Remove && call.file == "probe" && failure != EINTR) {
          std::erase_if(left, [](const auto& entry) {
            return entry.first.starts_with(".brondex.") && entry.second.bytes.empty();
          });
        }
        expect_only_job_names_changed(job, before, left);
        if (job.kind == JobKind::Split) {
          expect_split_left(job, status, before, after);
        } else {
          expect_join_left(job, status, before, after);
        }
      }
    }
  }
  std::cout << rows << " runs, each with one failed call\n";
}

}  // namespace
}  // namespace brondex::test
