/*
 * Fans each captured PCM block out to every registered AudioSendStream, and answers playback
 * requests with no samples.
 */
#include "rtc/gst/AudioHub.h"

#include "rtc/gst/AudioSendStream.h"

namespace rtc {
namespace gst {

void AudioHub::Add(AudioSendStream* stream) {
  platform::MutexLock hold(&lock_);
  streams_.push_back(stream);
}

void AudioHub::Remove(AudioSendStream* stream) {
  platform::MutexLock hold(&lock_);
  // Only the first matching entry goes, so a stream added twice must be removed twice.
  for (auto it = streams_.begin(); it != streams_.end(); ++it) {
    if (*it == stream) {
      streams_.erase(it);
      return;
    }
  }
}

int32_t AudioHub::RecordedDataIsAvailable(const void* audioSamples,
                                          size_t nSamples,
                                          size_t nBytesPerSample,
                                          size_t nChannels,
                                          uint32_t samplesPerSec,
                                          uint32_t,
                                          int32_t,
                                          uint32_t,
                                          bool,
                                          uint32_t& newMicLevel) {
  // Set before the checks, so the caller gets 0 even when the block is rejected.
  newMicLevel = 0;
  // Only interleaved 16-bit samples: a sample frame is two bytes per channel.
  if (!audioSamples || nSamples == 0 || nChannels == 0 || nBytesPerSample != nChannels * 2)
    return -1;
  // Holding the lock while pushing makes Remove wait until the current block has reached every
  // stream. For 480 stereo samples, each stream gets 480 frames of 4 bytes.
  platform::MutexLock hold(&lock_);
  for (AudioSendStream* stream : streams_)
    stream->Push(audioSamples, nSamples, nChannels, samplesPerSec);
  // The streams' Push results are not checked; the block counts as taken.
  return 0;
}

int32_t AudioHub::NeedMorePlayData(size_t,
                                   size_t,
                                   size_t,
                                   uint32_t,
                                   void*,
                                   size_t& nSamplesOut,
                                   int64_t*,
                                   int64_t*) {
  nSamplesOut = 0;  // nothing is ever played
  return 0;
}

// Nothing is rendered, so the output buffer is left untouched.
void AudioHub::PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) {}

}  // namespace gst
}  // namespace rtc
