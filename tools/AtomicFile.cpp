#include "tools/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "tools/ToolError.h"

namespace twcli {

namespace fs = std::filesystem;

namespace {

// The named temporary files being written, for the signal handler. Fixed
// slots, so the handler touches nothing but plain memory and unlink().
constexpr int kTempSlots = 256;
char gTempPaths[kTempSlots][4096];
std::atomic<int> gTempState[kTempSlots];  // 0 free, 1 claimed, 2 path ready

int registerTemporary(const std::string& path) {
  if (path.size() >= sizeof gTempPaths[0]) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    int expected = 0;
    if (gTempState[i].compare_exchange_strong(expected, 1)) {
      std::memcpy(gTempPaths[i], path.c_str(), path.size() + 1);
      gTempState[i].store(2);
      return i;
    }
  }
  return -1;
}

void unregisterTemporary(int slot) {
  if (slot >= 0) gTempState[slot].store(0);
}

void onSignal(int signal) {
  removeTemporaryFiles();
  // The default action, once this handler returns and unblocks the signal.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// A signal the parent set to be ignored stays ignored (nohup's SIGHUP, a
// shell's SIGPIPE or SIGXFSZ): the program then sees the failed write
// instead of dying.
void handleUnlessIgnored(int signal) {
  struct sigaction previous {};
  if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  std::signal(signal, &onSignal);
}

mode_t processUmask() {
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

// A hidden name in the folder, short whatever the target's name, so it fits
// wherever the target fits: the prefix and 12 letters or digits.
constexpr char kTemporaryPrefix[] = ".tarnwhistle-";
constexpr size_t kTemporaryLetters = 12;
constexpr char kTemporaryChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";

std::string temporaryName(const std::string& folder) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = kTemporaryPrefix;
  for (size_t i = 0; i < kTemporaryLetters; ++i) {
    name += kTemporaryChars[random() % (sizeof kTemporaryChars - 1)];
  }
  return (fs::path(folder) / name).string();
}

bool hasTemporaryName(const std::string& name) {
  const size_t prefix = sizeof kTemporaryPrefix - 1;
  return name.size() == prefix + kTemporaryLetters &&
         name.compare(0, prefix, kTemporaryPrefix) == 0 &&
         name.find_first_not_of(kTemporaryChars, prefix) == std::string::npos;
}

// How old a temporary file must be, unchanged, before it can be stale: a
// file just created is not yet locked by its writer.
constexpr time_t kStaleAfterSeconds = 60;

// Removes the temporary files of earlier runs left in folder (by SIGKILL,
// a crash or a power cut): only files of this program's naming, owned by
// this user, unchanged for a minute, and not locked, which every writer's
// file is for as long as the writer lives (flock, released however the
// process ends). Where locks do not work, nothing is removed.
void removeStaleTemporaries(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!hasTemporaryName(name)) continue;
    const std::string path = it->path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_mtime > ::time(nullptr) - kStaleAfterSeconds) {
      continue;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

}  // namespace

void removeTemporaryFiles() {
  for (int i = 0; i < kTempSlots; ++i) {
    if (gTempState[i].load() == 2) ::unlink(gTempPaths[i]);
  }
}

std::string linkTarget(const std::string& path) {
  std::string current = path;
  // As many links as the kernel follows in one path.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<size_t>(n) >= link.size()) return current;
    link.resize(static_cast<size_t>(n));
    const fs::path here(current);
    current = fs::path(link).is_absolute() || !here.has_parent_path()
                  ? link
                  : (here.parent_path() / link).string();
  }
  throw ToolError("output " + path + " is a loop of symbolic links");
}

