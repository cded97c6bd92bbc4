// Reading the client page's messages out of the lines of the program that relays them (the agent,
// or the benchmark's bare sender): "page-recv <connection> <the message as JSON>".
#pragma once

#include <json/json.h>

#include <string>

namespace e2e {

// Parses a JSON object; false for anything else.
bool ParseObject(const std::string& text, Json::Value* value);

// The page's message of such a line when it is of that type.
bool PageMessage(const std::string& line, const std::string& type, Json::Value* message);

}  // namespace e2e
