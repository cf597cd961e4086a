// Every file the program writes appears under its name only when it is
// complete: it is written in an anonymous temporary file in the target's
// folder (or, where the file system has none, a hidden named one that the
// signal handlers remove) and linked or renamed into place at the end.
#pragma once

#include <cstdint>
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
  // whose permissions, and group where the user may give it, it takes; a
  // new file gets 0666 less the umask) and closes it. Throws ToolError; the
  // target is then untouched. A target that is a symbolic link is written
  // through it: the file it points to is replaced, in that file's folder,
  // and the link stays.
  void commit();

 private:
  std::string targetPath;
  std::string folder;
  std::string temporary;  // a named temporary file; empty for an anonymous one
  int slot = -1;          // in the registry the signal handlers clean up
  int descriptor = -1;

  void linkIntoPlace();
};

// The descriptor a path names by itself: 0, 1 and 2 for /dev/stdin,
// /dev/stdout and /dev/stderr, N for /dev/fd/N and /proc/self/fd/N; -1 for
// any other path. Such a path is written through the open descriptor,
// never replaced: the system's link is not the program's to rename over.
int namedDescriptor(const std::string& path);

// The names that stand for this process's standard output: "/dev/stdout",
// "/dev/fd/1", "/proc/self/fd/1". Written to, they write standard output
// itself instead of replacing the link.
inline bool namesStandardOutput(const std::string& path) { return namedDescriptor(path) == 1; }

// The file a written path ends up in: the path itself, or for a symbolic
// link (dangling too) the file at the end of its chain of links. Throws
// ToolError for a loop of links.
std::string linkTarget(const std::string& path);

// True when standard output was closed when the program started (nothing
// may be written there, and a file opened later would take its place).
bool standardOutputClosed();

// The descriptor that carries the program's standard output: 1, or the
// copy of it kept by divertStandardOutput().
int standardOutput();

// Run first, before any file is opened: notes whether standard output is
// closed (standardOutputClosed) and puts /dev/null on each closed standard
// stream, so that no file opened later takes its number.
void claimStandardStreams();

// While audio goes to standard output, anything else written to descriptor
// 1 (a plug-in that prints) goes to standard error: keeps a copy of
// standard output for standardOutput() and points descriptor 1 at standard
// error for the rest of the program.
void divertStandardOutput();

// What writing a path means, decided before any work: a new or a regular
// file is replaced through an AtomicFile; standard output (by one of its
// names), an existing FIFO or character device is written in place; a
// descriptor named by its path (/dev/stderr, /dev/fd/N) open on a FIFO,
// pipe, socket or character device is written through.
enum class OutputKind { replaced, standardOutput, inPlace, descriptor };

// Throws ToolError for a path that is neither: a socket, a block device, a
// folder, a write-protected file (never replaced without being asked), a
// named descriptor that is closed or open on a regular file (which would
// be written from wherever its offset stands: the file is to be named).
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
  // False for a pipe, FIFO or socket, and for a descriptor open for
  // appending (every write lands at the end): nothing written can be
  // sought back to.
  bool seekable() const { return canSeek; }
  // Where the first byte goes: 0, or the offset a descriptor written in
  // place stood at (standard output after other bytes); nothing is
  // written below it.
  int64_t startOffset() const { return start; }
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
  int64_t start = 0;
  std::string shown;
};

// Removes the named temporary files still open; safe in a signal handler
// and at any exit.
void removeTemporaryFiles();

// Installs handlers for every signal whose default action ends the program
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGPWR, the
// real-time signals, ...) that remove the named
// temporary files still open and then end the program by the signal.
// Anonymous temporary files need none: they vanish with the process,
// however it ends. A signal that this process inherited as ignored (as
// nohup leaves SIGHUP) is left ignored.
void removeTemporaryFilesOnSignals();

}  // namespace twcli
