/*
 * Starts a program under a small /bin/sh host that writes the program's exit code into the
 * platform's "elevation" folder, logs each run to runs.log, and lets a later process find that
 * code from the host's pid and creation time. ShellRunElevated checks the decline marker, the file
 * and the folder before anything starts. The host names its record by its own pid and its start in
 * clock ticks (field 22 of /proc/<pid>/stat). ProcessCreationTime turns such a tick count into
 * FILETIME units and RecordedElevatedExitCode reverses that step to rebuild the record's name, so
 * both must see the same boot time and tick rate.
 */
#include "platform/ElevatedRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/LastError.h"
#include "platform/PlatformRoot.h"
#include "platform/ServiceStore.h"

namespace platform {
namespace {

constexpr uint32_t kErrorDirectory = 267;  // ERROR_DIRECTORY
// Used only for a file without its execute bit: the loader is then the program and takes the file
// as its first argument.
constexpr char kLoader[] = "/lib64/ld-linux-x86-64.so.2";
constexpr uint64_t kEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in FILETIME units

// The host: runs the program, records its exit code under its own id and start time, and exits
// with it. The program and its arguments are positional parameters, never part of the script.
constexpr char kHostScript[] =
    "record=\"$1\"; shift; \"$@\"; code=$?; "
    "start=$(cut -d' ' -f22 /proc/$$/stat); "
    "echo $code > \"$record/exit-$$-$start.tmp\" && "
    "mv \"$record/exit-$$-$start.tmp\" \"$record/exit-$$-$start\"; exit $code";

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Seconds since 1970 at which the system booted, from the "btime" line of /proc/stat; 0 when the
// file cannot be opened or has no such line.
uint64_t BootTimeSeconds() {
  FILE* f = std::fopen("/proc/stat", "re");
  if (f == nullptr)
    return 0;
  char line[256];
  unsigned long long boot = 0;
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::sscanf(line, "btime %llu", &boot) == 1)
      break;
  }
  std::fclose(f);
  return boot;
}

}  // namespace

// Example with 100 ticks a second: each tick is 100000 FILETIME units, so a boot at 1000 s and a
// start 250 ticks later give kEpochAsFileTime + 1000 * 10^7 + 250 * 10^5.
uint64_t ProcessCreationTime(pid_t pid) {
  const uint64_t ticks = ServiceStore::ProcessStartTime(pid);
  if (ticks == 0)
    return 0;
  const uint64_t hz = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
  return kEpochAsFileTime + BootTimeSeconds() * 10000000ull + ticks * (10000000ull / hz);
}

std::unique_ptr<Process> ShellRunElevated(const std::string& file,
                                          const std::string& parameters,
                                          const std::string& folder,
                                          int showCommand) {
  const std::string records = PlatformFolder("elevation");
  if (records.empty())
    return nullptr;
  // The decline marker is checked first, so a declined prompt reports 1223 even for a missing file
  // or folder.
  if (Exists(records + "/decline")) {
    SetLastError(kErrorCancelled);
    return nullptr;
  }
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(kErrorFileNotFound);
    return nullptr;
  }
  if (!folder.empty() && !Exists(folder)) {
    SetLastError(kErrorDirectory);
    return nullptr;
  }
  // A placeholder program word is put in front so the tail is split as the words that follow a
  // program name, then that word is dropped.
  std::vector<std::string> words = SplitCommandLine("x " + parameters);
  words.erase(words.begin());

  ProcessStartInfo info;
  info.program = "/bin/sh";
  // With sh -c, "elevated-host" becomes $0 and the records folder $1, which the script shifts off
  // before running "$@": the program and its words.
  info.arguments = {"-c", kHostScript, "elevated-host", records};
  if (access(file.c_str(), X_OK) != 0)
    info.arguments.push_back(kLoader);
  info.arguments.push_back(file);
  info.arguments.insert(info.arguments.end(), words.begin(), words.end());
  info.workingFolder = folder;
  std::unique_ptr<Process> process = Process::Start(info);
  if (!process)
    return nullptr;

  // The pid logged is the host's, which is also the pid named in the exit record.
  const std::string line = std::to_string(process->pid()) + "\t" + file + "\t" + parameters + "\t" +
                           folder + "\t" + std::to_string(showCommand) + "\n";
  const int fd =
      open((records + "/runs.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (write(fd, line.data(), line.size()) < 0) {
      // The record is for tests and diagnosis; the program runs either way.
    }
    close(fd);
  }
  // Cleared on success so that a caller reading the last error sees 0 rather than a value left by
  // an earlier call.
  SetLastError(kErrorSuccess);
  return process;
}

bool RecordedElevatedExitCode(pid_t pid, uint64_t creationTime, uint32_t* code) {
  const std::string records = PlatformFolder("elevation");
  // A time at or before 1970 is rejected, which also covers 0 from ProcessCreationTime and keeps
  // the subtraction below from wrapping.
  if (records.empty() || creationTime <= kEpochAsFileTime)
    return false;
  // The record is named by the start in clock ticks; find it from the creation time.
  const uint64_t hz = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
  const uint64_t sinceBoot = creationTime - kEpochAsFileTime - BootTimeSeconds() * 10000000ull;
  // Integer division gives back the exact tick count, because ProcessCreationTime only ever adds
  // whole multiples of the per-tick unit.
  const uint64_t ticks = sinceBoot / (10000000ull / hz);
  // The host writes a .tmp file and renames it, so this name exists only once the code is
  // complete; while the program runs there is no record and the result is false.
  FILE* f = std::fopen(
      (records + "/exit-" + std::to_string(pid) + "-" + std::to_string(ticks)).c_str(), "re");
  if (f == nullptr)
    return false;
  unsigned long value = 0;
  const bool read = std::fscanf(f, "%lu", &value) == 1;
  std::fclose(f);
  if (read)
    *code = static_cast<uint32_t>(value);
  return read;
}

}  // namespace platform
