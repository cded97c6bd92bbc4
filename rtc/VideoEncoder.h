// Video encoders, encoded images and the encoder and decoder factories, in libwebrtc's shape.
// The video send stream calls Encode once per frame of the track's source on its own encoder
// thread and sends every image the encoder hands to OnEncodedImage; a key-frame request of the
// peer (PLI or FIR) makes the next Encode call's frame-type list start with kVideoFrameKey.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rtc/ScopedRefptr.h"
#include "rtc/VideoCodec.h"
#include "rtc/VideoFrame.h"

// Status codes returned by encoder and decoder calls; the default InitEncode gives
// WEBRTC_VIDEO_CODEC_OK.
#define WEBRTC_VIDEO_CODEC_OK 0
#define WEBRTC_VIDEO_CODEC_ERROR -1
#define WEBRTC_VIDEO_CODEC_MEMORY -3
#define WEBRTC_VIDEO_CODEC_ERR_PARAMETER -4
#define WEBRTC_VIDEO_CODEC_UNINITIALIZED -7
#define WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE -13

namespace webrtc {

enum class VideoFrameType { kEmptyFrame = 0, kVideoFrameKey = 3, kVideoFrameDelta = 4 };
enum class VideoContentType : uint8_t { UNSPECIFIED = 0, SCREENSHARE = 1 };
enum class H264PacketizationMode { NonInterleaved = 0, SingleNalUnit };
// Sentinel value of temporal_idx when a frame belongs to no temporal layer.
constexpr uint8_t kNoTemporalIdx = 0xFF;

// Only the timing-flag values live here; EncodedImage::Timing starts at kInvalid.
struct VideoSendTiming {
  enum TimingFrameFlags : uint8_t {
    kNotTriggered = 0,
    kTriggeredByTimer = 1,
    kTriggeredBySize = 2,
    kInvalid = 0xff
  };
};

struct PlayoutDelay {
  int min_ms = -1;
  int max_ms = -1;
};

// Ref-counted byte storage for one encoded image, shared by every holder of the pointer, including
// the copies GetEncodedData returns.
class EncodedImageBufferInterface : public rtc::RefCountInterface {
 public:
  virtual const uint8_t* data() const = 0;
  virtual uint8_t* data() = 0;
  virtual size_t size() const = 0;
};

class EncodedImageBuffer : public EncodedImageBufferInterface {
 public:
  // Allocates size bytes, all zero since the vector value-initialises them, for an encoder to
  // write into through data().
  static rtc::scoped_refptr<EncodedImageBuffer> Create(size_t size) {
    return rtc::make_ref_counted<EncodedImageBuffer>(size);
  }
  // One pass over the bytes: copied, not cleared first.
  static rtc::scoped_refptr<EncodedImageBuffer> Create(const uint8_t* data, size_t size) {
    return rtc::make_ref_counted<EncodedImageBuffer>(data, size);
  }
  explicit EncodedImageBuffer(size_t size) : bytes_(size) {}
  // A null pointer or a zero size gives an empty buffer, because the vector is then built from an
  // empty range instead of reading data.
  EncodedImageBuffer(const uint8_t* data, size_t size)
      : bytes_(data && size ? data : nullptr, data && size ? data + size : nullptr) {}
  const uint8_t* data() const override { return bytes_.data(); }
  uint8_t* data() override { return bytes_.data(); }
  size_t size() const override { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

class EncodedImage {
 public:
  uint32_t Timestamp() const { return timestamp_rtp_; }
  void SetTimestamp(uint32_t rtp) { timestamp_rtp_ = rtp; }
  void SetSpatialIndex(std::optional<int> index) { spatial_index_ = index; }
  std::optional<int> SpatialIndex() const { return spatial_index_; }
  void SetColorSpace(const std::optional<webrtc::ColorSpace>& cs) { color_space_ = cs; }
  const std::optional<webrtc::ColorSpace>& ColorSpace() const { return color_space_; }
  // Resets size_ to the whole buffer's length, or 0 for a null buffer, so set_size must come after
  // this call when only a prefix is valid.
  void SetEncodedData(rtc::scoped_refptr<EncodedImageBufferInterface> data) {
    encoded_data_ = std::move(data);
    size_ = encoded_data_ ? encoded_data_->size() : 0;
  }
  rtc::scoped_refptr<EncodedImageBufferInterface> GetEncodedData() const { return encoded_data_; }
  // Null when no buffer is attached; size(), not the buffer's own size, gives the valid length.
  const uint8_t* data() const { return encoded_data_ ? encoded_data_->data() : nullptr; }
  size_t size() const { return size_; }
  // Changes only the reported length; the buffer is neither resized nor compared with it.
  void set_size(size_t size) { size_ = size; }

  uint32_t _encodedWidth = 0;
  uint32_t _encodedHeight = 0;
  int64_t ntp_time_ms_ = 0;
  int64_t capture_time_ms_ = 0;
  // Defaults to a delta frame; an encoder marks key frames with kVideoFrameKey.
  VideoFrameType _frameType = VideoFrameType::kVideoFrameDelta;
  VideoRotation rotation_ = kVideoRotation_0;
  VideoContentType content_type_ = VideoContentType::UNSPECIFIED;
  int qp_ = -1;
  PlayoutDelay playout_delay_;
  struct Timing {
    uint8_t flags = VideoSendTiming::kInvalid;
  } timing_;

 private:
  uint32_t timestamp_rtp_ = 0;
  std::optional<int> spatial_index_;
  std::optional<webrtc::ColorSpace> color_space_;
  rtc::scoped_refptr<EncodedImageBufferInterface> encoded_data_;
  size_t size_ = 0;
};

struct CodecSpecificInfoH264 {
  H264PacketizationMode packetization_mode = H264PacketizationMode::NonInterleaved;
  uint8_t temporal_idx = kNoTemporalIdx;
  bool base_layer_sync = false;
  bool idr_frame = false;
};

// Per-codec details: H264 is the only member, and the constructor value-initialises it so its
// field defaults apply.
union CodecSpecificInfoUnion {
  CodecSpecificInfoH264 H264;
  CodecSpecificInfoUnion() : H264() {}
};

// codecType says which member of codecSpecific a reader may use.
struct CodecSpecificInfo {
  VideoCodecType codecType = kVideoCodecGeneric;
  CodecSpecificInfoUnion codecSpecific;
  bool end_of_picture = true;
};

class EncodedImageCallback {
 public:
  // Returned by OnEncodedImage; the one-argument form leaves frame_id at 0, and both forms leave
  // drop_next_frame false.
  struct Result {
    enum Error { OK, ERROR_SEND_FAILED };
    explicit Result(Error error) : error(error) {}
    Result(Error error, uint32_t frame_id) : error(error), frame_id(frame_id) {}
    Error error;
    uint32_t frame_id = 0;
    bool drop_next_frame = false;
  };
  enum class DropReason : uint8_t { kDroppedByMediaOptimizations, kDroppedByEncoder };

  virtual ~EncodedImageCallback() = default;
  virtual Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info) = 0;
  // The default ignores drops, so a callback overrides it only if it tracks them.
  virtual void OnDroppedFrame(DropReason /*reason*/) {}
};

class FecControllerOverride;

// Only the total is kept, and get_sum_bps returns it unchanged.
struct VideoBitrateAllocation {
  uint32_t get_sum_bps() const { return sum_bps; }
  uint32_t sum_bps = 0;
};

class VideoEncoder {
 public:
  struct Capabilities {
    explicit Capabilities(bool loss_notification) : loss_notification(loss_notification) {}
    bool loss_notification;
  };
  struct Settings {
    Settings(const Capabilities& capabilities, int number_of_cores, size_t max_payload_size)
        : capabilities(capabilities),
          number_of_cores(number_of_cores),
          max_payload_size(max_payload_size) {}
    Capabilities capabilities;
    int number_of_cores;
    size_t max_payload_size;
  };
  struct EncoderInfo {
    bool supports_native_handle = false;
    std::string implementation_name = "unknown";
    bool has_trusted_rate_controller = false;
    // Defaults to true, unlike the other flags here.
    bool is_hardware_accelerated = true;
    bool has_internal_source = false;
    bool supports_simulcast = false;
    int requested_resolution_alignment = 1;
  };
  struct RateControlParameters {
    VideoBitrateAllocation bitrate;
    double framerate_fps = 0.0;
    uint32_t bandwidth_allocation_bps = 0;
  };
  struct LossNotification {
    uint32_t timestamp_of_last_decodable = 0;
    uint32_t timestamp_of_last_received = 0;
  };

