// The loopback capture device as the capture object sees it: the opening steps of a Windows
// loopback capture of the default render device, each of which can fail on its own, and the
// packet reading of its capture client. The shipped implementation captures the default output's
// monitor through PulseAudio; the tests script one.
#pragma once

#include <cstdint>

#include "modules/audio/WaveFormat.h"

namespace zq {

// What the configuration wants of the device's format. A device that can convert (PulseAudio
// resamples and remixes) offers exactly this rate and channel count, so frames are never
// labelled with a rate they do not have.
struct FormatWish {
  int sampleRate = 0;
  int channels = 0;
};

class LoopbackDevice {
 public:
  // Packet flag: the packet is silence and its data is to be ignored.
  static constexpr uint32_t kSilent = 0x2;

  virtual ~LoopbackDevice() = default;

  // The opening steps, in order; each returns false when it fails.
  virtual bool CreateEnumerator() = 0;    // "CoCreateInstance"
  virtual bool GetDefaultEndpoint() = 0;  // "GetDefaultAudioEndpoint"
  virtual bool Activate() = 0;            // "Activate"
  virtual bool GetDevicePeriod() = 0;     // "GetDevicePeriod"
  virtual bool GetMixFormat(const FormatWish& wish, WaveFormat* format) = 0;  // "GetMixFormat"
  // Shared-mode loopback with a one-second buffer, in the (adjusted) format.
  virtual bool Initialize(const WaveFormat& format) = 0;  // "Initialize"
  virtual bool GetService() = 0;                          // "GetService"

  // Releases everything the opening steps got; the device can then be opened again.
  virtual void Release() = 0;

  virtual bool Start() = 0;
  virtual bool Stop() = 0;

  // Sample frames in the next packet, 0 when none waits; false when the device cannot be read.
  virtual bool GetNextPacketSize(uint32_t* frames) = 0;
  // The next packet; it stays valid until ReleaseBuffer.
  virtual bool GetBuffer(const uint8_t** data, uint32_t* frames, uint32_t* flags) = 0;
  virtual void ReleaseBuffer(uint32_t frames) = 0;
};

}  // namespace zq
