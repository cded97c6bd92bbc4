// Named event (CreateEventW / OpenEventW / SetEvent / ResetEvent / WaitForSingleObject) scoped to
// the POSIX session, or to the machine with the "Global\" prefix ("Session\<sid>\" reaches
// another session's names; see NamedObject.h).
//
// The state lives in a small shared file mapping, so every process with a handle sees it. Besides
// the Windows state an event counts how often it was set, so that a watcher in another process can
// follow a heartbeat: SetCount and WaitForSetCountAbove.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/NamedObject.h"
#include "platform/WaitResult.h"

namespace platform {

class NamedEvent {
 public:
  // Creates the event or opens the existing one. When it existed, the handle is returned, the
  // last error is 183 (ERROR_ALREADY_EXISTS) and the two flags are ignored; otherwise the last
  // error is 0. Null with the last error set on failure.
  static std::unique_ptr<NamedEvent> Create(const std::string& name,
                                            bool manualReset,
                                            bool initialState);

  // Opens an existing event; null with last error 2 (ERROR_FILE_NOT_FOUND) when none exists.
  static std::unique_ptr<NamedEvent> Open(const std::string& name);

  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Signals the event and counts the set; wakes every waiter (an auto-reset event lets one
  // through).
  bool Set();

  // Clears the signalled state.
  bool Reset();

  // Waits up to timeoutMs (kInfinite: no bound) for the signalled state: kWaitObject0 or
  // kWaitTimeout. An auto-reset event is cleared by the wait that takes it.
  uint32_t Wait(uint32_t timeoutMs);

  // Whether the event is signalled, without taking it.
  bool IsSet() const;

  // How often the event was set since it was created.
  uint64_t SetCount() const;

  // Waits up to timeoutMs until the set count is above count; true when it is, with the count in
  // *now (when not null). For watchers: they do not disturb the state.
  bool WaitForSetCountAbove(uint64_t count, uint32_t timeoutMs, uint64_t* now);

  struct Shared;

 private:
  NamedEvent(std::unique_ptr<NamedObject> object, Shared* shared)
      : object_(std::move(object)), shared_(shared) {}
  static std::unique_ptr<NamedEvent> Map(std::unique_ptr<NamedObject> object);

  std::unique_ptr<NamedObject> object_;
  Shared* shared_;
};

}  // namespace platform
