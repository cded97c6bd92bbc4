/*
 * Hashes a new GUID's key text with MD5; a failed GUID gives an empty key.
 */
#include "common/SessionKey.h"

#include "common/Md5.h"

namespace Sarvon {

std::string SessionTokenOf(const platform::Guid& guid) {
  MD5 md5;
  return md5.HexOf(platform::GuidToKeyText(guid));
}

std::string MakeSessionToken() {
  platform::Guid guid;
  if (!platform::CreateGuid(&guid))
    return std::string();
  return SessionTokenOf(guid);
}

std::string SessionKeyForLog(const std::string& key) {
  // A key shorter than 8 characters is returned whole.
  return key.substr(0, 8);
}

}  // namespace Sarvon
