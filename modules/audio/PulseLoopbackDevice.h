// Loopback capture of what the machine plays, through PulseAudio: the monitor source of the
// default sink, recorded in the format the capture object asks for (PulseAudio converts and
// resamples, so the rate and channel count are the configured ones).
#pragma once

#include <string>

#include "modules/audio/LoopbackDevice.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace zq {

class PulseLoopbackDevice : public LoopbackDevice {
 public:
  PulseLoopbackDevice() = default;
  ~PulseLoopbackDevice() override;

  bool CreateEnumerator() override;
  bool GetDefaultEndpoint() override;
  bool Activate() override;
  bool GetDevicePeriod() override;
  bool GetMixFormat(const FormatWish& wish, WaveFormat* format) override;
  bool Initialize(const WaveFormat& format) override;
  bool GetService() override;
  void Release() override;
  bool Start() override;
  bool Stop() override;
  bool GetNextPacketSize(uint32_t* frames) override;
  bool GetBuffer(const uint8_t** data, uint32_t* frames, uint32_t* flags) override;
  void ReleaseBuffer(uint32_t frames) override;

 private:
  bool Cork(bool cork);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::string sinkName_;
  std::string monitorName_;
  int blockAlign_ = 0;
  bool peeked_ = false;  // a fragment is held between GetBuffer and ReleaseBuffer
};

}  // namespace zq
