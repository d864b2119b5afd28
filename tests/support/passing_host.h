// A file host that passes every call on to the Linux file system: the base of a test's
// host that answers a few calls itself and leaves the rest to the real files.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_host.h"

namespace brondex::test {

struct PassingHost : FileHost {
  // Static, so a derived host can reach the real file system directly from inside an override
  // without meeting its own answers again. The reference owns nothing.
  static FileHost& linux() { return linux_file_host(); }

  HostCall open(int folder, const std::string& name, const HostOpening& how) override {
    return linux().open(folder, name, how);
  }
  HostCall open_folder(const std::string& path, bool listable) override {
    return linux().open_folder(path, listable);
  }
  HostCall look(int folder, const std::string& name, bool follow, HostFileInfo& info) override {
    return linux().look(folder, name, follow, info);
  }
  HostCall look_handle(int handle, HostFileInfo& info) override {
    return linux().look_handle(handle, info);
  }
  HostCall may_write(int folder, const std::string& name, bool make_files) override {
    return linux().may_write(folder, name, make_files);
  }
  HostCall may_read(int folder, const std::string& name) override {
    return linux().may_read(folder, name);
  }
  HostCall read(int handle, int64_t offset, uint8_t* dest, int64_t length) override {
    return linux().read(handle, offset, dest, length);
  }
  HostCall write(int handle, int64_t offset, const uint8_t* source, int64_t length) override {
    return linux().write(handle, offset, source, length);
  }
  HostCall copy_range(int from, int64_t from_offset, int to, int64_t to_offset,
                      int64_t length) override {
    return linux().copy_range(from, from_offset, to, to_offset, length);
  }
  HostCall next_extent(int handle, int64_t offset, bool data) override {
    return linux().next_extent(handle, offset, data);
  }
  HostCall punch_hole(int handle, int64_t offset, int64_t length) override {
    return linux().punch_hole(handle, offset, length);
  }
  HostCall file_system(int handle, HostFileSystem& info) override {
    return linux().file_system(handle, info);
  }
  HostCall truncate(int handle, int64_t length) override {
    return linux().truncate(handle, length);
  }
  HostCall close(int handle) override { return linux().close(handle); }
  HostCall rename(int folder, const std::string& from, const std::string& to,
                  bool replace) override {
    return linux().rename(folder, from, to, replace);
  }
  HostCall remove(int folder, const std::string& name) override {
    return linux().remove(folder, name);
  }
  HostCall lock(int handle) override { return linux().lock(handle); }
  HostCall wait_in_transfers(int handle) override { return linux().wait_in_transfers(handle); }
  HostCall lease(int handle, int signal_number) override {
    return linux().lease(handle, signal_number);
  }
  HostCall end_lease(int handle) override { return linux().end_lease(handle); }
  HostCall append_writes(int handle) override { return linux().append_writes(handle); }
  HostCall place(int handle) override { return linux().place(handle); }
  bool changes_unseen(int handle) override { return linux().changes_unseen(handle); }
  HostCall open_unnamed(int folder) override { return linux().open_unnamed(folder); }
  HostCall link(int from_folder, const std::string& from_name, int to_folder,
                const std::string& to_name, HostLinkFrom from) override {
    return linux().link(from_folder, from_name, to_folder, to_name, from);
  }
  uint32_t user() override { return linux().user(); }
  HostCall start_write_back(int handle) override { return linux().start_write_back(handle); }
  HostCall sync_data(int handle) override { return linux().sync_data(handle); }
  HostCall sync_whole(int handle) override { return linux().sync_whole(handle); }
  HostCall sync_file_system(int handle) override { return linux().sync_file_system(handle); }
  HostCall kernel_release(std::string& release) override { return linux().kernel_release(release); }
  HostCall current_directory(std::string& path) override { return linux().current_directory(path); }
  HostCall list_folder(const std::string& path, std::string& names) override {
    return linux().list_folder(path, names);
  }
};

}  // namespace brondex::test
