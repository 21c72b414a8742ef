/*
 * Turns errno values into the program's result codes and gives each code an English text for the
 * user. FromErrno and ErrorText share only the constants of error_codes.h, so a code added there
 * needs a case in each to map and to read well.
 */
#include "platform/error_codes.h"

#include <cerrno>

namespace korvalin {

// Several errno values fold into one code: EMFILE and ENFILE into kErrTooManyFiles, and EACCES,
// EPERM, EROFS and EISDIR into kErrAccessDenied. The mapping therefore cannot be reversed, and any
// errno not listed becomes kErrGenFailure.
int FromErrno(int err) {
  switch (err) {
    case 0: return kOk;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS: return kErrAccessDenied;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNotEnoughMemory;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return kErrNotReady;
    // EIO becomes kErrCrc, whose text tells the user the medium may be damaged.
    case EIO: return kErrCrc;
    case EBUSY: return kErrBusy;
    case EEXIST: return kErrAlreadyExists;
    case EINVAL: return kErrInvalidParameter;
    case ENOSPC:
    case EDQUOT: return kErrDiskFull;
    case EFBIG: return kErrFileTooLarge;
    case ENAMETOOLONG: return kErrFilenameTooLong;
    case ENOTEMPTY: return kErrDirNotEmpty;
    case EISDIR: return kErrAccessDenied;
    case ELOOP: return kErrCantResolveLink;
    case EOPNOTSUPP: return kErrNotSupported;
#if defined(ENOTTY) && ENOTTY != EOPNOTSUPP
    case ENOTTY: return kErrNotSupported;
#endif
    default: return kErrGenFailure;
  }
}

// Codes with no case, such as kErrSharingViolation, kErrBufferTooSmall or kErrIoDevice, fall to
// the default, so 32 reads "error 32".
std::string ErrorText(int code) {
  switch (code) {
    case kOk: return "success";
    case kErrFileNotFound: return "no such file or device";
    case kErrPathNotFound: return "a folder in the path does not exist";
    case kErrTooManyFiles: return "too many open files";
    case kErrAccessDenied: return "permission denied";
    case kErrInvalidHandle: return "the file is not open";
    case kErrNotEnoughMemory: return "not enough memory";
    case kErrNotReady: return "the device is not ready";
    case kErrCrc: return "input/output error (the medium may be damaged)";
    case kErrClusterTooLarge: return "cluster too large to copy";
    case kErrReadFault: return "a read returned fewer bytes than asked";
    case kErrGenFailure: return "the system reported a failure";
    case kErrNotSupported: return "not supported";
    // The two codes 80 and 183 share one text.
    case kErrFileExists:
    case kErrAlreadyExists: return "already exists";
    case kErrInvalidParameter: return "invalid argument or range beyond the device";
    case kErrDiskFull: return "no space left on the destination";
    case kErrBusy: return "the device or resource is busy";
    case kErrFileTooLarge: return "the file is too large for the destination";
    case kErrInvalidName: return "invalid name";
    case kErrFilenameTooLong: return "name too long";
    case kErrDirNotEmpty: return "folder not empty";
    case kErrNotADirectory: return "not a folder";
    case kErrCantResolveLink: return "refused to follow a symbolic link";
    case kErrFileCorrupt: return "the file system's records are damaged";
    case kErrEncrypted: return "the file is encrypted and cannot be recovered";
    case kCancelled: return "cancelled";
    default: return "error " + std::to_string(code);
  }
}

}  // namespace korvalin
