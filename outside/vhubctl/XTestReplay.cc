/*
 * Drives an X display from queued HID reports on one worker thread. Open checks for XTEST; the
 * constructor resolves every usage and modifier bit to an X keycode up front and then starts Run.
 * Queue, called from report threads, copies a report and its predecessor into queue_ and bumps
 * queued_. Run swaps the whole queue out, replays it without the lock, syncs with the server and
 * adds the batch to replayed_, which WaitReplayed compares with queued_. lost_ is handed to
 * common::WatchXConnection; once it is set, items are still counted but no longer sent.
 */
#include "outside/vhubctl/XTestReplay.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstring>

#include "common/XConnectionWatch.h"
#include "outside/vhubctl/HidUsages.h"
#include "platform/KeyboardToggles.h"

namespace vhub {
namespace {

Display* Dpy(void* display) {
  return static_cast<Display*>(display);
}

// Looks only at bytes 2..7, the key slots; byte 0 holds the modifier bits.
bool Contains(const uint8_t* keys, uint8_t usage) {
  for (int i = 2; i < 8; ++i) {
    if (keys[i] == usage)
      return true;
  }
  return false;
}

// Little-endian and signed: bytes 0xF9 0xFF give -7.
int16_t ReadInt16(const uint8_t* p) {
  return static_cast<int16_t>(p[0] | (p[1] << 8));
}

}  // namespace

std::unique_ptr<XTestReplay> XTestReplay::Open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  // The display is closed here because no object exists yet to close it.
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::unique_ptr<XTestReplay>(new XTestReplay(display));
}

XTestReplay::XTestReplay(void* display) : display_(display) {
  common::WatchXConnection(Dpy(display_), &lost_);
  // The key map is read once, here: Xlib reads it lazily otherwise, and a lookup on a connection
  // whose server has gone does not fail cleanly.
  for (int usage = 0; usage < 256; ++usage) {
    const unsigned long keysym = UsageToKeysym(static_cast<uint8_t>(usage));
    // A usage without a keysym gets keycode 0, which PlayKeys skips.
    usageKeycodes_[usage] = keysym != 0 ? XKeysymToKeycode(Dpy(display_), keysym) : 0;
  }
  for (int bit = 0; bit < 8; ++bit)
    modifierKeycodes_[bit] = XKeysymToKeycode(Dpy(display_), ModifierBitToKeysym(bit));
  // This is 0 when no modifier carries Num Lock; ReadToggles then leaves Num Lock alone.
  numLockMask_ = XkbKeysymToModifiers(Dpy(display_), XK_Num_Lock);
  // The thread is started last, so Run sees every table already filled.
  thread_ = std::thread([this] { Run(); });
}

XTestReplay::~XTestReplay() {
  {
    platform::MutexLock guard(&lock_);
    stop_ = true;
  }
  // Run exits only once queue_ is empty, so reports queued before destruction are still replayed;
  // the connection is closed only after join, when no thread uses it any more.
  changed_.notify_all();
  thread_.join();
  common::CloseXConnection(Dpy(display_));
}

void XTestReplay::Queue(uint32_t kind, const uint8_t* report, const uint8_t* previous) {
  Item item{};
  item.kind = kind;
  std::memcpy(item.report, report, 8);
  std::memcpy(item.previous, previous, 8);
  {
    platform::MutexLock guard(&lock_);
    queue_.push_back(item);
    // queued_ counts every report ever queued and never goes down, so it can be compared with
    // replayed_.
    ++queued_;
  }
  changed_.notify_all();
}

bool XTestReplay::WaitReplayed(int timeoutMs) {
  platform::MutexLock guard(&lock_);
  // This is a snapshot, so reports queued during the wait do not extend it. After the connection
  // is lost, Run still counts dropped items, so the wait ends, and lost_ turns the result into
  // false.
  const uint64_t target = queued_;
  return guard.WaitFor(&changed_, std::chrono::milliseconds(timeoutMs), [&]() REQUIRES(lock_) {
    return replayed_ >= target;
  }) && !lost_;
}

void XTestReplay::Run() {
  ReadToggles();
  platform::MutexLock guard(&lock_);
  while (true) {
    guard.Wait(&changed_, [&]() REQUIRES(lock_) { return stop_ || !queue_.empty(); });
    // Woken with stop_ set and nothing left, which means everything queued has been replayed.
    if (queue_.empty())
      break;  // stopping, everything replayed
    std::deque<Item> batch;
    batch.swap(queue_);
    // The lock is released during X calls, so Queue never waits on a slow server.
    guard.Unlock();
    for (const Item& item : batch) {
      if (!lost_)
        Replay(item);
    }
    // The X server has handled the events once it answers a round trip.
    if (!lost_)
      XSync(Dpy(display_), False);
    guard.Lock();
    replayed_ += batch.size();
    changed_.notify_all();
  }
}

