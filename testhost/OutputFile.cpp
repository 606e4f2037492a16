#include "OutputFile.h"

#include <endian.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The temporary being written, for the signal handler: a fixed buffer, so the handler
// needs nothing but unlink.
char g_temporary[PATH_MAX];
std::atomic<bool> g_temporary_live{false};
void (*g_temporary_created_hook)() = nullptr;
void (*g_temporary_creating_hook)() = nullptr;

// Set while a temporary is being created and recorded. The creating thread holds the
// interrupts off meanwhile, but one sent to the process may be taken by another thread
// (the plug-in's and the platforms' workers): its handler waits for the record, which
// takes no more than the create.
std::atomic<bool> g_temporary_creating{false};

void OnInterrupt(int signal_number) {
  while (g_temporary_creating.load()) {
  }
  if (g_temporary_live.load()) unlink(g_temporary);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);  // delivered once this handler returns
}

void Track(const std::string& temporary) {
  if (temporary.size() >= sizeof g_temporary) return;  // open() refuses such a name anyway
  std::memcpy(g_temporary, temporary.c_str(), temporary.size() + 1);
  g_temporary_live.store(true);
}

void Untrack() { g_temporary_live.store(false); }

std::string CannotWrite(const std::string& path, int error_number) {
  return "cannot write " + path + ": " + std::strerror(error_number);
}

// "" or ".../": what a name in the same directory as path starts with.
std::string DirectoryPrefix(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

std::string DirectoryOf(const std::string& path) {
  const std::string prefix = DirectoryPrefix(path);
  return prefix.empty() ? "." : prefix == "/" ? prefix : prefix.substr(0, prefix.size() - 1);
}

// A short, unpredictable name in the output's directory, created exclusively and never
// through a link, readable by the owner alone until the picture is whole.
int CreateTemporary(const std::string& path, std::string* temporary) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string directory = DirectoryPrefix(path);
  std::random_device random;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = directory + ".tapeloom-";
    for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) *temporary = name;
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// CreateTemporary, recorded for removal with the interrupts held off in between, so no
// interrupt can end the process with a temporary it does not know of.
int CreateRecordedTemporary(const std::string& path, std::string* temporary) {
  sigset_t interrupts, saved;
  sigemptyset(&interrupts);
  for (const int signal_number : kInterrupts) sigaddset(&interrupts, signal_number);
  pthread_sigmask(SIG_BLOCK, &interrupts, &saved);
  g_temporary_creating.store(true);
  const int fd = CreateTemporary(path, temporary);
  const int created_errno = errno;
  if (fd >= 0) {
    if (g_temporary_creating_hook != nullptr) g_temporary_creating_hook();
    Track(*temporary);
  }
  g_temporary_creating.store(false);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = created_errno;
  return fd;
}

bool HasCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective >> (capability % 32) & 1) != 0;
}

// The kernel's protected-symlinks rule, applied whether or not the system enforces it:
// a link in a sticky, world-writable directory is followed only by its owner or when the
// directory's owner made it, so a link planted in a shared directory never leads a run
// (a root run least of all) to write where its planter chose.
bool MayFollow(const struct stat& link, const std::string& link_path) {
  struct stat directory;
  if (stat(DirectoryOf(link_path).c_str(), &directory) != 0) return false;
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == geteuid() || link.st_uid == directory.st_uid;
}

// Putting the picture in place replaces the old file's directory entry, which a sticky
// directory allows its owner, the file's owner and a holder of CAP_FOWNER only.
bool MayReplace(const std::string& path, const struct stat& file) {
  struct stat directory;
  if (stat(DirectoryOf(path).c_str(), &directory) != 0) return true;  // the create will say why
  const uid_t me = geteuid();
  return (directory.st_mode & S_ISVTX) == 0 || file.st_uid == me || directory.st_uid == me ||
         HasCapability(CAP_FOWNER);
}

// What an output names once its links are followed.
struct Target {
  enum Kind {
    kNone,        // nothing yet: a new file
    kRegular,     // replaced
    kOther,       // a FIFO, a device or a socket: written into
    kDescriptor,  // an open file's descriptor link (/dev/stdout, /proc/self/fd/N): written into
  } kind = kNone;
  std::string path;      // the file itself, its links followed
  int descriptor = -1;   // kDescriptor: this process's descriptor, or -1 to open path
  struct stat st = {};   // kRegular and kOther
};

// This process's descriptor that a link in /proc names, if any.
int OwnDescriptor(const std::string& link_path) {
  const std::string name = link_path.substr(link_path.rfind('/') + 1);
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  char directory[PATH_MAX], own[PATH_MAX];
  if (realpath(DirectoryOf(link_path).c_str(), directory) == nullptr ||
      realpath("/proc/self/fd", own) == nullptr || std::strcmp(directory, own) != 0) {
    return -1;
  }
  return std::atoi(name.c_str());
}

