// Marks the extern "C" exports of our shared objects. Everything else in a shared
// object is hidden (the build uses -fvisibility=hidden).
#pragma once

#define TOLVANE_EXPORT extern "C" __attribute__((visibility("default")))
