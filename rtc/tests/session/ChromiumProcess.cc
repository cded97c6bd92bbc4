/*
 * Starts the browser binary headless on one URL, with a new temporary profile and its output
 * discarded, and ends it with everything it spawned. Start makes the profile folder, builds the
 * argument list and an environment whose TMPDIR points inside the profile, then spawns the child
 * as leader of a new process group. Kill, which the destructor also runs, signals that whole
 * group, reaps the leader and removes the profile. pid_ stays -1 when spawning fails, so Kill then
 * signals nothing.
 */
#include "ChromiumProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

// The child gets the current environment, except that its TMPDIR is replaced.
extern char** environ;

namespace {
const char kChromium[] = "/usr/bin/chromium";
}

ChromiumProcess::~ChromiumProcess() {
  Kill();
}

bool ChromiumProcess::Available() {
  return access(kChromium, X_OK) == 0;
}

bool ChromiumProcess::Start(const std::string& url) {
  profile_ = testing_support::TempFolder("rtc-chromium-");
  if (!profile_.ok())
    return false;
  const std::string profileArg = "--user-data-dir=" + profile_.path();
  std::vector<std::string> args = {kChromium,
                                   "--headless=new",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-dev-shm-usage",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-extensions",
                                   "--mute-audio",
                                   "--autoplay-policy=no-user-gesture-required",
                                   profileArg,
                                   url};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must outlive posix_spawn.
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // The browser's own scratch folders go inside the profile, so a killed browser leaves nothing
  // behind in the machine's temp folder.
  const std::string scratch = profile_.path() + "/tmp";
  std::filesystem::create_directory(scratch);
  std::vector<std::string> env = {"TMPDIR=" + scratch};
  // Any TMPDIR already set is dropped, so the one pointing into the profile is the only one the
  // browser sees.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("TMPDIR=", 0) != 0)
      env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group id 0 makes the child's pid its group id, which is the group Kill targets with -pid_.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and standard error go to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid_, kChromium, &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    pid_ = -1;
  return pid_ > 0;
}

void ChromiumProcess::Kill() {
  if (pid_ > 0) {
    // A negative pid sends the signal to the whole group; waitpid then reaps the leader so it is
    // not left as a zombie.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  profile_.Remove();
}
