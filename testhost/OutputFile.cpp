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

// The signals that end a process by default and that a user, another process or a limit
// sends. Those that report a fault of the process's own code (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, SIGSYS, SIGTRAP) are left as they are: nothing more should run then,
// and the sanitizers report them. SIGXFSZ is made a failed write instead.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGALRM, SIGVTALRM,
                                  SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU,   SIGIO,   SIGPWR,  SIGSTKFLT};

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kEndingSignals) sigaddset(&set, signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) sigaddset(&set, signal_number);
  return set;
}

// The temporary being written, for the signal handler: its directory's descriptor and its
// name there, so the handler needs nothing but unlinkat, wherever the directory has gone.
int g_temporary_directory = -1;
char g_temporary_name[32];
std::atomic<bool> g_temporary_live{false};
void (*g_step_hooks[static_cast<int>(OutputStep::kCount)])() = {};

void Reach(OutputStep step) {
  if (void (*hook)() = g_step_hooks[static_cast<int>(step)]) hook();
}

// Set while a temporary is being created and recorded. The creating thread holds the
// ending signals off meanwhile, but one sent to the process may be taken by another thread
// (the plug-in's and the platforms' workers): its handler waits for the record, which
// takes no more than the create.
std::atomic<bool> g_temporary_creating{false};

// Set by a handler before it looks for a temporary to remove. A create that began after
// that look would leave a file no one removes, so a creator that sees it makes none: the
// run is ending. (Each side writes its flag, then reads the other's: one of them sees.)
std::atomic<bool> g_ending{false};

void OnEndingSignal(int signal_number) {
  g_ending.store(true);
  while (g_temporary_creating.load()) {
  }
  if (g_temporary_live.load()) unlinkat(g_temporary_directory, g_temporary_name, 0);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);  // delivered once this handler returns
}

bool HandleEnding(int signal_number, const sigset_t& ending) {
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  action.sa_mask = ending;
  return sigaction(signal_number, &action, nullptr) == 0;
}

// The signals SetUpOutputSignals gave to OnEndingSignal. A library loaded later may put
// its own handler in its place (the OpenCL compiler's, at the first frame, which lets the
// run go on after SIGQUIT, SIGUSR1 or SIGXCPU), so they are given back to it before each
// temporary is created.
sigset_t g_taken_signals;
bool g_signals_taken = false;

void TakeBackEndingSignals() {
  if (!g_signals_taken) return;
  const sigset_t ending = EndingSignals();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction now;
    if (sigismember(&g_taken_signals, signal_number) != 1 || sigaction(signal_number, nullptr, &now) != 0 ||
        ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == OnEndingSignal)) {
      continue;
    }
    HandleEnding(signal_number, ending);
  }
}

void Track(int directory, const std::string& temporary) {
  std::memcpy(g_temporary_name, temporary.c_str(), temporary.size() + 1);
  g_temporary_directory = directory;
  g_temporary_live.store(true);
}

void Untrack() { g_temporary_live.store(false); }

// A file's own descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~Descriptor() { Reset(); }
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The reason a FIFO or a device is refused that is no longer the file that was looked at.
constexpr int kReplacedMeanwhile = -1;

std::string CannotWrite(const std::string& path, int error_number) {
  return "cannot write " + ShownName(path) + ": " +
         (error_number == kReplacedMeanwhile ? "it was replaced after it was looked at"
                                             : std::strerror(error_number));
}

