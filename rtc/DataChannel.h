// Data channels, in libwebrtc's shape. Observer calls run on the signalling thread.
// A message above kMaxMessageSize cannot be sent: Send returns false and nothing is sent.
#pragma once

#include <cstdint>
#include <string>

#include "rtc/CopyOnWriteBuffer.h"
#include "rtc/ScopedRefptr.h"

namespace webrtc {

struct DataBuffer {
  DataBuffer(const rtc::CopyOnWriteBuffer& data, bool binary) : data(data), binary(binary) {}
  explicit DataBuffer(const std::string& text) : data(text.data(), text.size()), binary(false) {}
  size_t size() const { return data.size(); }

  rtc::CopyOnWriteBuffer data;
  bool binary;  // false: a UTF-8 text message
};

struct DataChannelInit {
  bool reliable = false;  // deprecated in libwebrtc; not used
  bool ordered = true;
  int maxRetransmitTime = -1;  // ms; -1: not set
  int maxRetransmits = -1;     // -1: not set
  std::string protocol;
  bool negotiated = false;
  int id = -1;
};

class DataChannelObserver {
 public:
  virtual void OnStateChange() = 0;
  virtual void OnMessage(const DataBuffer& buffer) = 0;
  virtual void OnBufferedAmountChange(uint64_t /*sent_data_size*/) {}

 protected:
  virtual ~DataChannelObserver() = default;
};

class DataChannelInterface : public rtc::RefCountInterface {
 public:
  enum DataState { kConnecting, kOpen, kClosing, kClosed };
  // The SCTP message size limit of the GStreamer stack (webrtcbin 1.22), whatever the peer offers.
  static constexpr size_t kMaxMessageSize = 65536;

  static const char* DataStateString(DataState state);

  virtual void RegisterObserver(DataChannelObserver* observer) = 0;
  virtual void UnregisterObserver() = 0;
  virtual std::string label() const = 0;
  virtual bool ordered() const = 0;
  virtual int maxRetransmits() const = 0;
  virtual int id() const = 0;
  virtual DataState state() const = 0;
  virtual uint64_t buffered_amount() const = 0;
  virtual uint32_t messages_sent() const = 0;
  virtual uint32_t messages_received() const = 0;
  virtual void Close() = 0;
  // False (and nothing sent) when the channel is not open, the buffer is empty or larger than
  // kMaxMessageSize, or the stack refuses it.
  virtual bool Send(const DataBuffer& buffer) = 0;

 protected:
  ~DataChannelInterface() override = default;
};

}  // namespace webrtc
