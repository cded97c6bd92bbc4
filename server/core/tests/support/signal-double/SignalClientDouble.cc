// A TolvaneSignalClient.dll that talks to no agent: it fills the function block with operations
// that succeed at once and keeps the callback table the server registers, so that a test or a
// fuzz target in the same folder can play the library's calls into the server's callbacks
// synchronously, on its own thread.
#include "common/Export.h"
#include "common/SignalApi.h"

namespace {

SignalCallbacks g_table{};
void* g_user = nullptr;
int g_control;  // its address is the handle

int Succeed() {
  return 0;
}
void SetCallbacks(const SignalCallbacks* table, void* user) {
  if (!table)
    return;
  g_table = *table;
  g_user = user;
}
int SendSdp(const char*, const char*, int) {
  return 0;
}
int SendCandidate(const char*, const char*, int, int) {
  return 0;
}
int SubmitSk(const char* sk) {
  return sk && *sk ? 0 : -1;
}
int SetIceState(int) {
  return 0;
}

}  // namespace

TOLVANE_EXPORT void* InitSarvonSignalClient(SignalApi* api) {
  if (!api || api->version != kSignalApiVersion)
    return nullptr;
  api->SendCreate = &Succeed;
  api->IsReady = &Succeed;
  api->SetCallbacks = &SetCallbacks;
  api->SendSdp = &SendSdp;
  api->SendCandidate = &SendCandidate;
  api->IsReady2 = &Succeed;
  api->SubmitSk = &SubmitSk;
  api->SetIceState = &SetIceState;
  api->IsReady3 = &Succeed;
  return &g_control;
}

TOLVANE_EXPORT void UninitSarvonSignalClient(void*) {}

// The table and user pointer the server registered (a zeroed table before SetCallbacks).
TOLVANE_EXPORT const SignalCallbacks* SignalClientDoubleTable(void** user) {
  if (user)
    *user = g_user;
  return &g_table;
}
