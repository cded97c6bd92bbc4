// The audio library's edge: its function block, configuration record, callback table, sample
// format codes and event codes. The server owns every record here and hands their addresses to
// TolvaneAudio.dll (InitSarvonAudio fills the block; SetObserver keeps the callback table by
// pointer).
#pragma once

#include <cstdint>

// One frame's samples are delivered raw (0) or as one Opus packet (1); 2 (AAC) and every other
// value are refused by Configure.
enum AudioEncodeType : int32_t {
  kAudioEncodePcm = 0,
  kAudioEncodeOpus = 1,
  kAudioEncodeAac = 2,
};

// The sample width of a delivered PCM frame, passed first to OnAudioData.
enum SampleFormatCode : int32_t {
  kSampleFormat8Bit = 0,
  kSampleFormat16Bit = 1,
  kSampleFormat32Bit = 2,
};

// Numbered events raised through OnAudioEvent. Every code but 0 passes the event throttle.
enum AudioEventCode : int32_t {
  kAudioEventNoCapture = 0,           // a control operation without a capture object
  kAudioEventEncodeType = 20001,      // refused encode type
  kAudioEventResetCollector = 20002,  // every ResetCollector
  kAudioEventFrameSize = 20003,       // refused frame size (0 or less, or beyond the carry buffer)
  kAudioEventOpenDevice = 21001,      // a step of opening the loopback device failed
  kAudioEventCreateEncoder = 22001,   // the Opus encoder could not be made
  kAudioEventEncode = 22003,          // one frame failed to encode
};

// Five 32-bit integers in this order.
struct AudioCaptureConfig {
  int32_t encode_type;      // AudioEncodeType
  int32_t channels;         // channel count for the encoder and the format choice
  int32_t sample_rate;      // Hz, reported with every frame
  int32_t bits_per_sample;  // sample width for the format choice and the encoder
  int32_t frame_samples;    // samples per channel in one frame
};

// The caller's callback table; every callback receives the user pointer last.
struct AudioModuleCallbacks {
  void (*OnLog)(const char* text, void* user);  // never called by the library
  // One frame (PCM or one Opus packet) on the capture thread; data is valid only during the call.
  void (*OnAudioData)(int formatCode, int sampleRate, int length, const uint8_t* data, void* user);
  // One event; the text is valid only during the call.
  void (*OnAudioEvent)(int code, const char* text, void* user);
};

// The function block: the caller writes the version word (0), InitSarvonAudio fills slots 1 to 6,
// 8 and 9 and leaves slot 7 as the caller wrote it.
struct AudioModuleApi {
  uint32_t version;
  int (*Configure)(const AudioCaptureConfig* config);
  void (*SetObserver)(const AudioModuleCallbacks* callbacks, void* user);
  int (*StartAudioCapture)();
  int (*PauseAudioCapture)();
  int (*ResetCollector)(const AudioCaptureConfig* config);
  void (*StopAudioCapture)();
  void* reserved;
  void (*PlayAudio)(uint32_t, uint32_t, uint32_t, uint32_t, int, const void* data);
  void (*SetVoiceDevice)(const char* name);
};

// Exports of TolvaneAudio.dll, resolved by name.
using InitSarvonAudioFn = void* (*)(AudioModuleApi* block);
using UninitSarvonAudioFn = void (*)();
