/*
 * Records what callers do with virtual devices, all under one mutex. Create puts each new device
 * in devices_, which owns it in creation order, and in live_, which maps its address (the handle)
 * back to it. Destroy takes a device out of live_ and marks it dead, so Record and a second
 * Destroy refuse the handle while DeviceAt still lists it. Record appends to a bounded deque whose
 * absolute indices start at firstReport_, and hands back the device's previous report. Clear drops
 * the reports and moves dead devices to graveyard_, which keeps them allocated.
 */
#include "outside/vhubctl/DeviceRecorder.h"

#include <time.h>

#include <algorithm>
#include <cstring>

namespace vhub {
namespace {

// Monotonic nanoseconds: 2 s and 5 ns give 2000000005.
uint64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

DeviceRecorder::Device* DeviceRecorder::Create(const VirtualHidDeviceDesc* desc) {
  if (desc == nullptr || desc->kind < kVirtualHidKeyboard || desc->kind > kVirtualHidTouchScreen) {
    return nullptr;
  }
  platform::MutexLock guard(&lock_);
  // A one-shot failure that is reset as it fires; a failKind_ of 0 never matches because it is
  // tested first.
  if (failKind_ != 0 && failKind_ == desc->kind) {
    failKind_ = 0;
    return nullptr;
  }
  auto device = std::make_unique<Device>();
  // Zeroing makes the first Record hand back an all-zero previous report, and leaves the last name
  // byte zero, which strncpy of size minus one never overwrites.
  std::memset(device.get(), 0, sizeof(Device));
  device->info.id = nextId_++;
  device->info.kind = desc->kind;
  device->info.vendor_id = desc->vendor_id;
  device->info.product_id = desc->product_id;
  device->info.alive = 1;
  if (desc->name != nullptr) {
    std::strncpy(device->info.name, desc->name, sizeof(device->info.name) - 1);
  }
  Device* raw = device.get();
  devices_.push_back(std::move(device));
  live_[raw] = raw;
  return raw;
}

bool DeviceRecorder::Destroy(void* handle) {
  platform::MutexLock guard(&lock_);
  auto it = live_.find(handle);
  if (it == live_.end())
    return false;
  // The object stays in devices_, so DeviceAt still reports it with alive 0.
  it->second->info.alive = 0;
  live_.erase(it);
  return true;
}

DeviceRecorder::Device* DeviceRecorder::Record(void* handle,
                                               const uint8_t* report,
                                               uint32_t length,
                                               uint8_t previous[16]) {
  if (report == nullptr || length > 16)
    return nullptr;
  // The time is read before the lock, so time spent waiting for the lock is not counted.
  const uint64_t now = NowNs();
  platform::MutexLock guard(&lock_);
  auto it = live_.find(handle);
  if (it == live_.end())
    return nullptr;
  Device* device = it->second;
  VhubReportInfo info{};
  info.time_ns = now;
  info.device_id = device->info.id;
  info.kind = device->info.kind;
  info.length = length;
  std::memcpy(info.bytes, report, length);
  reports_.push_back(info);
  // Indices stay absolute: the 4097th report evicts index 0, and firstReport_ becomes 1.
  if (reports_.size() > kVhubKeptReports) {
    reports_.pop_front();
    ++firstReport_;
  }
  std::memcpy(previous, device->lastReport, 16);
  // Zeroed first, so a shorter report keeps no bytes of a longer earlier one.
  std::memset(device->lastReport, 0, 16);
  std::memcpy(device->lastReport, report, length);
  return device;
}

int DeviceRecorder::DeviceCount() {
  platform::MutexLock guard(&lock_);
  return static_cast<int>(devices_.size());
}

bool DeviceRecorder::DeviceAt(int index, VhubDeviceInfo* out) {
  platform::MutexLock guard(&lock_);
  if (out == nullptr || index < 0 || index >= static_cast<int>(devices_.size()))
    return false;
  *out = devices_[static_cast<size_t>(index)]->info;
  return true;
}

uint64_t DeviceRecorder::ReportCount() {
  platform::MutexLock guard(&lock_);
  return firstReport_ + reports_.size();
}

bool DeviceRecorder::ReportAt(uint64_t index, VhubReportInfo* out) {
  platform::MutexLock guard(&lock_);
  // The index is checked against firstReport_ before the subtraction, so the unsigned difference
  // cannot wrap.
  if (out == nullptr || index < firstReport_ || index - firstReport_ >= reports_.size()) {
    return false;
  }
  *out = reports_[static_cast<size_t>(index - firstReport_)];
  return true;
}

void DeviceRecorder::Clear() {
  platform::MutexLock guard(&lock_);
  reports_.clear();
  // Report numbering restarts at 0; device ids do not, because nextId_ is kept.
  firstReport_ = 0;
  // Dead devices are forgotten from the list; their objects stay, so stale handles stay refusable.
  std::vector<std::unique_ptr<Device>> kept;
  for (auto& device : devices_) {
    if (device->info.alive)
      kept.push_back(std::move(device));
    else
      graveyard_.push_back(std::move(device));
  }
  devices_ = std::move(kept);
}

void DeviceRecorder::FailNextCreate(uint32_t kind) {
  platform::MutexLock guard(&lock_);
  failKind_ = kind;
}

int DeviceRecorder::LiveDevices() {
  platform::MutexLock guard(&lock_);
  return static_cast<int>(live_.size());
}

}  // namespace vhub
