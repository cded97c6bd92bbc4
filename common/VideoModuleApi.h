// The outside video module's edge (TolvaneVideo.dll): its function block, callback table, video
// parameters and encode request. The server owns the block, the table, the parameters it hands
// in and the request with its 64,000,000-byte buffer; the module fills the block through
// InitSarvonVideo. Records follow the x64 layout (pointers 8 bytes, int32 4, little-endian).
#pragma once

#include <cstddef>
#include <cstdint>

// The request's buffer holds this many bytes; one access unit never exceeds it.
constexpr int32_t kVideoFrameCapacity = 64000000;

// EncodeRequest::frameKind: in, 3 asks for a key frame (any other value for none); out, 3 when
// the access unit is a key frame.
constexpr int32_t kVideoFrameKindKey = 3;
constexpr int32_t kVideoFrameKindDelta = 1;

// Parameters of the module's capture and encoder, fields in this order.
struct VideoParams {
  int32_t width;
  int32_t height;
  int32_t format;
  int32_t bitrate;  // kbit/s
  int32_t autoBitrate;
  int32_t fps;
  int32_t word4;
  int32_t word7;
  int32_t reserved;  // always 0
};
static_assert(sizeof(VideoParams) == 36, "nine int32 fields");

// One call of GetEncodedFrame, fields in this order.
struct EncodeRequest {
  int32_t frameKind;
  uint8_t* buffer;  // kVideoFrameCapacity bytes, the caller's
  void* reserved;   // left alone by the module
  int32_t size;     // out: bytes of the access unit (Annex B) at buffer
  int32_t width;    // out: the picture's size
  int32_t height;
};
static_assert(offsetof(EncodeRequest, buffer) == 8 && offsetof(EncodeRequest, reserved) == 16 &&
                  offsetof(EncodeRequest, size) == 24 && offsetof(EncodeRequest, width) == 28 &&
                  offsetof(EncodeRequest, height) == 32 && sizeof(EncodeRequest) == 40,
              "x64 layout");

// The caller's callback table. The module may call OnVideoEvent from any thread; the text is
// valid during the call only. The second entry is never called by the module.
struct VideoModuleCallbacks {
  void (*OnVideoEvent)(int32_t code, const char* text, void* owner);
  void* (*PassThrough)(void* a, void* b, void* c, void* owner);
};

// The function block: the caller writes the version word (100), InitSarvonVideo fills the rest.
struct VideoModuleApi {
  uint32_t version;
  int32_t (*SetVideoCallbacks)(const VideoModuleCallbacks* callbacks, void* owner);
  int32_t (*CreateVideoProcessor)(const VideoParams* params);  // 0 = ready
  int32_t (*Reconfigure)(const VideoParams* params);           // 0 = applied
  void* Reserved;                                              // never called by the server
  // 0 = one complete access unit was written into the request; anything else = no frame now.
  int32_t (*GetEncodedFrame)(EncodeRequest* request, uint8_t cursorHidden, int32_t* arg);
};
static_assert(offsetof(VideoModuleApi, SetVideoCallbacks) == 8 &&
                  offsetof(VideoModuleApi, GetEncodedFrame) == 40,
              "x64 layout");

constexpr uint32_t kVideoModuleVersion = 100;

// Exports of TolvaneVideo.dll, resolved by name.
using InitSarvonVideoFn = void* (*)(VideoModuleApi* block);
using UninitSarvonVideoFn = void (*)();
