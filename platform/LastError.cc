/*
 * Keeps one last error number per thread and turns errno values into the Windows numbers the rest
 * of the platform layer reports.
 */
#include "platform/LastError.h"

#include <cerrno>

namespace platform {
namespace {

// thread_local gives each thread its own copy, starting at 0, so one thread's failure never shows
// in another's GetLastError.
thread_local uint32_t last_error = kErrorSuccess;

constexpr uint32_t kErrorGenFailure = 31;

}  // namespace

uint32_t GetLastError() {
  return last_error;
}

void SetLastError(uint32_t error) {
  last_error = error;
}

// Several errno values share one Windows number, e.g. EISDIR and EROFS both give 5; any value not
// listed gives 31.
uint32_t ErrorFromErrno(int errnum) {
  switch (errnum) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EEXIST:
      return kErrorAlreadyExists;
    case EINVAL:
      return kErrorInvalidParameter;
    case EBUSY:
      return kErrorSharingViolation;
    case ENOSYS:
    case EOPNOTSUPP:
      return kErrorNotSupported;
    case ERANGE:
    case ENAMETOOLONG:
      return kErrorInsufficientBuffer;
    case ETIMEDOUT:
      return kErrorTimeout;
    case ENOEXEC:
      return kErrorBadExeFormat;
    default:
      return kErrorGenFailure;
  }
}

}  // namespace platform
