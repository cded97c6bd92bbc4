/*
 * Loads the video module by absolute path, creates the module's processor from the start
 * configuration and forwards later parameter changes. One shared callback table is registered with
 * the processor as owner. A process-wide set of live processors lets the static event callback
 * tell a live owner from a destroyed one; the constructor fills it and the destructor empties it
 * under one lock. params_ mirrors the block the module was last given; SetBitrate, SetFps and
 * Reconfigure hand it over under paramsLock_.
 */
#include "server/core/VideoProcessor.h"

#include <cstdio>
#include <set>

#include "common/Log.h"
#include "common/Utility.h"
#include "platform/LastError.h"
#include "server/core/ReportMessages.h"

namespace Sarvon {
namespace {

constexpr char kVideoModule[] = "TolvaneVideo.dll";

// Processors the module may still name as owner of an event; guarded by LiveLock().
platform::Mutex& LiveLock() {
  // Function-local statics are built on first use, so the lock and the set exist whenever a
  // constructor or an event first reaches them.
  static platform::Mutex lock;
  return lock;
}
std::set<const void*>& LiveOwners() {
  static std::set<const void*> owners;
  return owners;
}

// One table for every processor, never freed: a module may keep it by pointer, and it outlives
// the processor it was registered for.
const VideoModuleCallbacks kCallbacks = {&VideoProcessor::OnVideoModuleEvent,
                                         &VideoProcessor::PassThroughCallback};

bool SizeAccepted(int width, int height) {
  return width >= 1 && height >= 1 && width <= VideoProcessor::kMaxSide &&
         height <= VideoProcessor::kMaxSide;
}

}  // namespace

std::unique_ptr<VideoProcessor> VideoProcessor::Create(const VideoConfig& config) {
  return CreateFromFolder(GetModuleDirA(), config);
}

std::unique_ptr<VideoProcessor> VideoProcessor::CreateFromFolder(const std::string& folder,
                                                                 const VideoConfig& config) {
  // Checked before anything is loaded: a width or height outside 1..kMaxSide, or a frame rate of 0
  // or below, returns null without touching the module.
  if (!SizeAccepted(config.width, config.height) || config.fps <= 0) {
    WriteLog(kLogRed, "ERROR", "video config refused. width=%d height=%d fps=%d", config.width,
             config.height, config.fps);
    return nullptr;
  }
  // Only an absolute path: a bare name would be looked up in other folders.
  if (folder.empty() || folder[0] != '/') {
    WriteLog(kLogRed, "ERROR", "load video module failed. module=%s err=%lu", kVideoModule, 126ul);
    return nullptr;
  }
  std::string path = folder;
  // Joins folder and name with exactly one '/', so "/opt/app" and "/opt/app/" both give
  // "/opt/app/TolvaneVideo.dll".
  if (path.back() != '/')
    path += '/';
  path += kVideoModule;
  std::unique_ptr<VideoProcessor> processor(new VideoProcessor(config));
  // On failure the unique_ptr destroys the processor here, which takes it out of the live set
  // while the module stays loaded.
  if (!processor->LoadVideoModule(path))
    return nullptr;
  return processor;
}

VideoProcessor::VideoProcessor(const VideoConfig& config) : config_(config) {
  platform::MutexLock hold(&LiveLock());
  // Registered before the module is loaded, so events raised during SetVideoCallbacks or
  // CreateVideoProcessor already find their owner.
  LiveOwners().insert(this);
}

VideoProcessor::~VideoProcessor() {
  platform::MutexLock hold(&LiveLock());
  LiveOwners().erase(this);
}

bool VideoProcessor::LoadVideoModule(const std::string& path) {
  // Never unloaded: the module's threads may outlive this object.
  const LibraryLoad load = entries_.Load(path, "InitSarvonVideo", "UninitSarvonVideo");
  if (load == LibraryLoad::kNotLoaded) {
    WriteLog(kLogRed, "ERROR", "load video module failed. module=%s err=%lu", kVideoModule,
             static_cast<unsigned long>(platform::GetLastError()));
    return false;
  }
  if (load == LibraryLoad::kEntryMissing) {
    WriteLog(kLogRed, "ERROR", "resolve video module exports failed. module=%s", kVideoModule);
    return false;
  }
  // The block is zeroed and given its version before init, so the module fills it from a known
  // state. Any required entry still null afterwards fails the load.
  api_ = VideoModuleApi{};
  api_.version = kVideoModuleVersion;
  handle_ = entries_.init(&api_);
  if (!handle_ || !api_.SetVideoCallbacks || !api_.CreateVideoProcessor || !api_.Reconfigure ||
      !api_.GetEncodedFrame) {
    WriteLog(kLogRed, "ERROR", "InitSarvonVideo failed. module=%s", kVideoModule);
    handle_ = nullptr;
    return false;
  }
  api_.SetVideoCallbacks(&kCallbacks, this);
  std::printf("=========video processor:%d =========\n", config_.format);

  // params_ starts as a copy of the start configuration, with reserved 0; it is the block the
  // module is created with and later reconfigured from.
  platform::MutexLock hold(&paramsLock_);
  params_.width = config_.width;
  params_.height = config_.height;
  params_.format = config_.format;
  params_.bitrate = config_.bitrate;
  params_.autoBitrate = config_.autoBitrate;
  params_.fps = config_.fps;
  params_.word4 = config_.word4;
  params_.word7 = config_.word7;
  params_.reserved = 0;
  const int result = api_.CreateVideoProcessor(&params_);
  if (result != 0) {
    WriteLog(kLogRed, "ERROR",
             "CreateVideoProcessor failed. module=%s err=%d width=%d height=%d fps=%d "
             "bitrate=%d format=%d",
             kVideoModule, result, params_.width, params_.height, params_.fps, params_.bitrate,
             params_.format);
    return false;
  }
  WriteLog(kLogGreen, "INFO", "video run at %s. ", kVideoModule);
  return true;
}

void VideoProcessor::SetNotifyThread(platform::ThreadId thread) {
  notifyThread_ = thread;
}

VideoParams VideoProcessor::GetParams() const {
  platform::MutexLock hold(&paramsLock_);
  return params_;
}

int VideoProcessor::GetEncodedFrame(EncodeRequest* request, uint8_t cursorHidden, int* arg) {
  return api_.GetEncodedFrame(request, cursorHidden, arg);
}

int VideoProcessor::SetBitrate(int kbps) {
  platform::MutexLock hold(&paramsLock_);
  // Only the bitrate changes here; the module receives the whole block, so the other fields go
  // with it as they stand.
  params_.bitrate = kbps;
  return api_.Reconfigure(&params_);
}

int VideoProcessor::GetBitrate() const {
  platform::MutexLock hold(&paramsLock_);
  return params_.bitrate;
}

int VideoProcessor::SetFps(int fps) {
  if (fps <= 0) {
    WriteLog(kLogRed, "ERROR", "video fps refused. fps=%d", fps);
    return kRefused;
  }
  platform::MutexLock hold(&paramsLock_);
  params_.fps = fps;
  return api_.Reconfigure(&params_);
}

int VideoProcessor::Reconfigure(const VideoConfig& config) {
  if (!SizeAccepted(config.width, config.height) || config.fps <= 0) {
    WriteLog(kLogRed, "ERROR", "video reconfigure refused. width=%d height=%d fps=%d", config.width,
             config.height, config.fps);
    return kRefused;
  }
  platform::MutexLock hold(&paramsLock_);
  // Works on a copy that keeps word4 and reserved from the current block. For example, a width of
  // 0 returns kRefused above, and a nonzero module result leaves params_ as it was.
  VideoParams next = params_;
  next.width = config.width;
  next.height = config.height;
  next.format = config.format;
  next.bitrate = config.bitrate;
  next.autoBitrate = config.autoBitrate;
  next.fps = config.fps;
  next.word7 = config.word7;
  const int result = api_.Reconfigure(&next);
  if (result == 0)
    params_ = next;
  return result;
}

// Runs on any thread of the module. The text is printed as data, never as a format.
void VideoProcessor::OnVideoModuleEvent(int32_t code, const char* text, void* owner) {
  std::printf("[%d]%s \n", code, text ? text : "");
  // The lock stays held through the lookup and the read of notifyThread_. A destructor erasing
  // this owner therefore waits until the post is done, and the pointer is never used after it.
  platform::MutexLock hold(&LiveLock());
  if (!LiveOwners().count(owner))
    return;
  const platform::ThreadId thread = static_cast<VideoProcessor*>(owner)->notifyThread_.load();
  // With no notify thread (0), the event is only printed.
  if (thread)
    PostReport(thread, ReportMessage::WM_VIDEO_ERROR, code);
}

void* VideoProcessor::PassThroughCallback(void*, void*, void*, void* owner) {
  // Hands back the owner unchanged; the other three arguments are ignored.
  return owner;
}

}  // namespace Sarvon
