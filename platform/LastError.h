// The calling thread's last error number (GetLastError/SetLastError on Windows) and the Windows
// error numbers this system writes into its log lines, so they read as they do on Windows.
#pragma once

#include <cstdint>

namespace platform {

// Windows error numbers used by the platform layer and the code above it.
enum : uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,              // ERROR_FILE_NOT_FOUND
  kErrorPathNotFound = 3,              // ERROR_PATH_NOT_FOUND
  kErrorAccessDenied = 5,              // ERROR_ACCESS_DENIED
  kErrorInvalidHandle = 6,             // ERROR_INVALID_HANDLE
  kErrorNotEnoughMemory = 8,           // ERROR_NOT_ENOUGH_MEMORY
  kErrorInvalidData = 13,              // ERROR_INVALID_DATA
  kErrorNotReady = 21,                 // ERROR_NOT_READY
  kErrorSharingViolation = 32,         // ERROR_SHARING_VIOLATION
  kErrorNotSupported = 50,             // ERROR_NOT_SUPPORTED
  kErrorFileExists = 80,               // ERROR_FILE_EXISTS
  kErrorInvalidParameter = 87,         // ERROR_INVALID_PARAMETER
  kErrorInsufficientBuffer = 122,      // ERROR_INSUFFICIENT_BUFFER
  kErrorModNotFound = 126,             // ERROR_MOD_NOT_FOUND: library missing
  kErrorProcNotFound = 127,            // ERROR_PROC_NOT_FOUND: export missing
  kErrorAlreadyExists = 183,           // ERROR_ALREADY_EXISTS
  kErrorBadExeFormat = 193,            // ERROR_BAD_EXE_FORMAT: not a loadable image
  kErrorWaitTimeout = 258,             // WAIT_TIMEOUT as a last error
  kErrorNoMoreItems = 259,             // ERROR_NO_MORE_ITEMS
  kErrorServiceAlreadyRunning = 1056,  // ERROR_SERVICE_ALREADY_RUNNING
  kErrorServiceDoesNotExist = 1060,    // ERROR_SERVICE_DOES_NOT_EXIST
  kErrorServiceNotActive = 1062,       // ERROR_SERVICE_NOT_ACTIVE
  kErrorInvalidThreadId = 1444,        // ERROR_INVALID_THREAD_ID
  kErrorTimeout = 1460,                // ERROR_TIMEOUT
};

// The last error number set on the calling thread (0 when none was set).
uint32_t GetLastError();

// Sets the calling thread's last error number.
void SetLastError(uint32_t error);

// Maps a Linux errno value to the nearest Windows error number (unknown values give 31,
// ERROR_GEN_FAILURE), for facilities that report a system call's failure.
uint32_t ErrorFromErrno(int errnum);

}  // namespace platform
