// A loaded shared object (LoadLibraryEx/GetProcAddress/FreeLibrary on Windows). Failures set the
// calling thread's last error to the Windows numbers the product logs: 126 library missing (or
// one of its own dependencies), 127 export missing (also an unresolved import at load),
// 193 not a loadable image.
#pragma once

#include <string>

namespace platform {

class Module {
 public:
  Module() = default;
  ~Module();
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Loads the shared object at a path (absolute, or relative to the current folder). A bare
  // file name is looked for in the program's folder, the first place Windows looks; the
  // library search path is never used. On failure the result is not loaded and the last error
  // is set.
  static Module Load(const std::string& path);

  bool IsLoaded() const { return handle_ != nullptr; }

  // The address of an export, or null with last error 127 (or 6 when nothing is loaded).
  void* Find(const char* name) const;

  // Resolves an export as a typed function pointer.
  template <typename Function>
  Function FindFunction(const char* name) const {
    return reinterpret_cast<Function>(Find(name));
  }

  // Unloads now.
  void Close();

  // Keeps the library loaded until the process ends (the product never unloads its libraries).
  void KeepLoaded() { handle_ = nullptr; }

 private:
  explicit Module(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace platform
