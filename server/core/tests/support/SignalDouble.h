// The test side of the signalling library double (support/signal-double): the callback table
// and user pointer that ControlStream registered with the double in the program's folder.
#pragma once

#include "common/SignalApi.h"
#include "common/Utility.h"
#include "platform/Module.h"

namespace Sarvon {

struct SignalDoubleTable {
  const SignalCallbacks* table = nullptr;
  void* user = nullptr;
};

// False when the double is not loaded beside the program.
inline bool TakeSignalDoubleTable(SignalDoubleTable* out) {
  using TableFn = const SignalCallbacks* (*)(void** user);
  platform::Module module = platform::Module::Load(GetModuleDirA() + "TolvaneSignalClient.dll");
  TableFn take = module.FindFunction<TableFn>("SignalClientDoubleTable");
  module.KeepLoaded();
  if (!take)
    return false;
  out->table = take(&out->user);
  return out->table != nullptr;
}

}  // namespace Sarvon