// A held file's name, for the calls that take no descriptor opened O_PATH.
std::string ByDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A short, unpredictable name in the output's directory, created exclusively and never
// through a link, readable by the owner alone until the picture is whole.
int CreateTemporary(int directory, std::string* temporary) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = ".tapeloom-";
    for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) *temporary = name;
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// CreateTemporary, recorded for removal with the ending signals held off in between, so
// no signal can end the process with a temporary it does not know of.
int CreateRecordedTemporary(int directory, std::string* temporary) {
  const sigset_t ending = EndingSignals();
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &ending, &saved);
  TakeBackEndingSignals();
  g_temporary_creating.store(true);
  if (g_ending.load()) {
    // Another thread's handler is ending the run and may already have looked: wait for
    // the end it has raised rather than make a temporary it won't remove.
    g_temporary_creating.store(false);
    for (;;) pause();
  }
  const int fd = CreateTemporary(directory, temporary);
  const int created_errno = errno;
  if (fd >= 0) {
    Reach(OutputStep::kTemporaryCreating);
    Track(directory, *temporary);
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
bool MayFollow(const struct stat& link, const struct stat& directory) {
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == geteuid() || link.st_uid == directory.st_uid;
}

// Putting the picture in place replaces the old file's directory entry, which a sticky
// directory allows its owner, the file's owner and a holder of CAP_FOWNER only.
bool MayReplace(int directory, const struct stat& file) {
  struct stat held;
  if (fstat(directory, &held) != 0) return true;  // the create will say why
  const uid_t me = geteuid();
  return (held.st_mode & S_ISVTX) == 0 || file.st_uid == me || held.st_uid == me ||
         HasCapability(CAP_FOWNER);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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

// What an output names once its links are followed: the directory that holds it and its
// name there, held, and what is there.
struct Found {
  enum Kind {
    kNone,        // nothing yet: a new file
    kRegular,     // replaced
    kOther,       // a FIFO, a device or a socket: written into
    kDescriptor,  // a link in /proc to this process's descriptor `number`: written through it
    kProcFile,    // any other link in /proc: opened as a shell opens it
  } kind = kNone;
  Descriptor directory;  // O_PATH
  std::string name;
  Descriptor file;       // kRegular, kOther and kProcFile: what was looked at (O_PATH)
  struct stat st = {};   // and its status
  int number = -1;       // kDescriptor
};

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

// Walks path as the kernel does, one name at a time from a held directory: each name is
// opened without following it (O_PATH | O_NOFOLLOW), a link is read from what was opened
// and judged by the directory that holds it, and a directory becomes the next one held;
// so no name is looked up twice, and no string longer than one name or one link is ever
// handed to the kernel. A link in /proc past its root names an open file or a process's
// file rather than a path: the kernel follows it. False with errno as the kernel's lookup
// would fail (a missing directory on the way, a file where a directory should be, no
// search permission, more than 40 links) or for a link not to be followed or a directory.
bool Walk(const std::string& path, Found* found) {
  Descriptor at(open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return false;
  std::deque<std::string> rest;
  Prepend(path, &rest);
  for (int links = 0; !rest.empty();) {
    const std::string name = rest.front();
    rest.pop_front();
    const bool last = rest.empty();
    if (name == "." || name == "..") {
      if (last) break;
      if (name == "..") at.Reset(openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (at.get() < 0) return false;
      continue;
    }
    Descriptor here(openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (here.get() < 0 && errno == ENOENT && last) {
      found->kind = Found::kNone;
      found->directory = std::move(at);
      found->name = name;
      return true;
    }
    if (here.get() < 0 || fstat(here.get(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      struct stat directory;
      if (fstat(at.get(), &directory) != 0) return false;
      if (InProc(at.get()) && directory.st_ino != kProcRootInode) {
        if (last) {
          found->directory = std::move(at);
          found->name = name;
          return FoundInProc(found);
        }
        at.Reset(openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (at.get() < 0) return false;
        continue;
      }
      if (++links > 40) {
        errno = ELOOP;
        return false;
      }
      if (!MayFollow(st, directory)) {
        errno = EACCES;
        return false;
      }
      char text[PATH_MAX];
      const ssize_t n = readlinkat(here.get(), "", text, sizeof text);
      if (n < 0) return false;
      if (n == 0 || n == static_cast<ssize_t>(sizeof text)) {
        errno = n == 0 ? ENOENT : ENAMETOOLONG;
        return false;
      }
      const std::string target(text, static_cast<size_t>(n));
      if (target[0] == '/') at.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (at.get() < 0) return false;
      Prepend(target, &rest);
      continue;
    }
    if (!last) {
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
      }
      at = std::move(here);
      continue;
    }
    if (S_ISDIR(st.st_mode)) break;
    found->kind = S_ISREG(st.st_mode) ? Found::kRegular : Found::kOther;
    found->directory = std::move(at);
    found->name = name;
    found->file = std::move(here);
    found->st = st;
    return true;
  }
  errno = EISDIR;  // the path ends at a directory
  return false;
}

// Opens for writing without waiting where the kernel allows it (a device that would wait
// for a line, say), and for a FIFO with no reader yet, waiting for one, as a plain open
// would; the descriptor then blocks as a plain one does.
int OpenWithoutWaiting(int directory, const char* name, int flags, bool fifo) {
  int fd = openat(directory, name, flags | O_NONBLOCK);
  if (fd < 0 && errno == ENXIO && fifo) fd = openat(directory, name, flags);
  const int file_flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  if (file_flags >= 0 && (file_flags & O_NONBLOCK) != 0) (void)fcntl(fd, F_SETFL, file_flags & ~O_NONBLOCK);
  return fd;
}

// A FIFO, a device or a socket is opened by its name in the held directory, never through
// a link, and must be the file that was looked at; -1 with errno, or kReplacedMeanwhile.
int OpenOther(const Found& found, int* error) {
  const int fd = OpenWithoutWaiting(found.directory.get(), found.name.c_str(),
                                    O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, S_ISFIFO(found.st.st_mode));
  *error = fd < 0 && errno == ELOOP ? kReplacedMeanwhile : errno;  // a link now
  struct stat opened;
  if (fd >= 0 && (fstat(fd, &opened) != 0 || !SameFile(opened, found.st))) {
    close(fd);
    *error = kReplacedMeanwhile;
    return -1;
  }
  return fd;
}

// Another process's open file, or a file of a process's, named in /proc: opened through
// what was looked at, as a shell's ">" opens it (a regular file truncated first).
int OpenProcFile(const Found& found) {
  const bool regular = S_ISREG(found.st.st_mode);
  return OpenWithoutWaiting(AT_FDCWD, ByDescriptor(found.file.get()).c_str(),
                            O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_TRUNC : 0), S_ISFIFO(found.st.st_mode));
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

// What the replacement's group class may hold, and what the old file gave its owning
// group (both as group-class bits).
struct GroupGrants {
  mode_t group_class;
  mode_t owning_group;
};

// Carries the old file's user and trusted attributes and its access ACL to the
// replacement where this process may set them (security ones, such as file capabilities,
// were granted to the old file, as the set-id bits were). An ACL that names the owning
// group is carried without that group's entry when the group could not be kept. The
// group class may hold the old one's permissions if the ACL came along or there was none
// (then they are the group's), else only what the owning group was granted, if it was kept.
GroupGrants CarryAttributes(int old_file, int fd, const struct stat& old_stat, bool group_kept) {
  const mode_t group_class = old_stat.st_mode & S_IRWXG;
  // By name through /proc: a descriptor opened O_PATH takes no f*xattr call.
  const std::string old_path = ByDescriptor(old_file);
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
  // The group-class bits of a file with an ACL are its mask, the most any entry may have;
  // the owning group had its entry's permissions within it.
  const mode_t owning_group =
      !had_acl ? group_class : group_entry < 0 ? 0 : group_class & (static_cast<mode_t>(group_entry) << 3);
  if (!group_kept) return {acl_carried ? group_class : 0, owning_group};
  return {!had_acl || acl_carried ? group_class : owning_group, owning_group};
}

// The replacement of a regular file takes its owner and group where this process may give
// them (a root run must not hand a user's file to root), else its group alone, its
// attributes as CarryAttributes says, and its permissions but the set-id bits, which were
// granted to the old program, not to a picture written by whoever runs this. Nobody gains:
// the people of an owner or a group that could not be kept may now be among the others (or,
// the old owner, in the group), so those classes get no more than the lost class had.
// Best effort: a file system without owners or permissions keeps what the create gave.
void KeepOwnerAndMode(int fd, int old_file) {
  struct stat old_stat;
  if (fstat(old_file, &old_stat) != 0) return;
  if (fchown(fd, old_stat.st_uid, old_stat.st_gid) != 0) {
    (void)fchown(fd, static_cast<uid_t>(-1), old_stat.st_gid);
  }
  struct stat now;
  const bool known = fstat(fd, &now) == 0;
  const bool owner_kept = known && now.st_uid == old_stat.st_uid;
  const bool group_kept = known && now.st_gid == old_stat.st_gid;
  const GroupGrants grants = CarryAttributes(old_file, fd, old_stat, group_kept);
  const mode_t owner = old_stat.st_mode & S_IRWXU;
  mode_t group = grants.group_class;
  mode_t other = old_stat.st_mode & S_IRWXO;
  if (!owner_kept) {
    group &= owner >> 3;
    other &= owner >> 6;
  }
  if (!group_kept) other &= grants.owning_group >> 3;
  (void)fchmod(fd, (old_stat.st_mode & S_ISVTX) | owner | group | other);
}

// The mode a plain create (0666) would give a new file in directory. Where the directory
// has a default ACL, that create takes the file's permissions from it and not from the
// umask; the temporary, created for its owner alone, lost them.
mode_t NewFileMode(int directory) {
  std::vector<char> acl;
  if (!GetAttribute(ByDescriptor(directory).c_str(), kDefaultAcl, &acl)) return 0666 & ~ProcessUmask();
  const int owner = AclEntry(acl, kAclUserObject);
  const int mask = AclEntry(acl, kAclMask);
  const int group_class = mask >= 0 ? mask : AclEntry(acl, kAclGroupObject);
  const int other = AclEntry(acl, kAclOther);
  if (owner < 0 || group_class < 0 || other < 0) return 0666 & ~ProcessUmask();
  return static_cast<mode_t>(owner << 6 | group_class << 3 | other) & 0666;
}

// What refuses a write of what was found, as an errno value, or 0.
int CheckFound(const Found& found, std::set<std::pair<dev_t, ino_t>>* directories) {
  switch (found.kind) {
    case Found::kDescriptor: {
      const int flags = fcntl(found.number, F_GETFL);
      return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? 0 : EBADF;
    }
    case Found::kProcFile:
      // A regular file is opened, to find what refuses a write only at the open (a running
      // program's file, say); nothing else is, since a reader would take the close for the
      // end of the output.
      if (S_ISREG(found.st.st_mode)) {
        const Descriptor opened(open(ByDescriptor(found.file.get()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        return opened.get() >= 0 ? 0 : errno;
      }
      [[fallthrough]];
    case Found::kOther:
      return access(ByDescriptor(found.file.get()).c_str(), W_OK) == 0 ? 0 : errno;
    case Found::kRegular:
    case Found::kNone:
      break;
  }
  if (found.kind == Found::kRegular && !MayReplace(found.directory.get(), found.st)) return EPERM;
  struct stat directory;
  const bool known = fstat(found.directory.get(), &directory) == 0;
  if (known && directories->count({directory.st_dev, directory.st_ino}) != 0) return 0;
  std::string temporary;
  const int fd = CreateRecordedTemporary(found.directory.get(), &temporary);
  if (fd < 0) return errno;
  close(fd);
  unlinkat(found.directory.get(), temporary.c_str(), 0);
  Untrack();
  if (known) directories->insert({directory.st_dev, directory.st_ino});
  return 0;
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Abandon() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) {
    unlinkat(directory_, temporary_.c_str(), 0);
    Untrack();
    temporary_.clear();
  }
  for (int* fd : {&directory_, &old_file_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Abandon();
  path_ = path;
  Found found;
  if (!Walk(path, &found)) {
    *error = CannotWrite(path, errno);
    return false;
  }
  Reach(OutputStep::kLookedAt);
  int fd = -1;
  int failure = 0;
  switch (found.kind) {
    case Found::kDescriptor:
      fd = fcntl(found.number, F_DUPFD_CLOEXEC, 0);
      failure = errno;
      break;
    case Found::kOther:
      fd = OpenOther(found, &failure);
      break;
    case Found::kProcFile:
      fd = OpenProcFile(found);
      failure = errno;
      break;
    case Found::kRegular:
      if (!MayReplace(found.directory.get(), found.st)) {
        failure = EPERM;
        break;
      }
      // Held from here to the rename, so the attributes carried are those of the file that
      // was checked, whatever happens to the name meanwhile.
      old_file_ = found.file.Release();
      [[fallthrough]];
    case Found::kNone:
      directory_ = found.directory.Release();
      name_ = found.name;
      fd = CreateRecordedTemporary(directory_, &temporary_);
      failure = errno;
      break;
  }
  if (fd >= 0) {
    stream_ = fdopen(fd, "wb");
    failure = errno;
    if (stream_ == nullptr) close(fd);
  }
  if (stream_ == nullptr) {
    Abandon();
    *error = CannotWrite(path, failure);
    return false;
  }
  if (!temporary_.empty()) Reach(OutputStep::kTemporaryCreated);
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
      (void)fchmod(fd, NewFileMode(directory_));
    }
    // On the disk before it replaces the old file: a crash after the rename must find the
    // picture there, not an empty file.
    if (fsync(fd) != 0) failure = errno;
  }
  const int closed = std::fclose(stream_);
  stream_ = nullptr;
  if (failure == 0 && closed != 0) failure = errno;
  if (failure == 0 && !temporary_.empty()) {
    Reach(OutputStep::kFlushed);
    if (renameat(directory_, temporary_.c_str(), directory_, name_.c_str()) != 0) failure = errno;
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

bool OutputCheck::Check(const std::string& path, std::string* error) {
  ProcessUmask();
  Found found;
  const int failure = Walk(path, &found) ? CheckFound(found, &directories_) : errno;
  if (failure != 0) *error = CannotWrite(path, failure);
  return failure == 0;
}

bool IsStandardOutput(const std::string& path) {
  Found found;
  struct stat output, standard_output;
  if (!Walk(path, &found) || found.kind == Found::kNone || fstat(STDOUT_FILENO, &standard_output) != 0) return false;
  if (found.kind == Found::kDescriptor && fstat(found.number, &output) != 0) return false;
  return SameFile(found.kind == Found::kDescriptor ? output : found.st, standard_output);
}

namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Text with its control characters as C escapes, and, in a quoted text, its quotes and
// backslashes too.
std::string Escaped(const std::string& text, bool quoted) {
  static const char kEscaped[] = "\a\b\t\n\v\f\r\"\\";
  static const char kLetters[] = "abtnvfr\"\\";
  std::string shown;
  for (const char c : text) {
    const char* escaped = c != '\0' ? std::strchr(kEscaped, c) : nullptr;
    if (escaped != nullptr && (quoted || IsControl(c))) {
      shown += {'\\', kLetters[escaped - kEscaped]};
    } else if (IsControl(c)) {
      const unsigned value = static_cast<unsigned char>(c);
      shown += {'\\', static_cast<char>('0' + (value >> 6)), static_cast<char>('0' + (value >> 3 & 7)),
                static_cast<char>('0' + (value & 7))};
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

std::string ShownName(const std::string& name) {
  const bool plain = std::none_of(name.begin(), name.end(), IsControl) && (name.empty() || name[0] != '"');
  return plain ? name : "\"" + Escaped(name, true) + "\"";
}

std::string OneLine(const std::string& text) { return Escaped(text, false); }

void SetUpOutputSignals() {
  const sigset_t ending = EndingSignals();
  if (!g_signals_taken) sigemptyset(&g_taken_signals);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction old_action;
    if (sigismember(&ending, signal_number) != 1 || sigaction(signal_number, nullptr, &old_action) != 0 ||
        old_action.sa_handler == SIG_IGN) {
      continue;
    }
    if (HandleEnding(signal_number, ending)) sigaddset(&g_taken_signals, signal_number);
  }
  g_signals_taken = true;
  // A write past the file-size limit then fails as a write (EFBIG) and takes the ordinary
  // failure's road, instead of ending the process with the temporary in place.
  struct sigaction old_action;
  if (sigaction(SIGXFSZ, nullptr, &old_action) == 0 && old_action.sa_handler == SIG_DFL) {
    std::signal(SIGXFSZ, SIG_IGN);
  }
}

void SetOutputStepHook(OutputStep step, void (*hook)()) { g_step_hooks[static_cast<int>(step)] = hook; }
