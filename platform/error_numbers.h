// The system's error numbers, one name each. They sit at the bottom of the layers, with no
// dependencies, so that the host's failure table (platform/host_files.cpp) and every layer
// above it raise and compare the same names; a number's message is that of id 0x1000 + it.
#pragma once

#include <cstdint>

namespace brondex {

// None (0) is no error: what a check that refuses nothing gives.
enum class Error : uint8_t {
  None = 0,
  IllegalFunctionCall = 5,
  Overflow = 6,
  OutOfMemory = 7,
  TypeMismatch = 13,
  DeviceTimeout = 24,
  DeviceFault = 25,
  OutOfPaper = 27,
  BadFileNameOrNumber = 52,
  FileNotFound = 53,
  BadFileMode = 54,
  FileAlreadyOpen = 55,
  DeviceIoError = 57,
  FileAlreadyExists = 58,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadRecordNumber = 63,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  PathFileAccessError = 75,
  PathNotFound = 76,
  FeatureRemoved = 80,
};

// The number as the report and the line-input hook carry it.
constexpr uint8_t error_number(Error error) {
  return static_cast<uint8_t>(error);
}

}  // namespace brondex
