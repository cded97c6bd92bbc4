// The server's binding of the outside video module TolvaneVideo.dll: loads it by absolute path
// from the program's folder (never from a search path), fills and keeps its function block, hands
// it the video parameters, forwards reconfigurations, relays its events to the report thread as
// WM_VIDEO_ERROR, and pulls encoded access units for the encoder adapter and the UDP mode.
//
// Threads: GetEncodedFrame runs on the encoder queue or the UDP mode's sender thread and takes no
// lock here (the module separates it from its reconfiguration); SetBitrate, SetFps and
// Reconfigure run on the signalling or main thread and are serialised by paramsLock_, which
// guards params_ and is held across the module's Reconfigure. Module events may come on any
// thread; they are posted, never run here.
//
// Owner: the Conductor. The module stays loaded until the process ends; a processor that is
// destroyed takes itself out of the set of live owners first, so an event the module raises for
// it afterwards is dropped instead of reaching freed memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/VideoModuleApi.h"
#include "platform/Mutex.h"
#include "platform/ThreadMessageQueue.h"
#include "server/core/LibraryEntries.h"
#include "server/core/VideoConfig.h"
#include "server/core/VideoLimits.h"
#include "server/core/VideoProcessorObserver.h"

namespace Sarvon {

class VideoProcessor {
 public:
  // Result of SetFps and Reconfigure for values refused before the module sees them: a frame
  // rate not above 0, a width or height outside 1..kMaxSide. The parameters stay as they were.
  static constexpr int kRefused = -1;
  static constexpr int kMaxSide = kMaxVideoSide;

  // Loads and creates the module from the program's folder; null (with the failure logged) when
  // the module, an export, its handle or its processor is missing.
  static std::unique_ptr<VideoProcessor> Create(const VideoConfig& config);
  // As Create, from the folder given (absolute, with or without a trailing '/'); for tests.
  static std::unique_ptr<VideoProcessor> CreateFromFolder(const std::string& folder,
                                                          const VideoConfig& config);
  ~VideoProcessor();
  VideoProcessor(const VideoProcessor&) = delete;
  VideoProcessor& operator=(const VideoProcessor&) = delete;

  void SetObserver(VideoProcessorObserver* observer) { observer_ = observer; }
  // The thread that receives WM_VIDEO_ERROR (the report thread); 0 drops events.
  void SetNotifyThread(platform::ThreadId thread);

  // The configuration given at creation (Reconfigure does not change it).
  VideoConfig GetConfig() const { return config_; }
  VideoParams GetParams() const;

  // One access unit from the module into request's buffer: the module's result (0 = one unit).
  int GetEncodedFrame(EncodeRequest* request, uint8_t cursorHidden, int* arg);

  // The new bitrate (kbit/s) or frame rate is kept even when the module refuses it.
  int SetBitrate(int kbps);
  int GetBitrate() const;
  int SetFps(int fps);
  // Applies size, format, bitrate, autoBitrate, fps and word7 of config; the parameters change
  // only when the module returns 0.
  int Reconfigure(const VideoConfig& config);

  // The module's callbacks (one static table for all processors).
  static void OnVideoModuleEvent(int32_t code, const char* text, void* owner);
  static void* PassThroughCallback(void* a, void* b, void* c, void* owner);

 private:
  explicit VideoProcessor(const VideoConfig& config);
  bool LoadVideoModule(const std::string& path);

  LibraryEntries<InitSarvonVideoFn, UninitSarvonVideoFn> entries_;
  VideoProcessorObserver* observer_ = nullptr;  // kept, never called
  VideoModuleApi api_{};
  void* handle_ = nullptr;
  mutable platform::Mutex paramsLock_;
  VideoParams params_{};  // guarded by paramsLock_
  const VideoConfig config_;
  std::atomic<platform::ThreadId> notifyThread_{0};
};

}  // namespace Sarvon
