// A byte buffer shared by copies, in libwebrtc's shape (copies share the bytes; the bytes are
// never changed after construction here, so no copy on write is ever needed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rtc {

class CopyOnWriteBuffer {
 public:
  CopyOnWriteBuffer() : bytes_(std::make_shared<std::vector<uint8_t>>()) {}
  CopyOnWriteBuffer(const uint8_t* data, size_t size)
      : bytes_(std::make_shared<std::vector<uint8_t>>(data, data + size)) {}
  CopyOnWriteBuffer(const char* data, size_t size)
      : CopyOnWriteBuffer(reinterpret_cast<const uint8_t*>(data), size) {}

  const uint8_t* data() const { return bytes_->data(); }
  const uint8_t* cdata() const { return bytes_->data(); }
  size_t size() const { return bytes_->size(); }
  bool empty() const { return bytes_->empty(); }
  uint8_t operator[](size_t i) const { return (*bytes_)[i]; }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

}  // namespace rtc
