// Opening a channel: the checks in their order, the named devices, and a disk file or a
// host character device with the access its mode asks for, found by its full name or as
// a file of a held folder.
#include <algorithm>
#include <new>

#include "platform/host_files.h"
#include "services/channels/table.h"
#include "services/console/console.h"

namespace brondex {
namespace {

bool valid_mode(OpenMode mode) {
  return mode == OpenMode::Input || mode == OpenMode::Output || mode == OpenMode::Binary;
}

// The channel record and its text buffer; 7 when memory is short (the handle is closed).
std::unique_ptr<FileChannel> new_channel(int handle, int buffer_size) {
  std::unique_ptr<FileChannel> channel(new (std::nothrow) FileChannel);
  try {
    if (channel) channel->buffer.resize(static_cast<std::size_t>(buffer_size));
  } catch (const std::bad_alloc&) {
    channel.reset();
  }
  if (!channel) {
    if (handle >= 0) host_close(handle);
    raise_error(Error::OutOfMemory);
  }
  channel->handle = handle;
  return channel;
}

// Keys come from the console: the terminal's keyboard, or a script's standard input, which
// ends. With no console at all a keyboard read would wait for ever.
bool keyboard_present() {
  return console().host != nullptr;
}

void open_named_device(int number, NamedDevice device, OpenMode mode) {
  if (Error refusal = device_refusal(device, mode); refusal != Error::None) raise_error(refusal);
  std::unique_ptr<FileChannel> channel = new_channel(-1, 1);
  channel->number = number;
  channel->mode = mode;
  // Only these two open: the others are refused on every host.
  channel->kind = device == NamedDevice::Keyboard ? ChannelKind::Keyboard : ChannelKind::Screen;
  install_channel(std::move(channel));
}

// Output takes the file alone; Input and Binary openings of one file may share it.
bool conflicts(const FileChannel& open, const std::string& full, const HostName& host,
               OpenMode mode) {
  if (is_named_device(open)) return false;
  bool same =
      open.full_name == full || (host.identity.has_value() && open.identity == host.identity);
  return same && (mode == OpenMode::Output || open.mode == OpenMode::Output);
}

bool second_opening(const std::string& full, const HostName& host, OpenMode mode) {
  const ChannelState& state = channel_state();
  for (int number = 0; number <= state.highest_opened; ++number) {
    const std::unique_ptr<FileChannel>& open = state.table[static_cast<std::size_t>(number)];
    if (open != nullptr && conflicts(*open, full, host, mode)) return true;
  }
  return false;
}

void refuse_second_opening(const std::string& full, const HostName& host, OpenMode mode) {
  if (second_opening(full, host, mode)) raise_error(Error::FileAlreadyOpen);
}

// Binary asks for reading and writing, then for writing only, then for reading only;
// the first access granted is kept, and when all are refused the first refusal counts.
HostResult open_host_file(const std::string& path, OpenMode mode, bool& read_only) {
  read_only = false;
  if (mode == OpenMode::Input) return host_open(path, HostAccess::Read, false, FileStep::OpenInput);
  if (mode == OpenMode::Output) {
    return host_open(path, HostAccess::Write, true, FileStep::OpenOutput);
  }
  HostResult first = host_open(path, HostAccess::ReadWrite, true, FileStep::OpenBinary);
  if (!host_open_refused(first)) return first;
  HostResult retry = host_open(path, HostAccess::Write, true, FileStep::OpenBinary);
  if (!host_open_refused(retry)) return retry.ok() ? retry : first;
  retry = host_open(path, HostAccess::Read, false, FileStep::OpenBinary);
  read_only = retry.ok();
  return retry.ok() ? retry : first;
}

void open_disk_file(const NameParts& parts, int number, OpenMode mode) {
  std::string full = full_name_of(parts);
  HostName host;
  if (Error refusal = locate_name(parts, host); refusal != Error::None) raise_error(refusal);
  refuse_second_opening(full, host, mode);
  bool read_only = false;
  HostResult opened = open_host_file(host.path, mode, read_only);
  if (!opened.ok()) raise_error(opened.error);
  int handle = static_cast<int>(opened.value);
  HostFileInfo info;
  HostResult asked = host_file_info(handle, info);
  if (!asked.ok() || info.type == HostFileType::Directory) {
    host_close(handle);
    raise_error(asked.ok() ? Error::PathFileAccessError : asked.error);
  }
  if (info.type != HostFileType::Regular) host_wait_in_transfers(handle);
  install_opened_file(handle, info, number, mode, full, read_only, true);
}

// The opening of a held folder's file for its use. A file to be made that something has
// been put in place of since the look-up is opened where it stands, with the checks.
HostResult open_held_host_file(const HeldFolder& folder, const std::string& spelling, FoundAs found,
                               FileUse use, bool& made, Error& write_refusal) {
  made = false;
  write_refusal = Error::None;
  if (use == FileUse::Read) {
    return host_open_at(folder.handle, spelling, HostAccess::Read, HostCreate::Never, true,
                        FileStep::OpenInput);
  }
  HostAccess access = use == FileUse::Write ? HostAccess::Write : HostAccess::ReadWrite;
  HostResult opened{0, Error::FileAlreadyExists};
  if (found == FoundAs::Absent) {
    opened = host_open_at(folder.handle, spelling, access, HostCreate::Only, false,
                          FileStep::OpenOutputFile);
    made = opened.ok();
  }
  if (opened.error == Error::FileAlreadyExists) {
    // A file to update is never made under its name: one that has gone is not there.
    HostCreate create = use == FileUse::Update ? HostCreate::Never : HostCreate::IfMissing;
    opened = host_open_at(folder.handle, spelling, access, create, false, FileStep::OpenOutputFile);
  }
  if (use == FileUse::Update && host_open_refused(opened)) {
    HostResult reading = host_open_at(folder.handle, spelling, HostAccess::Read, HostCreate::Never,
                                      false, FileStep::OpenOutputFile);
    if (reading.ok()) write_refusal = opened.error;
    if (reading.ok()) return reading;
  }
  return opened;
}

// A new file of the job. Made under its name only where the look-up found none, and then
// exclusively; otherwise under a hidden name beside it (host_make_hidden), a file every end
// removes. One that is to take a free name learns the folder's way first; on the
// OverPlaceholder way an empty file of the job's holds the name from now on.
HostResult open_new_host_file(HeldFolder& folder, const std::string& leaf, FoundAs found,
                              FileUse use, PendingFile& pending) {
  if (use == FileUse::Create && found == FoundAs::Absent) {
    return host_open_at(folder.handle, leaf, HostAccess::Write, HostCreate::Only, false,
                        FileStep::OpenOutputFile);
  }
  const bool replace = found != FoundAs::Absent;
  FreeNaming naming = replace ? FreeNaming::Rename : placing_way(folder, false).naming;
  std::string temporary;
  int leftover = -1;
  Placeholder placeholder;
  HostResult opened = host_make_for_free_name(folder.handle, leaf, HostAccess::Write, naming,
                                              temporary, leftover, placeholder);
  if (opened.ok()) {
    pending = {folder.handle, std::move(temporary), leaf, replace, leftover, naming, placeholder};
  }
  return opened;
}

// 0, or why the file open as handle must not be used: a directory is no file, and an
// output must be a regular file.
Error refusal_of_opened(const HostFileInfo& info, FileUse use) {
  if (info.type == HostFileType::Directory) return Error::PathFileAccessError;
  if (use != FileUse::Read && !info.regular_file) return Error::PathFileAccessError;
  return Error::None;
}

void refuse_opening(int number, OpenMode mode) {
  if (number == 0) raise_error(Error::BadFileNameOrNumber);
  if (find_channel(number) != nullptr) raise_error(Error::FileAlreadyOpen);
  if (!valid_mode(mode)) raise_error(Error::IllegalFunctionCall);
}

}  // namespace

void install_opened_file(int handle, const HostFileInfo& info, int number, OpenMode mode,
                         const std::string& full, bool read_only, bool has_identity) {
  // Linux hands a device's bytes over untranslated: no switch to raw transfer is needed.
  bool device = info.type != HostFileType::Regular;
  bool text = mode != OpenMode::Binary;
  // A Binary channel's transfers never pass through the buffer.
  int buffer_size = text ? (device ? 1 : kTextBufferSize) : 0;
  std::unique_ptr<FileChannel> channel = new_channel(handle, buffer_size);
  channel->number = number;
  channel->mode = mode;
  channel->kind = device ? ChannelKind::HostDevice : ChannelKind::DiskFile;
  channel->truncation_pending = !device && mode == OpenMode::Output;
  channel->read_only = read_only;
  channel->full_name = full;
  if (has_identity) channel->identity = identity_of(info);
  install_channel(std::move(channel));
}

void install_channel(std::unique_ptr<FileChannel> channel) {
  ChannelState& state = channel_state();
  state.highest_opened = std::max(state.highest_opened, channel->number);
  state.table[static_cast<std::size_t>(channel->number)] = std::move(channel);
}

Error device_refusal(NamedDevice device, OpenMode mode) {
  switch (device) {
    case NamedDevice::Keyboard:
      if (mode != OpenMode::Input) return Error::BadFileMode;
      return keyboard_present() ? Error::None : Error::DeviceUnavailable;
    case NamedDevice::Screen:
      return mode == OpenMode::Output ? Error::None : Error::BadFileMode;
    case NamedDevice::Printer:
      return mode == OpenMode::Output ? Error::DeviceUnavailable
                                      : Error::BadFileMode;  // no printer on this host
    case NamedDevice::Serial:
      return Error::DeviceUnavailable;  // no serial port on this host
    case NamedDevice::Pipe:
      return Error::FeatureRemoved;
    case NamedDevice::None:
      break;
  }
  return Error::BadFileNameOrNumber;
}

FileLook open_held_file(int folder, std::string_view file_name, FoundAs found, int number,
                        OpenMode mode, FileUse use, ErrorSite where) {
  ServiceCall call(where);
  if (number < 0 || number > kHighestChannel) raise_error(Error::BadFileNameOrNumber);
  HeldFolder& held = held_folder(folder);
  HeldFileName name = held_file_name(held, file_name);
  std::string& leaf = name.spelling;  // its last component
  refuse_opening(number, mode);
  if (name.names_directory) raise_error(Error::PathFileAccessError);
  leaf = found_spelling(held, leaf, found);
  const std::string& full = name.full;
  refuse_second_opening(full, HostName{}, mode);

  bool made = false;
  Error write_refusal = Error::None;
  PendingFile pending;  // the temporary name of a new file that has one
  HostResult opened;
  if (use == FileUse::Create || use == FileUse::Replace) {
    discard_pending_file(number);
    opened = open_new_host_file(held, leaf, found, use, pending);
    made = true;
  } else {
    opened = open_held_host_file(held, leaf, found, use, made, write_refusal);
  }
  if (!opened.ok()) raise_error(opened.error);
  int handle = static_cast<int>(opened.value);
  HostFileInfo info;  // a file just made is empty, regular, and no other name leads to it
  info.regular_file = true;
  if (!made) {
    HostResult asked = host_file_info(handle, info);
    Error refusal = asked.ok() ? refusal_of_opened(info, use) : asked.error;
    if (refusal == Error::None && second_opening(full, {full, identity_of(info)}, mode)) {
      refusal = Error::FileAlreadyOpen;
    }
    if (refusal != Error::None) {
      host_close(handle);
      raise_error(refusal);
    }
    if (info.type != HostFileType::Regular) host_wait_in_transfers(handle);
  }
  install_opened_file(handle, info, number, mode, full,
                      use == FileUse::Read || write_refusal != Error::None, !made);
  if (!pending.temporary.empty()) {
    channel_state().pending[static_cast<std::size_t>(number)] =
        std::make_unique<PendingFile>(std::move(pending));
  }
  FileLook look = look_of(info, found);
  look.write_refusal = write_refusal;
  return look;
}

void refuse_endless_input(int number, ErrorSite where) {
  ServiceCall call(where);
  const FileChannel* channel = find_channel(number);
  if (channel == nullptr || channel->kind != ChannelKind::HostDevice) return;
  HostFileInfo info;
  HostResult asked = host_file_info(channel->handle, info);
  // A FIFO ends when its writer does, and the null device holds nothing: both are read.
  if (asked.ok() && (info.fifo || info.holds_nothing)) return;
  close_channels({number});
  raise_error(asked.ok() ? Error::PathFileAccessError : asked.error);
}

void open_channel(std::string_view name, int number, OpenMode mode, ErrorSite where) {
  ServiceCall call(where);
  if (number < 0 || number > kHighestChannel) raise_error(Error::BadFileNameOrNumber);
  NamedDevice device = named_device_of(name);
  NameParts parts;
  if (device == NamedDevice::None) {
    if (Error refusal = normalise_name(name, parts); refusal != Error::None) raise_error(refusal);
  }
  refuse_opening(number, mode);
  if (device != NamedDevice::None) {
    open_named_device(number, device, mode);
  } else {
    open_disk_file(parts, number, mode);
  }
}

}  // namespace brondex