// The target of the link at `at`, counted against the kernel's limit of 40 links a
// lookup follows; false with errno past that limit or for a link not to be followed.
bool ReadLinkToFollow(const std::string& at, const struct stat& st, int* links, std::string* target) {
  if (++*links > 40) {
    errno = ELOOP;
    return false;
  }
  if (!MayFollow(st, at)) {
    errno = EACCES;
    return false;
  }
  char text[PATH_MAX];
  const ssize_t n = readlink(at.c_str(), text, sizeof text - 1);
  if (n < 0) return false;
  *target = std::string(text, static_cast<size_t>(n));
  return true;
}

bool InProc(const std::string& directory) {
  struct statfs fs;
  return statfs(directory.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Rewrites the directories on path with their links replaced by what they name, so that
// the rule for links in shared directories holds for a directory link too (/tmp/planted/x
// as much as /tmp/planted). A link in /proc is left for the kernel: its target is an open
// file or a process's directory, not a name. False with errno as a lookup of path fails.
bool FollowDirectoryLinks(std::string* path, int* links) {
  const size_t slash = path->rfind('/');
  if (slash == std::string::npos) return true;
  std::deque<std::string> rest;
  const auto prepend = [&rest](const std::string& names) {
    std::deque<std::string> these;
    for (size_t at = 0; at <= names.size();) {
      const size_t end = std::min(names.find('/', at), names.size());
      if (end > at) these.push_back(names.substr(at, end - at));
      at = end + 1;
    }
    rest.insert(rest.begin(), these.begin(), these.end());
  };
  prepend(path->substr(0, slash));
  std::string done = (*path)[0] == '/' ? "/" : "";
  while (!rest.empty()) {
    const std::string at = done + rest.front();
    rest.pop_front();
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode) && !InProc(DirectoryOf(at))) {
      std::string text;
      if (!ReadLinkToFollow(at, st, links, &text)) return false;
      if (text[0] == '/') done = "/";
      prepend(text);
      continue;
    }
    if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    done = at + "/";
  }
  *path = done + path->substr(slash + 1);
  return true;
}

// Follows the output's links one by one, as the kernel would, up to a descriptor link in
// /proc, whose target is an open file rather than a name; false with errno when that
// can't be done (a missing directory on the way, a file where a directory should be, no
// search permission, a link not to be followed, a directory).
bool ResolveOutput(const std::string& path, Target* target) {
  std::string at = path;
  for (int links = 0;;) {
    if (!FollowDirectoryLinks(&at, &links)) return false;
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      target->kind = Target::kNone;
      target->path = at;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
      }
      target->kind = S_ISREG(st.st_mode) ? Target::kRegular : Target::kOther;
      target->path = at;
      target->st = st;
      return true;
    }
    if (InProc(DirectoryOf(at))) {
      target->kind = Target::kDescriptor;
      target->path = at;
      target->descriptor = OwnDescriptor(at);
      return true;
    }
    std::string text;
    if (!ReadLinkToFollow(at, st, &links, &text)) return false;
    at = text[0] == '/' ? text : DirectoryPrefix(at) + text;
  }
}

