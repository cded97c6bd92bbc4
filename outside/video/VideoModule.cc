#include "outside/video/VideoModule.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "outside/video/ScreenGrabber.h"
#include "outside/video/TestPattern.h"

namespace tolvane_video {

bool ValidParams(const VideoParams& p) {
  return p.width >= 16 && p.height >= 16 && p.width % 2 == 0 && p.height % 2 == 0 &&
         p.width <= 8192 && p.height <= 8192 && p.fps > 0 && p.fps <= 240 && p.bitrate > 0;
}

VideoModule& VideoModule::Instance() {
  static VideoModule module;
  return module;
}

int32_t VideoModule::ForcedLocked(const char* call) const {
  auto it = forced_.find(call);
  return it == forced_.end() ? 0 : it->second;
}

bool VideoModule::Init() {
  platform::MutexLock hold(&lock_);
  ++state_.inits;
  if (ForcedLocked("InitSarvonVideo"))
    return false;
  // A new Init starts a new processor: the caller creates it next.
  created_ = false;
  stream_.Close();
  return true;
}

int32_t VideoModule::SetCallbacks(const VideoModuleCallbacks* callbacks, void* owner) {
  platform::MutexLock hold(&lock_);
  if (const int32_t forced = ForcedLocked("SetVideoCallbacks"))
    return forced;
  // Copied: the caller's table may go before the module does.
  hasCallbacks_ = callbacks != nullptr;
  callbacks_ = callbacks ? *callbacks : VideoModuleCallbacks{};
  owner_ = owner;
  return 0;
}

int32_t VideoModule::ApplyLocked(const VideoParams& params, bool create) {
  if (!ValidParams(params))
    return kTolvaneVideoBadParams;
  const bool sizeChanged = params.width != current_.width || params.height != current_.height;
  if (create || sizeChanged || !stream_.IsOpen()) {
    rtc::test::OpenH264Stream::Settings settings;
    settings.width = params.width;
    settings.height = params.height;
    settings.fps = params.fps;
    settings.bitrateBps = params.bitrate * 1000;
    if (!stream_.Open(settings))
      return kTolvaneVideoEncoderError;
    // A new size gets a picture of its own size: assign would keep the capacity of a larger
    // one (the server creates the module at 1920x1080 before the client's size is known), and
    // the old one goes first, so the two are never resident at once.
    std::vector<uint8_t>().swap(picture_);
    picture_.assign(static_cast<size_t>(params.width) * params.height * 3 / 2, 0);
  } else {
    if (params.bitrate != current_.bitrate && !stream_.SetBitrate(params.bitrate * 1000))
      return kTolvaneVideoEncoderError;
    if (params.fps != current_.fps && !stream_.SetFrameRate(params.fps))
      return kTolvaneVideoEncoderError;
  }
  current_ = params;
  state_.current = params;
  return 0;
}

int32_t VideoModule::Create(const VideoParams* params) {
  platform::MutexLock hold(&lock_);
  ++state_.creates;
  if (!params)
    return kTolvaneVideoBadParams;
  state_.created = *params;
  if (const int32_t forced = ForcedLocked("CreateVideoProcessor"))
    return forced;
  const int32_t result = ApplyLocked(*params, true);
  created_ = result == 0;
  if (created_ && !screen_ && !pattern_) {
    auto screen = std::make_unique<ScreenGrabber>();
    if (screen->Open())
      screen_ = std::move(screen);
    else
      pattern_ = std::make_unique<TestPattern>();
  }
  return result;
}

int32_t VideoModule::Reconfigure(const VideoParams* params) {
  platform::MutexLock hold(&lock_);
  ++state_.reconfigures;
  if (!params)
    return kTolvaneVideoBadParams;
  if (const int32_t forced = ForcedLocked("Reconfigure"))
    return forced;
  if (!created_)
    return kTolvaneVideoNotCreated;
  return ApplyLocked(*params, false);
}

// The desktop while it can be read; the pattern otherwise (also after the display went away).
bool VideoModule::FillPictureLocked() {
  if (screen_ && screen_->Fill(current_.width, current_.height, picture_.data())) {
    state_.source = kTolvaneVideoSourceX;
    return true;
  }
  if (!pattern_)
    pattern_ = std::make_unique<TestPattern>();
  state_.source = kTolvaneVideoSourcePattern;
  return pattern_->Fill(current_.width, current_.height, picture_.data());
}

int32_t VideoModule::GetEncodedFrame(EncodeRequest* request, uint8_t cursorHidden) {
  const auto start = std::chrono::steady_clock::now();
  platform::MutexLock hold(&lock_);
  if (const int32_t forced = ForcedLocked("GetEncodedFrame"))
    return forced;
  if (!created_ || !stream_.IsOpen())
    return kTolvaneVideoNotCreated;
  if (!request || !request->buffer)
    return kTolvaneVideoNoBuffer;
  state_.lastCursorHidden = cursorHidden;
  if (!FillPictureLocked())
    return kTolvaneVideoEncoderError;
  const bool wantKey =
      request->frameKind == kVideoFrameKindKey && output_ != kTolvaneVideoOutputIgnoreKey;
  std::vector<rtc::test::OpenH264Stream::Span> pieces;
  bool key = false;
  if (!stream_.Encode(picture_.data(), frameIndex_ * 1000 / current_.fps, wantKey, &pieces, &key))
    return kTolvaneVideoEncoderError;
  ++frameIndex_;
  const size_t size = rtc::test::AccessUnitSize(pieces);
  if (size == 0 || size > static_cast<size_t>(kVideoFrameCapacity))
    return kTolvaneVideoEncoderError;
  request->width = current_.width;
  request->height = current_.height;
  request->frameKind = key ? kVideoFrameKindKey : kVideoFrameKindDelta;
  if (output_ == kTolvaneVideoOutputEmpty) {
    request->size = 0;
    return 0;
  }
  uint8_t* out = request->buffer;
  for (const auto& piece : pieces) {
    std::memcpy(out, piece.data, piece.size);
    out += piece.size;
  }
  request->size = static_cast<int32_t>(size);
  ++state_.frames;
  state_.keyFrames += key;
  state_.lastFrameNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  return 0;
}

int32_t VideoModule::Fail(const char* call, int32_t result) {
  static const char* const kCalls[] = {"InitSarvonVideo", "SetVideoCallbacks",
                                       "CreateVideoProcessor", "Reconfigure", "GetEncodedFrame"};
  if (!call)
    return -1;
  for (const char* known : kCalls) {
    if (std::strcmp(known, call) == 0) {
      platform::MutexLock hold(&lock_);
      if (result)
        forced_[known] = result;
      else
        forced_.erase(known);
      return 0;
    }
  }
  return -1;
}

void VideoModule::SetOutput(int32_t mode) {
  platform::MutexLock hold(&lock_);
  output_ = mode;
}

int32_t VideoModule::RaiseEvent(int32_t code, const char* text) {
  VideoModuleCallbacks callbacks;
  void* owner;
  {
    platform::MutexLock hold(&lock_);
    if (!hasCallbacks_ || !callbacks_.OnVideoEvent)
      return -1;
    callbacks = callbacks_;
    owner = owner_;
  }
  const std::string copy = text ? text : "";
  std::thread([&] { callbacks.OnVideoEvent(code, copy.c_str(), owner); }).join();
  return 0;
}

void VideoModule::GetState(TolvaneVideoState* state) {
  platform::MutexLock hold(&lock_);
  if (state)
    *state = state_;
}

void VideoModule::Reset() {
  platform::MutexLock hold(&lock_);
  forced_.clear();
  output_ = kTolvaneVideoOutputNormal;
  state_ = TolvaneVideoState{};
  // The source is chosen again at the next creation (a test may have started a display).
  screen_.reset();
  pattern_.reset();
}

}  // namespace tolvane_video
