// Results of the WebRTC layer's operations, in libwebrtc's shape.
#pragma once

#include <string>
#include <utility>

namespace webrtc {

enum class RTCErrorType {
  NONE,
  UNSUPPORTED_OPERATION,
  UNSUPPORTED_PARAMETER,
  INVALID_PARAMETER,
  INVALID_RANGE,
  SYNTAX_ERROR,
  INVALID_STATE,
  INVALID_MODIFICATION,
  NETWORK_ERROR,
  RESOURCE_EXHAUSTED,
  INTERNAL_ERROR,
  OPERATION_ERROR_WITH_DATA,
};

// The name of an error type ("NONE", "INVALID_PARAMETER", ...).
const char* ToString(RTCErrorType type);

class RTCError {
 public:
  RTCError() = default;
  explicit RTCError(RTCErrorType type) : type_(type) {}
  RTCError(RTCErrorType type, std::string message) : type_(type), message_(std::move(message)) {}

  static RTCError OK() { return RTCError(); }

  RTCErrorType type() const { return type_; }
  const char* message() const { return message_.c_str(); }
  void set_message(std::string message) { message_ = std::move(message); }
  bool ok() const { return type_ == RTCErrorType::NONE; }

 private:
  RTCErrorType type_ = RTCErrorType::NONE;
  std::string message_;
};

// A value or the error that kept it from being made.
template <typename T>
class RTCErrorOr {
 public:
  RTCErrorOr(RTCError error) : error_(std::move(error)) {}  // NOLINT
  RTCErrorOr(T value) : value_(std::move(value)) {}         // NOLINT

  bool ok() const { return error_.ok(); }
  const RTCError& error() const { return error_; }
  RTCError MoveError() { return std::move(error_); }
  const T& value() const { return value_; }
  T& value() { return value_; }
  T MoveValue() { return std::move(value_); }

 private:
  RTCError error_;
  T value_{};
};

}  // namespace webrtc