void XTestReplay::Replay(const Item& item) {
  // Kind 1 is keys and kinds 2 and 3 are mice; any other kind is dropped but still counted as
  // replayed.
  if (item.kind == 1) {
    PlayKeys(item);
  } else if (item.kind == 2 || item.kind == 3) {
    PlayMouse(item);
  }
}

void XTestReplay::PlayKeys(const Item& item) {
  Display* display = Dpy(display_);
  auto press = [&](uint8_t code, bool down) {
    if (code != 0)
      XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  };
  const uint8_t was = item.previous[0];
  const uint8_t now = item.report[0];
  // Releases first, so that a key moved between positions is not released after its press.
  for (int i = 2; i < 8; ++i) {
    const uint8_t usage = item.previous[i];
    if (usage != 0 && !Contains(item.report, usage))
      press(usageKeycodes_[usage], false);
  }
  // With an all-zero previous report and the report {0x02,0,0x04}, bit 1 presses
  // modifierKeycodes_[1] and then usage 0x04 is pressed; an all-zero report after that releases
  // 0x04 first and then the modifier.
  for (int bit = 0; bit < 8; ++bit) {
    if ((was & (1 << bit)) && !(now & (1 << bit)))
      press(modifierKeycodes_[bit], false);
  }
  for (int bit = 0; bit < 8; ++bit) {
    if (!(was & (1 << bit)) && (now & (1 << bit)))
      press(modifierKeycodes_[bit], true);
  }
  bool toggled = false;
  for (int i = 2; i < 8; ++i) {
    const uint8_t usage = item.report[i];
    if (usage != 0 && !Contains(item.previous, usage)) {
      press(usageKeycodes_[usage], true);
      toggled = toggled || usage == kUsageCapsLock || usage == kUsageNumLock;
    }
  }
  // The sync makes the server apply the lock before its state is read back into the host's
  // toggles.
  if (toggled && !lost_) {
    XSync(display, False);
    ReadToggles();
  }
}

void XTestReplay::PlayMouse(const Item& item) {
  Display* display = Dpy(display_);
  const int16_t x = ReadInt16(item.report + 2);
  const int16_t y = ReadInt16(item.report + 4);
  if (item.kind == 3) {
    const int screen = DefaultScreen(display);
    const long width = DisplayWidth(display, screen);
    const long height = DisplayHeight(display, screen);
    // 0..0x7FFF spans the screen: 0 is the first pixel, 0x7FFF the last.
    const long px = (static_cast<long>(x < 0 ? 0 : x) * (width - 1)) / 0x7FFF;
    // 0x4000 on a 640-wide screen gives 16384 * 639 / 32767 = 319; negative values clamp to 0.
    const long py = (static_cast<long>(y < 0 ? 0 : y) * (height - 1)) / 0x7FFF;
    XTestFakeMotionEvent(display, screen, static_cast<int>(px), static_cast<int>(py), CurrentTime);
  } else if (x != 0 || y != 0) {
    // Relative motion is sent only when x or y is nonzero.
    XTestFakeRelativeMotionEvent(display, x, y, CurrentTime);
  }
  // Report bits 0 left, 1 right, 2 middle are X buttons 1, 3, 2.
  static constexpr unsigned kButtons[3] = {1, 3, 2};
  for (int bit = 0; bit < 3; ++bit) {
    const bool was = item.previous[0] & (1 << bit);
    const bool now = item.report[0] & (1 << bit);
    // Only changed bits send an event, so a held button is pressed once.
    if (was != now)
      XTestFakeButtonEvent(display, kButtons[bit], now ? True : False, CurrentTime);
  }
  // A signed byte: 0xFF is one step down (button 5), and 0 gives no steps.
  const int8_t wheel = static_cast<int8_t>(item.report[1]);
  const unsigned button = wheel > 0 ? 4 : 5;
  const int steps = wheel > 0 ? wheel : -wheel;
  // At most 16 clicks per report, whatever the size of the step count; -128, for example, still
  // gives 16.
  for (int i = 0; i < steps && i < 16; ++i) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
}

// Runs on the worker thread only, at start and after a lock key press.
void XTestReplay::ReadToggles() {
  if (lost_)
    return;
  Display* display = Dpy(display_);
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
    return;
  platform::SetKeyToggled(platform::kVkCapital, (state.locked_mods & LockMask) != 0);
  if (numLockMask_ != 0)
    platform::SetKeyToggled(platform::kVkNumLock, (state.locked_mods & numLockMask_) != 0);
}

}  // namespace vhub
