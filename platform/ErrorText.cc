/*
 * Maps a few Windows error numbers to their fixed English message texts, each ending in CR LF; any
 * other number gives an empty string.
 */
#include "platform/ErrorText.h"

namespace platform {

std::string SystemErrorText(uint32_t error) {
  switch (error) {
    case 0:
      return "The operation completed successfully.\r\n";
    case 2:
      return "The system cannot find the file specified.\r\n";
    case 3:
      return "The system cannot find the path specified.\r\n";
    case 5:
      return "Access is denied.\r\n";
    case 8:
      return "Not enough memory resources are available to process this command.\r\n";
    case 13:
      return "The data is invalid.\r\n";
    case 87:
      return "The parameter is incorrect.\r\n";
    case 193:
      // The "%1" insert is returned as it stands; nothing here fills it in.
      return "%1 is not a valid Win32 application.\r\n";
    case 740:
      return "The requested operation requires elevation.\r\n";
    case 1060:
      return "The specified service does not exist as an installed service.\r\n";
    case 1062:
      return "The service has not been started.\r\n";
    case 1155:
      return "No application is associated with the specified file for this operation.\r\n";
    case 1223:
      return "The operation was canceled by the user.\r\n";
    default:
      return std::string();
  }
}

}  // namespace platform
