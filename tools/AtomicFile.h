// Every file the program writes appears under its name only when it is
// complete: it is written in an anonymous temporary file in the target's
// folder (or, where the file system has none, a hidden named one that the
// signal handlers remove) and linked or renamed into place at the end.
#pragma once

#include <memory>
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

// The names that stand for this process's standard output: "/dev/stdout",
// "/dev/fd/1", "/proc/self/fd/1". Written to, they write standard output
// itself instead of replacing the link.
bool namesStandardOutput(const std::string& path);

// The descriptor that carries the program's standard output: 1, or the
// copy of it kept by divertStandardOutput().
int standardOutput();

// While audio goes to standard output, anything else written to descriptor
// 1 (a plug-in that prints) goes to standard error: keeps a copy of
// standard output for standardOutput() and points descriptor 1 at standard
// error for the rest of the program.
void divertStandardOutput();

// What writing a path means, decided before any work: a new or a regular
// file is replaced through an AtomicFile; standard output (by one of its
// names), an existing FIFO or character device is written in place.
enum class OutputKind { replaced, standardOutput, inPlace };

// Throws ToolError for a path that is neither: a socket, a block device, a
// folder, or a write-protected file (never replaced without being asked).
OutputKind outputKind(const std::string& path);

// One file the program writes, of any kind outputKind allows. "-" is
// standard output too where the caller passes it.
class OutputFile {
 public:
  // Creates the temporary file or opens the target (a FIFO's open waits
  // for its reader); throws ToolError.
  explicit OutputFile(const std::string& path, bool anonymous = true);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const;
  // True for a file replaced through an AtomicFile.
  bool replaces() const { return atomic != nullptr; }
  // False for a pipe, FIFO or socket: nothing written can be sought back to.
  bool seekable() const { return canSeek; }
  // The path, or "standard output".
  const std::string& name() const { return shown; }
  // Writes all of data; throws ToolError.
  void write(const void* data, size_t size);
  // Puts a replaced file in place (AtomicFile::commit) or closes the
  // target's descriptor; throws ToolError when anything failed.
  void commit();

 private:
  std::unique_ptr<AtomicFile> atomic;
  int direct = -1;  // standard output, a FIFO or device written in place
  bool canSeek = true;
  std::string shown;
};

// Installs handlers for every signal that ends the program (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, ...) that remove the named
// temporary files still open and then end the program by the signal.
// Anonymous temporary files need none: they vanish with the process,
// however it ends. A signal that this process inherited as ignored (as
// nohup leaves SIGHUP) is left ignored.
void removeTemporaryFilesOnSignals();

}  // namespace twcli