AtomicFile::AtomicFile(const std::string& target, bool anonymous) : targetPath(linkTarget(target)) {
  const fs::path finalFile(targetPath);
  folder = finalFile.has_parent_path() ? finalFile.parent_path().string() : std::string(".");
  // The finished file gets the permissions of the one it replaces, or the
  // usual ones for a new file.
  struct stat st {};
  const bool replacing = ::stat(targetPath.c_str(), &st) == 0;
  const mode_t mode = replacing ? (st.st_mode & 07777) : (0666 & ~processUmask());
  // An anonymous file first: nothing is left of it however the program
  // ends. It needs /proc to be linked into place later.
  descriptor = anonymous ? ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
  if (descriptor >= 0 &&
      ::access(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), F_OK) != 0) {
    ::close(descriptor);
    descriptor = -1;
  }
  if (descriptor < 0) {
    removeStaleTemporaries(folder);
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
      temporary = temporaryName(folder);
      descriptor = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (descriptor < 0 && errno != EEXIST) break;
    }
    if (descriptor < 0) {
      temporary.clear();
      throw ToolError("cannot create a file in " + folder + ": " + std::strerror(errno));
    }
    slot = registerTemporary(temporary);
  }
  // Held while this process lives: the mark of a temporary file in use.
  ::flock(descriptor, LOCK_EX | LOCK_NB);
  // The group of the file replaced too, where the user may give it (one of
  // their groups, or any as root); else the folder's rules give it. Before
  // the mode, as a change of group clears the set-group-ID bit.
  if (replacing && st.st_gid != ::getegid()) {
    if (::fchown(descriptor, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Not a group of the user's: the folder's rules stand.
    }
  }
  ::fchmod(descriptor, mode);
}

AtomicFile::~AtomicFile() {
  if (descriptor >= 0) ::close(descriptor);
  if (!temporary.empty()) ::unlink(temporary.c_str());
  unregisterTemporary(slot);
}

void AtomicFile::linkIntoPlace() {
  if (temporary.empty()) {
    // Give the anonymous file a hidden name, then rename it over the
    // target: linkat cannot replace an existing file.
    const std::string procPath = "/proc/self/fd/" + std::to_string(descriptor);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = temporaryName(folder);
      slot = registerTemporary(name);
      if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary = name;
        break;
      }
      const int error = errno;
      unregisterTemporary(slot);
      slot = -1;
      if (error != EEXIST) {
        throw ToolError("cannot put the finished file in " + folder + ": " + std::strerror(error));
      }
    }
    if (temporary.empty()) throw ToolError("cannot put the finished file in " + folder);
  }
  if (::rename(temporary.c_str(), targetPath.c_str()) != 0) {
    const int error = errno;
    // Nothing of the file stays: not even under its hidden name.
    ::unlink(temporary.c_str());
    temporary.clear();
    unregisterTemporary(slot);
    slot = -1;
    throw ToolError("cannot move the finished file to " + targetPath + ": " + std::strerror(error));
  }
  temporary.clear();
  unregisterTemporary(slot);
  slot = -1;
}

void AtomicFile::commit() {
  if (::fsync(descriptor) != 0) {
    throw ToolError("writing " + targetPath + " failed: " + std::strerror(errno));
  }
  linkIntoPlace();
  const bool closed = ::close(descriptor) == 0;
  descriptor = -1;
  if (!closed) throw ToolError("writing " + targetPath + " failed: " + std::strerror(errno));
}

namespace {
int gStandardOutput = STDOUT_FILENO;
}  // namespace

int namedDescriptor(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string folder = prefix;
    if (path.compare(0, folder.size(), folder) != 0) continue;
    const std::string digits = path.substr(folder.size());
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return -1;
    }
    return std::stoi(digits);
  }
  return -1;
}

bool standardOutputClosed() {
  // Asked first at the start of the program, before any file is opened.
  static const bool closed = ::fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF;
  return closed;
}

void claimStandardStreams() {
  standardOutputClosed();
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

int standardOutput() { return gStandardOutput; }

void divertStandardOutput() {
  if (gStandardOutput != STDOUT_FILENO) return;
  std::fflush(stdout);
  const int copy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (copy < 0)
    throw ToolError("cannot write standard output: " + std::string(std::strerror(errno)));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(copy);
    throw ToolError("cannot write standard output: " + std::string(std::strerror(errno)));
  }
  gStandardOutput = copy;
}

