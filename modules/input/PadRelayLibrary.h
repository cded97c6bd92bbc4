// The pad library "PadRelay.dll" as the input library uses it: loaded with the input object and
// unloaded with it. Its functions are called under the caller's pad lock only.
#pragma once

#include <cstdint>
#include <string>

#include "common/PadRelayApi.h"
#include "platform/Module.h"

namespace zq {

class PadRelayLibrary {
 public:
  PadRelayLibrary() = default;
  PadRelayLibrary(const PadRelayLibrary&) = delete;
  PadRelayLibrary& operator=(const PadRelayLibrary&) = delete;

  // Loads the library at `path` and resolves its six functions; false when the library or any of
  // them is missing (nothing stays loaded then).
  bool Load(const std::string& path);
  void Unload();
  bool IsLoaded() const { return library_.IsLoaded(); }

  KryCreateXboxDeviceFn create = nullptr;
  KryDestoryXboxDeviceFn destroy = nullptr;
  KrySetXboxKeyFn setKey = nullptr;
  KryCheckDeviceStatusFn checkStatus = nullptr;
  KryGetLedNumberFn getLed = nullptr;
  KryGetVibrationFn getVibration = nullptr;

 private:
  platform::Module library_;
};

}  // namespace zq