int OpenForWriting(const Target& target) {
  return target.descriptor >= 0 ? fcntl(target.descriptor, F_DUPFD_CLOEXEC, 0)
                                : open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

mode_t ProcessUmask() {
  // Read once, by the first output's check, before the plug-in starts any thread that could
  // create a file in the moment the mask is cleared.
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

// The parts of a stored ACL, little-endian: a version word, then (tag, permissions,
// id) entries.
constexpr size_t kAclHeader = 4;
constexpr size_t kAclEntry = 8;
constexpr uint16_t kAclUserObject = 0x01;
constexpr uint16_t kAclGroupObject = 0x04;
constexpr uint16_t kAclMask = 0x10;
constexpr uint16_t kAclOther = 0x20;
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

// The permissions of an ACL's entry with this tag (one without an id), or -1.
int AclEntry(const std::vector<char>& acl, uint16_t wanted) {
  for (size_t at = kAclHeader; at + kAclEntry <= acl.size(); at += kAclEntry) {
    uint16_t tag, permissions;
    std::memcpy(&tag, &acl[at], 2);
    std::memcpy(&permissions, &acl[at + 2], 2);
    if (le16toh(tag) == wanted) return le16toh(permissions) & 7;
  }
  return -1;
}

void ClearGroupEntryOfAcl(std::vector<char>* acl) {
  for (size_t at = kAclHeader; at + kAclEntry <= acl->size(); at += kAclEntry) {
    uint16_t tag;
    std::memcpy(&tag, &(*acl)[at], 2);
    if (le16toh(tag) == kAclGroupObject) std::memset(&(*acl)[at + 2], 0, 2);
  }
}

bool GetAttribute(const char* file, const char* name, std::vector<char>* value) {
  const ssize_t size = getxattr(file, name, nullptr, 0);
  if (size < 0) return false;
  value->resize(static_cast<size_t>(size));
  const ssize_t got = getxattr(file, name, value->data(), value->size());
  if (got < 0) return false;
  value->resize(static_cast<size_t>(got));
  return true;
}

// Carries the old file's user and trusted attributes and its access ACL to the
// replacement where this process may set them (security ones, such as file capabilities,
// were granted to the old file, as the set-id bits were). An ACL that names the owning
// group is carried without that group's entry when the group could not be kept. Returns
// the group-class permissions the replacement may have: the old ones if its ACL came
// along or it had none (then they are the group's), else only what the owning group was
// granted, if it was kept.
mode_t CarryAttributes(int old_file, int fd, const struct stat& old_stat, bool group_kept) {
  const mode_t group_class = old_stat.st_mode & S_IRWXG;
  // By name through /proc: a descriptor opened O_PATH takes no f*xattr call.
  const std::string old_path = "/proc/self/fd/" + std::to_string(old_file);
  std::vector<char> names;
  const ssize_t size = listxattr(old_path.c_str(), nullptr, 0);
  if (size > 0) {
    names.resize(static_cast<size_t>(size));
    const ssize_t got = listxattr(old_path.c_str(), names.data(), names.size());
    names.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  bool had_acl = false, acl_carried = false;
  int group_entry = -1;
  std::vector<char> value;
  for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    const bool acl = std::strcmp(name, kAccessAcl) == 0;
    if (!acl && std::strncmp(name, "user.", 5) != 0 && std::strncmp(name, "trusted.", 8) != 0) continue;
    if (!GetAttribute(old_path.c_str(), name, &value)) {
      if (acl) had_acl = true;  // there, but unreadable: nothing known of the group's part
      continue;
    }
    if (acl) {
      had_acl = true;
      group_entry = AclEntry(value, kAclGroupObject);
      if (!group_kept) ClearGroupEntryOfAcl(&value);
    }
    const bool set = fsetxattr(fd, name, value.data(), value.size(), 0) == 0;
    if (acl) acl_carried = set;
  }
  // One the directory's default ACL gave the temporary is no grant of the old file's.
  if (!acl_carried) (void)fremovexattr(fd, kAccessAcl);
  if (!group_kept) return acl_carried ? group_class : 0;
  if (!had_acl || acl_carried) return group_class;
  // The group-class bits were the ACL's mask, the most any entry may have; the owning
  // group had its entry's permissions within it.
  return group_entry < 0 ? 0 : group_class & (static_cast<mode_t>(group_entry) << 3);
}

// The replacement of a regular file takes its owner and group where this process may give
// them (a root run must not hand a user's file to root), else its group alone, its
// attributes as CarryAttributes says, and its permissions but the set-id bits, which were
// granted to the old program, not to a picture written by whoever runs this. Nothing it
// grants is more than the old file granted. Best effort: a file system without owners or
// permissions keeps what the create gave.
void KeepOwnerAndMode(int fd, int old_file) {
  struct stat old_stat;
  if (fstat(old_file, &old_stat) != 0) return;
  if (fchown(fd, old_stat.st_uid, old_stat.st_gid) != 0) {
    (void)fchown(fd, static_cast<uid_t>(-1), old_stat.st_gid);
  }
  struct stat now;
  const bool group_kept = fstat(fd, &now) == 0 && now.st_gid == old_stat.st_gid;
  const mode_t group_class = CarryAttributes(old_file, fd, old_stat, group_kept);
  const mode_t mode = old_stat.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID | S_IRWXG);
  (void)fchmod(fd, mode | group_class);
}

// The mode a plain create (0666) would give a new file in directory. Where the directory
// has a default ACL, that create takes the file's permissions from it and not from the
// umask; the temporary, created for its owner alone, lost them.
mode_t NewFileMode(const std::string& directory) {
  std::vector<char> acl;
  if (!GetAttribute(directory.c_str(), kDefaultAcl, &acl)) return 0666 & ~ProcessUmask();
  const int owner = AclEntry(acl, kAclUserObject);
  const int mask = AclEntry(acl, kAclMask);
  const int group_class = mask >= 0 ? mask : AclEntry(acl, kAclGroupObject);
  const int other = AclEntry(acl, kAclOther);
  if (owner < 0 || group_class < 0 || other < 0) return 0666 & ~ProcessUmask();
  return static_cast<mode_t>(owner << 6 | group_class << 3 | other) & 0666;
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Abandon() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    Untrack();
    temporary_.clear();
  }
  if (old_file_ >= 0) close(old_file_);
  old_file_ = -1;
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Abandon();
  path_ = path;
  Target target;
  if (!ResolveOutput(path, &target)) {
    *error = CannotWrite(path, errno);
    return false;
  }
  int fd = -1;
  if (target.kind == Target::kDescriptor || target.kind == Target::kOther) {
    fd = OpenForWriting(target);
    if (fd < 0) {
      *error = CannotWrite(path, errno);
      return false;
    }
    // Replaced by a regular file since it was looked at: never write into one in place.
    struct stat opened;
    if (target.kind == Target::kOther && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
      close(fd);
      fd = -1;
      target.kind = Target::kRegular;
    }
  }
  if (target.kind == Target::kRegular) {
    // Held from here to the rename, so the attributes carried are those of the file that
    // was checked, whatever happens to the name meanwhile.
    old_file_ = open(target.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat old_stat;
    if (old_file_ >= 0 && (fstat(old_file_, &old_stat) != 0 || !S_ISREG(old_stat.st_mode))) {
      close(old_file_);  // gone or no longer a file: the picture is then a new file
      old_file_ = -1;
    }
    if (old_file_ >= 0 && !MayReplace(target.path, old_stat)) {
      Abandon();
      *error = CannotWrite(path, EPERM);
      return false;
    }
  }
  if (fd < 0) {
    fd = CreateRecordedTemporary(target.path, &temporary_);
    if (fd < 0) {
      const int saved = errno;
      Abandon();
      *error = CannotWrite(path, saved);
      return false;
    }
    destination_ = target.path;
  }
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    const int saved = errno;
    close(fd);
    Abandon();
    *error = CannotWrite(path, saved);
    return false;
  }
  if (!temporary_.empty() && g_temporary_created_hook != nullptr) g_temporary_created_hook();
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (stream_ == nullptr) {
    *error = CannotWrite(path_, EBADF);
    return false;
  }
  int failure = 0;
  errno = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) failure = errno != 0 ? errno : EIO;
  if (failure == 0 && !temporary_.empty()) {
    const int fd = fileno(stream_);
    if (old_file_ >= 0) {
      KeepOwnerAndMode(fd, old_file_);
    } else {
      (void)fchmod(fd, NewFileMode(DirectoryOf(destination_)));
    }
  }
  const int closed = std::fclose(stream_);
  stream_ = nullptr;
  if (failure == 0 && closed != 0) failure = errno;
  if (failure == 0 && !temporary_.empty() &&
      std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    Abandon();
    *error = CannotWrite(path_, failure);
    return false;
  }
  Untrack();
  temporary_.clear();
  Abandon();
  return true;
}

