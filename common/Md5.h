// The MD5 message digest (RFC 1321). Used for the session key and by the telemetry login.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Sarvon {

class MD5 {
 public:
  MD5();

  // Starts a new message: count 0, not finalised, the initial state of RFC 1321.
  void Reset();
  // Adds input bytes to the message; a later Digest includes them.
  void Update(const uint8_t* data, size_t length);
  // Adds the bytes of an 8-bit text, without terminator.
  void UpdateString(const std::string& text);
  // Finalises (once until the next Update) and returns the 16 digest bytes. Works on copies of
  // the state, so it may be asked again and Update continues the same message.
  const uint8_t* Digest();
  // The digest as 32 lower-case hexadecimal characters.
  std::string ToString();
  // Reset, UpdateString(text), ToString.
  std::string HexOf(const std::string& text);

 private:
  void Transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint32_t count_[2];  // message length in bits, low word first
  uint8_t buffer_[64];
  uint8_t digest_[16];
  bool finalized_;
};

}  // namespace Sarvon
