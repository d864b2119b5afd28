#include "platform/placing_ways.h"

#include <errno.h>

#include <algorithm>

#include "platform/leftovers.h"
#include "platform/terminal_guard.h"

namespace brondex {
namespace {

// The answers that tell a file system lacks a call, and so move a folder down a way. Any
// other answer is a real failure, reported as making a file there would report it.
// Unnamed files: refused (a kernel without them says EISDIR), or made but never linkable.
constexpr int kNoUnnamedFiles[] = {EINVAL, ENOSYS, EOPNOTSUPP, EISDIR, EPERM};
// A rename that replaces nothing (NFS and many FUSE file systems lack it).
constexpr int kNoCarefulRename[] = {EINVAL, ENOSYS, EOPNOTSUPP};
// A second name for a file (FAT, exFAT).
constexpr int kNoLinks[] = {EPERM};

template <std::size_t N>
bool among(int failure, const int (&answers)[N]) {
  return std::ranges::find(answers, failure) != std::end(answers);
}

HostResult failure(const HostCall& call) {
  return {0, host_error_number(call.failure, FileStep::OpenOutputFile)};
}

HostCall remove_name(int folder, const std::string& name) {
  return host_uninterrupted([&] { return file_host().remove(folder, name); });
}

// call(name) on a hidden name of the probe's, drawn again while one stands there already
// (EEXIST); the name drawn last goes to name.
template <class Call>
HostCall on_free_probe_name(std::string& name, Call call) {
  HostCall answer;
  for (int draw = 0; draw < 100; ++draw) {
    name = host_hidden_name("brondex");
    answer = host_uninterrupted([&] { return call(name); });
    if (answer.failure != EEXIST) break;
  }
  return answer;
}

HostCall link_by_name(int folder, const std::string& from, const std::string& to) {
  return host_uninterrupted(
      [&] { return file_host().link(folder, from, folder, to, HostLinkFrom::Name); });
}

// An unnamed file is reached through its descriptor's name under /proc; without /proc, by
// the descriptor itself, which the kernel grants to privileged processes only.
HostCall link_unnamed(int handle, int folder, const std::string& name) {
  std::string own = "/proc/self/fd/" + std::to_string(handle);
  HostCall linked = host_uninterrupted([&] {
    return file_host().link(kWorkingFolder, own, folder, name, HostLinkFrom::FollowedName);
  });
  if (linked.failure != ENOENT) return linked;
  return host_uninterrupted(
      [&] { return file_host().link(handle, "", folder, name, HostLinkFrom::Handle); });
}

// The careful rename, then the second name, on the probe's own file (named `name`).
HostResult probe_naming(int folder, std::string& name, FreeNaming& naming) {
  std::string renamed_to;
  HostCall renamed = on_free_probe_name(renamed_to, [&](const std::string& to) {
    return file_host().rename(folder, name, to, false);
  });
  if (renamed.ok()) {
    name = renamed_to;
    naming = FreeNaming::Rename;
    return {};
  }
  if (!among(renamed.failure, kNoCarefulRename)) return failure(renamed);
  std::string second;
  HostCall linked = on_free_probe_name(
      second, [&](const std::string& to) { return link_by_name(folder, name, to); });
  if (linked.ok()) {
    remove_name(folder, second);
    naming = FreeNaming::Link;
    return {};
  }
  if (!among(linked.failure, kNoLinks)) return failure(linked);
  naming = FreeNaming::OverPlaceholder;
  return {};
}

// Whether name still leads to the placeholder: value 1 when it does, 0 when it does not
// (nothing stands there, or another file does), or the look-up's failure.
HostCall placeholder_stands(int folder, const std::string& name, const Placeholder& placeholder) {
  HostFileInfo named;
  HostCall looked =
      host_uninterrupted([&] { return file_host().look(folder, name, false, named); });
  if (looked.failure == ENOENT) return {0, 0};
  if (!looked.ok()) return looked;
  return {named.device == placeholder.device && named.inode == placeholder.inode ? 1 : 0, 0};
}

}  // namespace

HostResult host_learn_naming(int folder, PlacingWay& way) {
  if (way.naming != FreeNaming::Unknown) return {};
  // No end that can be handled comes while the probe's files stand: they are never left.
  EndingSignalsHeld held;
  FaultsFromOutsideHeld faults_held;
  const HostOpening how{HostAccess::Write, HostCreate::Only, false, false};
  std::string name;
  HostCall made = on_free_probe_name(
      name, [&](const std::string& drawn) { return file_host().open(folder, drawn, how); });
  if (!made.ok()) return failure(made);
  file_host().close(static_cast<int>(made.value));
  FreeNaming naming = FreeNaming::Unknown;
  HostResult probed = probe_naming(folder, name, naming);
  remove_name(folder, name);
  if (probed.ok()) way.naming = naming;
  return probed;
}

HostResult host_learn_unnamed(int folder, PlacingWay& way) {
  if (way.unnamed != Answer::Unknown) return {};
  EndingSignalsHeld held;
  FaultsFromOutsideHeld faults_held;
  HostCall made = host_uninterrupted([&] { return file_host().open_unnamed(folder); });
  if (!made.ok()) {
    if (!among(made.failure, kNoUnnamedFiles)) return failure(made);
    way.unnamed = Answer::No;
    return {};
  }
  const int handle = static_cast<int>(made.value);
  std::string name;
  HostCall linked = on_free_probe_name(
      name, [&](const std::string& drawn) { return link_unnamed(handle, folder, drawn); });
  if (linked.ok()) remove_name(folder, name);
  file_host().close(handle);
  if (!linked.ok() && !among(linked.failure, kNoUnnamedFiles)) return failure(linked);
  way.unnamed = linked.ok() ? Answer::Yes : Answer::No;
  return {};
}

HostResult host_make_placeholder(int folder, const std::string& name, Placeholder& placeholder) {
  EndingSignalsHeld held;  // made and noted as one step
  FaultsFromOutsideHeld faults_held;
  const HostOpening how{HostAccess::Write, HostCreate::Only, false, false};
  HostCall made = host_uninterrupted([&] { return file_host().open(folder, name, how); });
  if (!made.ok()) return failure(made);
  const int handle = static_cast<int>(made.value);
  HostFileInfo info;
  HostCall looked = host_uninterrupted([&] { return file_host().look_handle(handle, info); });
  if (!looked.ok()) {
    remove_name(folder, name);
    file_host().close(handle);
    return {0, host_error_number(looked.failure, FileStep::Read)};
  }
  placeholder = {handle, info.device, info.inode, -1};
  placeholder.leftover = note_leftover(folder, name, info.device, info.inode);
  if (placeholder.leftover < 0) {
    host_drop_placeholder(folder, name, placeholder);
    return {0, Error::TooManyFiles};
  }
  return {};
}

void host_drop_placeholder(int folder, const std::string& name, Placeholder& placeholder) {
  if (placeholder.handle < 0) return;
  if (placeholder_stands(folder, name, placeholder).value == 1) remove_name(folder, name);
  forget_leftover(placeholder.leftover);
  file_host().close(placeholder.handle);
  placeholder = {};
}

HostResult host_give_free_name(int folder, const std::string& hidden, const std::string& name,
                               FreeNaming naming, Placeholder& placeholder) {
  HostCall placed;
  switch (naming) {
    case FreeNaming::Unknown:
    case FreeNaming::Rename:
      placed = host_uninterrupted([&] { return file_host().rename(folder, hidden, name, false); });
      break;
    case FreeNaming::Link:
      // A hidden name that stays would be a second name of the file: the job's failure.
      placed = link_by_name(folder, hidden, name);
      if (placed.ok()) placed = remove_name(folder, hidden);
      break;
    case FreeNaming::OverPlaceholder:
      // Whatever stands under the name in place of the placeholder is another's: kept.
      if (placeholder.handle < 0) return {0, Error::FileAlreadyExists};
      placed = placeholder_stands(folder, name, placeholder);
      if (!placed.ok()) break;
      if (placed.value != 1) return {0, Error::FileAlreadyExists};
      placed = host_uninterrupted([&] { return file_host().rename(folder, hidden, name, true); });
      if (placed.ok()) {
        forget_leftover(placeholder.leftover);
        file_host().close(placeholder.handle);
        placeholder = {};
      }
      break;
  }
  return placed.ok() ? HostResult{} : failure(placed);
}

HostResult host_make_for_free_name(int folder, const std::string& name, HostAccess access,
                                   FreeNaming naming, std::string& temporary, int& leftover,
                                   Placeholder& placeholder) {
  if (naming == FreeNaming::OverPlaceholder) {
    HostResult held = host_make_placeholder(folder, name, placeholder);
    if (!held.ok()) return held;
  }
  HostResult made = host_make_hidden(folder, name, access, temporary, leftover);
  if (!made.ok()) host_drop_placeholder(folder, name, placeholder);
  return made;
}

HostResult host_make_unnamed(int folder, const HostFileInfo& folder_info, const PlacingWay& way,
                             const std::string& name, std::string& temporary, int& leftover,
                             Placeholder& placeholder) {
  temporary.clear();
  leftover = -1;
  if (way.unnamed == Answer::Yes) {
    HostCall made = host_uninterrupted([&] { return file_host().open_unnamed(folder); });
    return made.ok() ? HostResult{made.value, Error::None} : failure(made);
  }
  // The hidden name must go again: a folder that keeps every name it is given cannot have one.
  if (folder_info.attributes_known && (folder_info.append_only || folder_info.immutable)) {
    return {0, Error::PathFileAccessError};
  }
  return host_make_for_free_name(folder, name, HostAccess::ReadWrite, way.naming, temporary,
                                 leftover, placeholder);
}

HostResult host_name_unnamed(int handle, int folder, const PlacingWay& way, std::string& temporary,
                             const std::string& name, Placeholder& placeholder) {
  if (temporary.empty()) {
    HostCall linked = link_unnamed(handle, folder, name);
    return linked.ok() ? HostResult{} : failure(linked);
  }
  HostResult named = host_give_free_name(folder, temporary, name, way.naming, placeholder);
  if (named.ok()) temporary.clear();
  return named;
}

}  // namespace brondex