bool CheckOutputWritable(const std::string& path, std::string* error) {
  ProcessUmask();
  Target target;
  if (!ResolveOutput(path, &target)) {
    *error = CannotWrite(path, errno);
    return false;
  }
  if (target.kind == Target::kDescriptor && target.descriptor >= 0) {
    const int flags = fcntl(target.descriptor, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return true;
    *error = CannotWrite(path, EBADF);
    return false;
  }
  // A FIFO is not opened here: a reader would take the close for the end of the output.
  if (target.kind == Target::kDescriptor || target.kind == Target::kOther) {
    if (access(target.path.c_str(), W_OK) == 0) return true;
    *error = CannotWrite(path, errno);
    return false;
  }
  if (target.kind == Target::kRegular && !MayReplace(target.path, target.st)) {
    *error = CannotWrite(path, EPERM);
    return false;
  }
  std::string temporary;
  const int fd = CreateRecordedTemporary(target.path, &temporary);
  if (fd < 0) {
    *error = CannotWrite(path, errno);
    return false;
  }
  close(fd);
  unlink(temporary.c_str());
  Untrack();
  return true;
}

bool IsStandardOutput(const std::string& path) {
  struct stat output, standard_output;
  return stat(path.c_str(), &output) == 0 && fstat(STDOUT_FILENO, &standard_output) == 0 &&
         output.st_dev == standard_output.st_dev && output.st_ino == standard_output.st_ino;
}

void SetUpOutputSignals() {
  for (const int signal_number : kInterrupts) {
    struct sigaction old_action;
    if (sigaction(signal_number, nullptr, &old_action) != 0 || old_action.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
  // A write past the file-size limit then fails as a write (EFBIG) and takes the ordinary
  // failure's road, instead of ending the process with the temporary in place.
  struct sigaction old_action;
  if (sigaction(SIGXFSZ, nullptr, &old_action) == 0 && old_action.sa_handler == SIG_DFL) {
    std::signal(SIGXFSZ, SIG_IGN);
  }
}

void SetTemporaryCreatedHook(void (*hook)()) { g_temporary_created_hook = hook; }

void SetTemporaryCreatingHook(void (*hook)()) { g_temporary_creating_hook = hook; }
