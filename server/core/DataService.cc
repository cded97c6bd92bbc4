#include "server/core/DataService.h"

#include <cstdio>

#include "common/Utility.h"
#include "platform/LastError.h"

namespace Sarvon {

std::unique_ptr<DataService> DataService::Create() {
  std::unique_ptr<DataService> service(new DataService());
  if (!service->Load())
    return nullptr;
  return service;
}

bool DataService::Load() {
  library_ = platform::Module::Load(GetModuleDirA() + "TolvaneData.dll");
  if (!library_.IsLoaded()) {
    printf("can not load TolkvaneData.dll :%u \n", platform::GetLastError());
    return false;
  }
  init_ = library_.FindFunction<InitSarvonDataFunc>("InitSarvonData");
  uninit_ = library_.FindFunction<UninitSarvonDataFunc>("UninitSarvonData");
  sendErrMsg_ = library_.FindFunction<SendErrMsgFunc>("SendErrMsg");
  library_.KeepLoaded();
  return init_ && uninit_ && sendErrMsg_;
}

bool DataService::Init() {
  return init_();
}

void DataService::Uninit() {
  uninit_();
}

bool DataService::SendErrMsg(const void* record, int32_t kind) {
  return sendErrMsg_(record, kind);
}

}  // namespace Sarvon
