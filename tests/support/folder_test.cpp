#include "tests/support/folder_test.h"

#include "services/services_state.h"

namespace brondex::test {

std::string dos_form(const std::string& host_path) {
  std::string dos = "C:";
  for (char c : host_path) {
    if (c == '/') {
      dos += '\\';
    } else {
      dos += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return dos;
}

void FolderTest::SetUp() {
  old_dir_ = current_directory();
  change_directory(dir_.path());
  real_dir_ = current_directory();
  reset_services_state();
  start_console(host_);
}

void FolderTest::TearDown() {
  // A failure leaves its channels open for the end sequence; one that fails again on
  // closing is closed all the same.
  error_of([] { close_all_channels(); });
  reset_services_state();
  change_directory(old_dir_);
}

}  // namespace brondex::test
