#include "tools/PathCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "tools/AtomicFile.h"
#include "tools/ToolError.h"

namespace twcli {

namespace fs = std::filesystem;

namespace {

struct Identity {
  std::optional<std::pair<dev_t, ino_t>> file;  // set when the path exists
  // For a path not there yet: its folder's device and inode, and its name
  // in that folder, so that every spelling of it compares equal.
  std::optional<std::pair<dev_t, ino_t>> folder;
  std::string name;     // the last name component, or the whole path where no folder is known
  bool device = false;  // a character device such as /dev/null: written in place, never lost
};

Identity identityOf(const std::string& path) {
  Identity id;
  struct stat st {};
  // Standard input and the names of open descriptors are what they are open on.
  const int named = path == "-" ? STDIN_FILENO : namedDescriptor(path);
  const bool exists = named == STDOUT_FILENO ? ::fstat(standardOutput(), &st) == 0
                      : named >= 0           ? ::fstat(named, &st) == 0
                                             : ::stat(path.c_str(), &st) == 0;
  if (exists) {
    id.file = std::make_pair(st.st_dev, st.st_ino);
    id.device = S_ISCHR(st.st_mode);
    return id;
  }
  if (named >= 0) return id;  // a closed descriptor: nothing to be the same as
  // Through a dangling link to where the file will be.
  std::string where = path;
  try {
    where = linkTarget(path);
  } catch (const ToolError&) {
  }
  const fs::path file(where);
  id.name = file.filename().string();
  const std::string parent = file.has_parent_path() ? file.parent_path().string() : ".";
  if (!id.name.empty() && id.name != "." && id.name != ".." && ::stat(parent.c_str(), &st) == 0) {
    id.folder = std::make_pair(st.st_dev, st.st_ino);
  } else {
    std::error_code ec;
    id.name = fs::weakly_canonical(where, ec).string();
    if (ec) id.name = where;
  }
  return id;
}

bool same(const Identity& a, const Identity& b) {
  if (a.device && b.device) return false;
  if (a.file || b.file) return a.file && b.file && *a.file == *b.file;
  if (a.name.empty() || b.name.empty()) return false;
  return a.folder == b.folder && a.name == b.name;
}

}  // namespace

void checkFileUses(const std::vector<FileUse>& uses) {
  std::vector<Identity> ids;
  for (const FileUse& use : uses) ids.push_back(identityOf(use.path));
  for (size_t i = 0; i < uses.size(); ++i) {
    if (!uses[i].written) continue;
    for (size_t k = 0; k < uses.size(); ++k) {
      // Two written files are compared once, with the later one as i, while a read file is
      // compared wherever it stands in the list. Two reads of one file are allowed.
      if (k == i || (uses[k].written && k > i) || !same(ids[i], ids[k])) continue;
      if (uses[k].written && !uses[i].source.empty() && !uses[k].source.empty()) {
        throw ToolError("inputs " + uses[k].source + " and " + uses[i].source +
                        " would both be written to " + uses[i].path);
      }
      // What is read, or written earlier, first: "input in.wav and output in.wav".
      throw ToolError(uses[k].label + " and " + uses[i].label + " are the same file");
    }
  }
}

void checkOutputName(const std::string& output) {
  const fs::path file(output);
  const std::string name = file.filename().string();
  const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
  // The limit counts bytes, not characters, so accented letters can use it up sooner. pathconf
  // gives -1 when there is no limit or it cannot tell, and the length test is then skipped.
  const long maxName = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (maxName > 0 && name.size() > static_cast<size_t>(maxName)) {
    throw ToolError("output name " + name + " is " + std::to_string(name.size()) +
                    " bytes long; the file system of " + folder + " allows " +
                    std::to_string(maxName));
  }
  // Creating a file in a folder takes both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    throw ToolError("cannot write into output folder " + folder + ": " + std::strerror(errno));
  }
}

void checkOutputPath(const std::string& path) {
  if (namedDescriptor(path) >= 0) {
    outputKind(path);  // open, and not on a regular file
    return;
  }
  // A link is written through: the folder that matters is its target's.
  const std::string target = linkTarget(path);
  const fs::path dir =
      fs::path(target).has_parent_path() ? fs::path(target).parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    throw ToolError("output folder " + dir.string() + " does not exist");
  }
  if (outputKind(path) == OutputKind::replaced) checkOutputName(target);
}

}  // namespace twcli
