// The application description a client's handshake carries for app mode ("appcode", base64 of a
// JSON object): eight text fields, each named as its JSON key.
#pragma once

#include <string>

#include "common/JsonBase.h"

namespace Sarvon {

class AppModeEntity : public RapidJsonHelper::JsonBase {
 public:
  bool ToJson(RapidJsonHelper::JsonWriter& writer) const override;
  // Takes the string value of every known key (exact, case-sensitive names) and ignores unknown
  // members. A known key whose value is not a string refuses the whole description: every field
  // is left empty and the result is false.
  bool FromJson(const rapidjson::Value& value) override;

  std::string g_mark;        // not used by the server
  std::string g_name;        // not used by the server
  std::string g_path;        // full paths of the application, ';'-separated, tried in order
  std::string process_name;  // image names of its processes, ';'-separated
  std::string g_picurl;      // not used by the server
  std::string start_mode;    // "0": desktop app mode; anything else: no-desktop app mode
  std::string title_color;   // not used by the server
  std::string server_background_pic;  // wallpaper file name in the bkg folder
};

}  // namespace Sarvon
