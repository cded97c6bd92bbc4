// App mode: a client whose handshake asks for run level 1 gets the designated application of its
// description started in the console user's session, the wallpaper of the description, and, in
// no-desktop app mode, a bare desktop (Explorer restarted without icons, its taskbar hidden).
// A repair request ends and restarts the application.
//
// Threads: StartAppCode runs on the thread that connects the client and starts one detached
// launch thread, which works on its own copy of the state; Repair runs on the caller's thread.
// Two launches at once start the application once: the first-start rule is taken under one lock.
#pragma once

#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "platform/NamedEvent.h"
#include "server/core/AppModeEntity.h"
#include "server/core/AppModeSystem.h"

namespace Sarvon {

// The app mode's state of the server (the Conductor holds it for the life of the process).
class AppModeState {
 public:
  explicit AppModeState(AppModeTiming timing = AppModeTiming());

  // The decoded description (ANSI code page) and the run level of the last StartAppCode.
  std::string Description() const;
  int RunLevel() const;
  void Store(std::string description, int runLevel);

  const AppModeTiming& timing() const { return timing_; }
  // Set the first time the no-desktop mode is switched on; shared with the launch threads.
  const std::shared_ptr<platform::NamedEvent>& noDesktopEvent() const { return event_; }

 private:
  AppModeTiming timing_;
  std::shared_ptr<platform::NamedEvent> event_;
  mutable platform::Mutex lock_;
  std::string description_ GUARDED_BY(lock_);
  int runLevel_ GUARDED_BY(lock_) = 0;
};

// The longest application description taken from a client, after base64 decoding.
constexpr size_t kMaxDescriptionSize = 64 * 1024;

// The app mode's waits with the shell's path and folder from Server.ini [config] shellPath and
// shellDir (defaults "c:/windows/explorer.exe" and "c:/windows/").
AppModeTiming AppModeTimingFromSettings();

// Reads a decoded description into *entity: an empty text gives empty fields; a text that is not
// a JSON object of texts, or is nested too deeply, is refused with a log line (false, every field
// empty).
bool ReadAppDescription(const std::string& description, AppModeEntity* entity);

// Decodes (base64, UTF-8 to the ANSI code page) and stores the description, then starts the
// launch thread. A description that is too large or nested too deeply is refused with a log
// line and launches nothing.
void StartAppCode(AppModeState& state, const std::string& appcode, int runLevel);
// The launch thread's body: 0, or -1 when none of the application's files appeared.
int StartGameThread(const std::string& description,
                    int runLevel,
                    const AppModeTiming& timing,
                    std::shared_ptr<platform::NamedEvent> noDesktopEvent);

int Repair(const AppModeState& state, const std::string& mode);
// Ends the processes named in repair.cfg next to the program.
int RepairDesktopMode(const std::string& description);
// Ends the application's processes and starts every one of its paths.
int RestartApp(const std::string& description);

}  // namespace Sarvon
