// What the launcher link's hidden window reports to SarvonManagement, on the window thread.
#pragma once

#include <cstdint>

namespace Sarvon {

class CommonWindowObserver {
 public:
  // kind: the copy-data record's integer tag; data: the record's bytes.
  virtual void OnCopyData(uint32_t kind, const void* data) = 0;

 protected:
  ~CommonWindowObserver() = default;
};

}  // namespace Sarvon
