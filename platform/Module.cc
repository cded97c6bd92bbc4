#include "platform/Module.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/LastError.h"
#include "platform/ProgramFolder.h"

namespace platform {
namespace {

#if defined(__x86_64__)
constexpr uint16_t kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = EM_AARCH64;
#else
#error "set the ELF machine of this host"
#endif

// Checks the file before dlopen so that the error number does not depend on the loader's
// message texts: a missing file is 126, anything but a shared object for this machine is 193.
uint32_t CheckImage(const std::string& path) {
  // Opened without waiting: a FIFO in a library's place must not stall the loader.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? kErrorModNotFound : ErrorFromErrno(errno);
  struct stat info {};
  Elf64_Ehdr header{};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const ssize_t got = regular ? pread(fd, &header, sizeof(header), 0) : -1;
  close(fd);
  if (!regular)
    return kErrorAccessDenied;  // a folder, as Windows answers for one
  if (got != static_cast<ssize_t>(sizeof(header)) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != kHostMachine ||
      header.e_type != ET_DYN) {
    return kErrorBadExeFormat;
  }
  return kErrorSuccess;
}

// What dlopen refused after the header check passed.
uint32_t ErrorOfLoader(const char* message) {
  const std::string text = message ? message : "";
  if (text.find("undefined symbol") != std::string::npos)
    return kErrorProcNotFound;
  if (text.find("cannot dynamically load") != std::string::npos ||
      text.find("invalid ELF header") != std::string::npos ||
      text.find("file too short") != std::string::npos ||
      text.find("wrong ELF class") != std::string::npos) {
    return kErrorBadExeFormat;
  }
  return kErrorModNotFound;  // a dependency is missing, or anything else
}

}  // namespace

Module::~Module() {
  Close();
}

Module::Module(Module&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Module Module::Load(const std::string& path) {
  std::string full = path;
  if (full.empty()) {
    SetLastError(kErrorModNotFound);
    return Module();
  }
  // A name with a '/' is never searched for by dlopen; keep it that way when the program's
  // folder is unknown.
  if (full.find('/') == std::string::npos)
    full = ProgramFolder() + full;
  if (full.find('/') == std::string::npos)
    full = "./" + full;
  const uint32_t checked = CheckImage(full);
  if (checked != kErrorSuccess) {
    SetLastError(checked);
    return Module();
  }
  dlerror();
  void* handle = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ErrorOfLoader(dlerror()));
    return Module();
  }
  return Module(handle);
}

void* Module::Find(const char* name) const {
  if (!handle_) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address)
    SetLastError(kErrorProcNotFound);
  return address;
}

void Module::Close() {
  if (handle_)
    dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace platform