  virtual ~VideoEncoder() = default;
  virtual void SetFecControllerOverride(FecControllerOverride* /*fec_controller_override*/) {}
  // Forwards to the three-argument form and drops the capabilities, so an encoder may override
  // either form; one that overrides neither succeeds without setting anything up.
  virtual int32_t InitEncode(const VideoCodec* codec_settings, const Settings& settings) {
    return InitEncode(codec_settings, settings.number_of_cores, settings.max_payload_size);
  }
  virtual int32_t InitEncode(const VideoCodec* /*codec_settings*/,
                             int32_t /*number_of_cores*/,
                             size_t /*max_payload_size*/) {
    return WEBRTC_VIDEO_CODEC_OK;
  }
  // Names the EncodedImageCallback that receives each image Encode produces.
  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  virtual int32_t Encode(const VideoFrame& frame,
                         const std::vector<VideoFrameType>* frame_types) = 0;
  virtual void SetRates(const RateControlParameters& parameters) = 0;
  virtual void OnPacketLossRateUpdate(float /*packet_loss_rate*/) {}
  virtual void OnRttUpdate(int64_t /*rtt_ms*/) {}
  virtual void OnLossNotification(const LossNotification& /*loss_notification*/) {}
  // Reports an EncoderInfo with its field defaults, such as implementation_name "unknown", unless
  // overridden.
  virtual EncoderInfo GetEncoderInfo() const { return EncoderInfo(); }
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  virtual int32_t Release() = 0;
};

class VideoEncoderFactory {
 public:
  struct CodecInfo {
    bool has_internal_source = false;
  };
  class EncoderSelectorInterface {
   public:
    virtual ~EncoderSelectorInterface() = default;
  };

  virtual ~VideoEncoderFactory() = default;
  virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
  // Defaults to the supported formats, so a factory with one implementation per format need not
  // override it.
  virtual std::vector<SdpVideoFormat> GetImplementations() const { return GetSupportedFormats(); }
  virtual CodecInfo QueryVideoEncoder(const SdpVideoFormat& /*format*/) const {
    return CodecInfo();
  }
  virtual std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) = 0;
  // No selector unless a factory overrides this.
  virtual std::unique_ptr<EncoderSelectorInterface> GetEncoderSelector() const { return nullptr; }
};

class VideoDecoderFactory {
 public:
  virtual ~VideoDecoderFactory() = default;
  virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
  virtual std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& format) = 0;
  // Ignores the receive stream id and forwards to CreateVideoDecoder.
  virtual std::unique_ptr<VideoDecoder> LegacyCreateVideoDecoder(
      const SdpVideoFormat& format,
      const std::string& /*receive_stream_id*/) {
    return CreateVideoDecoder(format);
  }
};

}  // namespace webrtc
