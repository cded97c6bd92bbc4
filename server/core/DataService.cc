/*
 * Binds the telemetry library. Create loads it and takes its init, uninit and error-record
 * exports. Init logs in, Uninit and Stop end the session, and SendErrMsg passes each record
 * straight to the export. Stop sets stopped_, which turns every later Init into a no-op that
 * returns true.
 */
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
  const LibraryLoad load =
      entries_.Load(GetModuleDirA() + "TolvaneData.dll", "InitSarvonData", "UninitSarvonData",
                    [this](const platform::Module& library) {
                      sendErrMsg_ = library.FindFunction<SendErrMsgFunc>("SendErrMsg");
                      return sendErrMsg_ != nullptr;
                    });
  // Only kNotLoaded prints the last error. A missing export fails quietly, and the library stays
  // loaded.
  if (load == LibraryLoad::kNotLoaded)
    printf("can not load TolkvaneData.dll :%u \n", platform::GetLastError());
  return load == LibraryLoad::kLoaded;
}

bool DataService::Init() {
  if (stopped_)
    return true;
  const bool loggedIn = entries_.init();
  // A Stop that came during the login may have run before it: the session it made ends here.
  if (stopped_) {
    entries_.uninit();
    return true;
  }
  return loggedIn;
}

void DataService::Uninit() {
  entries_.uninit();
}

void DataService::Stop() {
  stopped_ = true;
  entries_.uninit();
}

bool DataService::SendErrMsg(const void* record, int32_t kind) {
  return sendErrMsg_(record, kind);
}

}  // namespace Sarvon
