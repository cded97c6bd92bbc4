// What named mutexes and named events share: a name in the session's namespace, kept as files
// under the platform root. As on Windows, "Global\" names the machine's namespace, "Local\" (or
// no prefix) the caller's session and "Session\<sid>\" another session's, so that a test can
// watch an object of a server it started in a session of its own.
//
// A handle holds a shared lock on the object's presence file for as long as it is open, so the
// object exists exactly while some live process has a handle to it; the kernel drops the locks of
// a process that dies. Creating, opening and the last close are serialised by a lock on the
// namespace folder, so "already exists" is decided once.
//
// Layout: <root>/session-<sid>/ (or <root>/global/) holds ".guard", "<name>.obj" (presence and
// kind) and "<name>.state" (the kind's own state).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class NamedObject {
 public:
  enum class Kind { kMutex, kEvent };

  // Prepares the state file of an object that did not exist (it may hold a dead object's state).
  using Prepare = std::function<bool(int stateFd)>;

  // Creates the object or opens the existing one. *existed tells which. Null with the last error
  // set on failure: 87 for an empty name, 3 for a '\' inside the name, 6 when the name belongs to
  // an object of another kind, otherwise the file error.
  static std::unique_ptr<NamedObject> Create(const std::string& name,
                                             Kind kind,
                                             const Prepare& prepare,
                                             bool* existed);

  // Opens an existing object; null with last error 2 when none exists.
  static std::unique_ptr<NamedObject> Open(const std::string& name, Kind kind);

  // The namespace folder of a name ("Global\x" -> <root>/global, "Session\7\x" ->
  // <root>/session-7, "x" or "Local\x" -> <root>/session-<caller's sid>), created when
  // missing; empty with the last error set on failure (3 for a malformed "Session\" prefix).
  static std::string NamespaceFolder(const std::string& name);

  ~NamedObject();
  NamedObject(const NamedObject&) = delete;
  NamedObject& operator=(const NamedObject&) = delete;

  // The state file, open for reading and writing (close-on-exec).
  int stateFd() const { return stateFd_; }

 private:
  NamedObject(std::string folder, std::string base, int presenceFd, int stateFd)
      : folder_(std::move(folder)),
        base_(std::move(base)),
        presenceFd_(presenceFd),
        stateFd_(stateFd) {}

  static std::unique_ptr<NamedObject> Acquire(const std::string& name,
                                              Kind kind,
                                              const Prepare* prepare,
                                              bool* existed);

  std::string folder_;
  std::string base_;
  int presenceFd_;
  int stateFd_;
};

}  // namespace platform
