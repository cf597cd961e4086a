// Every file the program writes appears under its name only when it is
// complete: it is written in an anonymous temporary file in the target's
// folder (or, where the file system has none, a hidden named one that the
// signal handlers remove) and linked or renamed into place at the end.
#pragma once

#include <string>

namespace twcli {

class AtomicFile {
 public:
  // Creates the temporary file in the folder of target; throws ToolError.
  // anonymous false takes the named temporary file, as on a file system
  // without anonymous ones.
  explicit AtomicFile(const std::string& target, bool anonymous = true);
  // Removes the temporary file unless commit() succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The open temporary file, for reading and writing.
  int fd() const { return descriptor; }
  const std::string& target() const { return targetPath; }

  // Flushes the file to disk, puts it in place (replacing an existing file,
  // whose permissions it takes; a new file gets 0666 less the umask) and
  // closes it. Throws ToolError; the target is then untouched.
  void commit();

 private:
  std::string targetPath;
  std::string folder;
  std::string temporary;  // a named temporary file; empty for an anonymous one
  int slot = -1;          // in the registry the signal handlers clean up
  int descriptor = -1;

  void linkIntoPlace();
};

// Installs handlers for every signal that ends the program (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, ...) that remove the named
// temporary files still open and then end the program by the signal.
// Anonymous temporary files need none: they vanish with the process,
// however it ends.
void removeTemporaryFilesOnSignals();

}  // namespace twcli
