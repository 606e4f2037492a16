#include "OutputPath.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <utility>

namespace {

constexpr ino_t kProcRootInode = 1;

bool InProc(int directory) {
  struct statfs fs;
  return fstatfs(directory, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Whether a directory in /proc is this process's table of descriptors, by any of its
// names (self, thread-self, its pid, one of its tasks): the "fd" of this process's
// directory or of one of its tasks' directories.
bool IsOwnDescriptorTable(int directory) {
  const Descriptor owner(openat(directory, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat table, entry, owner_stat, own;
  if (owner.get() < 0 || fstat(directory, &table) != 0 || fstatat(owner.get(), "fd", &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(table, entry) || fstat(owner.get(), &owner_stat) != 0) {
    return false;
  }
  if (stat("/proc/self", &own) == 0 && SameFile(owner_stat, own)) return true;
  const Descriptor tasks(openat(owner.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat tasks_stat;
  return tasks.get() >= 0 && fstat(tasks.get(), &tasks_stat) == 0 && stat("/proc/self/task", &own) == 0 &&
         SameFile(tasks_stat, own);
}

// The link `name` in a directory of /proc's other than its root: its target is an open
// file or a process's file, not a path, and the kernel follows it.
bool FoundInProc(Found* found) {
  const std::string& name = found->name;
  if (!name.empty() && name.size() <= 9 && name.find_first_not_of("0123456789") == std::string::npos &&
      IsOwnDescriptorTable(found->directory.get())) {
    found->kind = Found::kDescriptor;
    found->number = std::atoi(name.c_str());
    return true;
  }
  found->file.Reset(openat(found->directory.get(), name.c_str(), O_PATH | O_CLOEXEC));
  if (found->file.get() < 0 || fstat(found->file.get(), &found->st) != 0) return false;
  if (S_ISDIR(found->st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  found->kind = Found::kProcFile;
  return true;
}

// Puts the names of path in front of those still to walk. A name that ends in a slash
// must be a directory: it is followed by ".".
void Prepend(const std::string& path, std::deque<std::string>* rest) {
  std::deque<std::string> names;
  for (size_t at = 0; at < path.size();) {
    const size_t end = std::min(path.find('/', at), path.size());
    if (end > at) names.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  if (!names.empty() && path.back() == '/') names.push_back(".");
  rest->insert(rest->begin(), names.begin(), names.end());
}

// Where a walk has got to: the directory held, the names still to look up in it, and the
// links followed so far.
struct Walking {
  Descriptor at;
  std::deque<std::string> rest;
  int links = 0;
};

enum class Step { kOn, kArrived, kFailed };

// The link `name`, held as `link`, met in the directory held: in /proc past its root the
// kernel follows it (to the output, or on to the next directory); elsewhere it is
// followed, within the kernel's limit and the protected-symlinks rule, by reading it and
// putting its names in front of the rest, from the root for an absolute one.
Step FollowLink(Walking* walking, const Descriptor& link, const struct stat& link_stat, const std::string& name,
                Found* found) {
  struct stat directory;
  if (fstat(walking->at.get(), &directory) != 0) return Step::kFailed;
  if (InProc(walking->at.get()) && directory.st_ino != kProcRootInode) {
    if (walking->rest.empty()) {
      found->directory = std::move(walking->at);
      found->name = name;
      return FoundInProc(found) ? Step::kArrived : Step::kFailed;
    }
    walking->at.Reset(openat(walking->at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return walking->at.valid() ? Step::kOn : Step::kFailed;
  }
  if (++walking->links > 40) {
    errno = ELOOP;
    return Step::kFailed;
  }
  if (Planted(link_stat, directory)) {
    errno = EACCES;
    return Step::kFailed;
  }
  char text[PATH_MAX];
  const ssize_t n = readlinkat(link.get(), "", text, sizeof text);
  if (n < 0) return Step::kFailed;
  if (n == 0 || n == static_cast<ssize_t>(sizeof text)) {
    errno = n == 0 ? ENOENT : ENAMETOOLONG;
    return Step::kFailed;
  }
  const std::string target(text, static_cast<size_t>(n));
  if (target[0] == '/') walking->at.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!walking->at.valid()) return Step::kFailed;
  Prepend(target, &walking->rest);
  return Step::kOn;
}

}  // namespace

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool Planted(const struct stat& file, const struct stat& directory) {
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return shared && file.st_uid != geteuid() && file.st_uid != directory.st_uid;
}

bool Walk(const std::string& path, Found* found) {
  Walking walking;
  walking.at.Reset(open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!walking.at.valid()) return false;
  Prepend(path, &walking.rest);
  while (!walking.rest.empty()) {
    const std::string name = walking.rest.front();
    walking.rest.pop_front();
    const bool last = walking.rest.empty();
    if (name == "." || name == "..") {
      if (last) break;
      if (name == "..") walking.at.Reset(openat(walking.at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!walking.at.valid()) return false;
      continue;
    }
    Descriptor here(openat(walking.at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!here.valid() && errno == ENOENT && last) {
      found->kind = Found::kNone;
      found->directory = std::move(walking.at);
      found->name = name;
      return true;
    }
    if (!here.valid() || fstat(here.get(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      const Step step = FollowLink(&walking, here, st, name, found);
      if (step == Step::kOn) continue;
      return step == Step::kArrived;
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
      }
      walking.at = std::move(here);
      continue;
    }
    if (S_ISDIR(st.st_mode)) break;
    found->kind = S_ISREG(st.st_mode) ? Found::kRegular : Found::kOther;
    found->directory = std::move(walking.at);
    found->name = name;
    found->file = std::move(here);
    found->st = st;
    return true;
  }
  errno = EISDIR;  // the path ends at a directory
  return false;
}