OutputKind outputKind(const std::string& path) {
  const int named = namedDescriptor(path);
  if (named == STDOUT_FILENO) {
    if (standardOutputClosed()) {
      throw ToolError("standard output is closed; open it, or name the output file");
    }
    return OutputKind::standardOutput;
  }
  struct stat st {};
  if (named >= 0) {
    if (::fstat(named, &st) != 0) {
      throw ToolError("output " + path + " names descriptor " + std::to_string(named) +
                      ", which is not open");
    }
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)) {
      return OutputKind::descriptor;
    }
    if (S_ISREG(st.st_mode)) {
      throw ToolError("output " + path + " is descriptor " + std::to_string(named) +
                      ", open on a regular file, which it would be written into from wherever "
                      "its offset stands; name the file instead");
    }
    throw ToolError("output " + path + " is descriptor " + std::to_string(named) +
                    ", open on neither a file, a pipe nor a device");
  }
  if (::stat(path.c_str(), &st) != 0) return OutputKind::replaced;
  if (S_ISREG(st.st_mode)) {
    if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) {
      throw ToolError("output " + path +
                      " is write-protected; make it writable or remove it to have it replaced");
    }
    return OutputKind::replaced;
  }
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return OutputKind::inPlace;
  const char* what = S_ISDIR(st.st_mode)    ? "a folder"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                                            : "not a regular file";
  throw ToolError("output " + path + " exists and is " + what +
                  "; only a regular file is replaced, and a FIFO or character device written "
                  "in place");
}

OutputFile::OutputFile(const std::string& path, bool anonymous) : shown(path) {
  switch (outputKind(path)) {
    case OutputKind::replaced:
      atomic = std::make_unique<AtomicFile>(path, anonymous);
      return;
    case OutputKind::standardOutput:
      shown = "standard output";
      direct = ::fcntl(standardOutput(), F_DUPFD_CLOEXEC, 3);
      break;
    case OutputKind::inPlace:
      direct = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      break;
    case OutputKind::descriptor:
      direct = ::fcntl(namedDescriptor(path), F_DUPFD_CLOEXEC, 3);
      break;
  }
  if (direct < 0) throw ToolError("cannot write " + shown + ": " + std::strerror(errno));
  const off_t offset = ::lseek(direct, 0, SEEK_CUR);
  const int flags = ::fcntl(direct, F_GETFL);
  canSeek = offset >= 0 && !(flags >= 0 && (flags & O_APPEND));
  start = canSeek ? static_cast<int64_t>(offset) : 0;
}

OutputFile::~OutputFile() {
  if (direct >= 0) ::close(direct);
}

int OutputFile::fd() const { return atomic ? atomic->fd() : direct; }

void OutputFile::write(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd(), bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw ToolError("writing " + shown + " failed: " + std::strerror(n < 0 ? errno : EIO));
    }
    done += static_cast<size_t>(n);
  }
}

void OutputFile::commit() {
  if (atomic) {
    atomic->commit();
    return;
  }
  const bool closed = ::close(direct) == 0;
  direct = -1;
  if (!closed) throw ToolError("writing " + shown + " failed: " + std::strerror(errno));
}

void removeTemporaryFilesOnSignals() {
  processUmask();
  // Every signal whose default action ends the process: all but those
  // that stop it, continue it or are ignored by default, and SIGKILL.
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
                     SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL}) {
    handleUnlessIgnored(signal);
  }
#ifdef SIGPWR
  handleUnlessIgnored(SIGPWR);
#endif
#ifdef SIGSTKFLT
  handleUnlessIgnored(SIGSTKFLT);
#endif
#ifdef SIGRTMIN
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) handleUnlessIgnored(signal);
#endif
#if !defined(__SANITIZE_ADDRESS__)
  // The crash signals too, where no sanitizer wants them for its reports.
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP}) {
    handleUnlessIgnored(signal);
  }
#endif
}

}  // namespace twcli
