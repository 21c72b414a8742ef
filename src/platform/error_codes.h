// The program's result codes. Engines keep the Windows codes of the same meaning so that one
// code means one thing on every platform; the platform layer turns errno into these in one
// place (FromErrno).
#pragma once

#include <string>

namespace korvalin {

inline constexpr int kOk = 0;
inline constexpr int kErrFileNotFound = 2;
inline constexpr int kErrPathNotFound = 3;
inline constexpr int kErrTooManyFiles = 4;
inline constexpr int kErrAccessDenied = 5;
inline constexpr int kErrInvalidHandle = 6;
inline constexpr int kErrNotEnoughMemory = 8;
inline constexpr int kErrNotReady = 21;
inline constexpr int kErrCrc = 23;
inline constexpr int kErrReadFault = 30;
inline constexpr int kErrGenFailure = 31;
inline constexpr int kErrSharingViolation = 32;
inline constexpr int kErrHandleEof = 38;
inline constexpr int kErrNotSupported = 50;
inline constexpr int kErrFileExists = 80;
inline constexpr int kErrInvalidParameter = 87;
inline constexpr int kErrDiskFull = 112;
inline constexpr int kErrBufferTooSmall = 122;
inline constexpr int kErrInvalidName = 123;
inline constexpr int kErrDirNotEmpty = 145;
inline constexpr int kErrBusy = 170;
inline constexpr int kErrAlreadyExists = 183;
inline constexpr int kErrFileTooLarge = 223;
inline constexpr int kErrFilenameTooLong = 206;
inline constexpr int kErrNotADirectory = 267;
inline constexpr int kErrCantResolveLink = 1921;
inline constexpr int kErrClusterTooLarge = 29;  // a FAT cluster too large to copy out
inline constexpr int kErrIoDevice = 1117;
inline constexpr int kErrFileCorrupt = 1392;
inline constexpr int kErrEncrypted = 6002;
// A progress callback asked the operation to stop.
inline constexpr int kCancelled = -9527;

// The code of the same meaning as an errno value.
int FromErrno(int err);
// An English text for a code (our own wording), for messages shown to the user.
std::string ErrorText(int code);

}  // namespace korvalin
