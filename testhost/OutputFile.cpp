#include "OutputFile.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "OutputPath.h"
#include "OutputSignals.h"
#include "OwnerAndMode.h"
#include "ShownName.h"

namespace {

// Reasons an output is refused that have no errno value of their own.
constexpr int kReplacedMeanwhile = -1;  // a FIFO or a device no longer the file that was looked at
constexpr int kOtherOwner = -2;         // another user's file, whose replacement would be this run's
constexpr int kSwapped = -3;            // the temporary was swapped for another file before its rename

std::string CannotWrite(const std::string& path, int error_number) {
  const std::string shown = ShownName(path);
  std::string reason;
  switch (error_number) {
    case kReplacedMeanwhile:
      reason = "it was replaced after it was looked at";
      break;
    case kOtherOwner:
      reason = "it belongs to another user, and a replacement would belong to you; render to another name "
               "and copy that over it (cp keeps the owner)";
      break;
    case kSwapped:
      reason = "its temporary was swapped for another file before it was renamed into place, so " + shown +
               " holds that file, not the picture";
      break;
    default:
      reason = std::strerror(error_number);
  }
  return "cannot write " + shown + ": " + reason;
}

bool HasCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective >> (capability % 32) & 1) != 0;
}

// Putting the picture in place replaces the old file's directory entry, which a sticky
// directory allows its owner, the file's owner and a holder of CAP_FOWNER only.
bool MayReplace(const struct stat& directory, const struct stat& file) {
  const uid_t me = geteuid();
  return (directory.st_mode & S_ISVTX) == 0 || file.st_uid == me || directory.st_uid == me ||
         HasCapability(CAP_FOWNER);
}

// Whether a file is append-only or immutable: then it can be neither replaced nor (for a
// directory) left by a renamed temporary.
bool Unchangeable(int fd) {
  struct statx attributes;
  if (statx(fd, "", AT_EMPTY_PATH, 0, &attributes) != 0) return false;
  const uint64_t kinds = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  return (attributes.stx_attributes & attributes.stx_attributes_mask & kinds) != 0;
}

// What refuses what was found, before anything is opened or created for it: an errno
// value, one of the reasons above, or 0. A regular file is replaced only if this run may
// write it and give the replacement its owner, as a copy over it would keep them.
int Refusal(const Found& found) {
  struct stat directory;
  if (found.kind == Found::kDescriptor || found.kind == Found::kProcFile ||
      fstat(found.directory.get(), &directory) != 0) {
    return 0;
  }
  if (found.kind == Found::kOther) {
    if (S_ISSOCK(found.st.st_mode)) return ENXIO;  // as an open of it would fail
    return S_ISFIFO(found.st.st_mode) && Planted(found.st, directory) ? EACCES : 0;
  }
  if (Unchangeable(found.directory.get())) return EPERM;
  if (found.kind == Found::kNone) return 0;
  if (!MayReplace(directory, found.st)) return EPERM;
  if (Planted(found.st, directory)) return EACCES;
  if (Unchangeable(found.file.get())) return EPERM;
  if (faccessat(AT_FDCWD, ByDescriptor(found.file.get()).c_str(), W_OK, AT_EACCESS) != 0) return errno;
  if (found.st.st_uid != geteuid() && !HasCapability(CAP_CHOWN)) return kOtherOwner;
  return 0;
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
  Descriptor opened(fd);
  struct stat opened_stat;
  if (opened.valid() && (fstat(opened.get(), &opened_stat) != 0 || !SameFile(opened_stat, found.st))) {
    *error = kReplacedMeanwhile;
    return -1;
  }
  return opened.Release();
}

// Another process's open file, or a file of a process's, named in /proc: opened through
// what was looked at, as a shell's ">" opens it (a regular file truncated first).
int OpenProcFile(const Found& found) {
  const bool regular = S_ISREG(found.st.st_mode);
  return OpenWithoutWaiting(AT_FDCWD, ByDescriptor(found.file.get()).c_str(),
                            O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_TRUNC : 0), S_ISFIFO(found.st.st_mode));
}

// What refuses a write of what was found, as an errno value, or 0.
int CheckFound(const Found& found, std::set<std::pair<dev_t, ino_t>>* directories) {
  if (const int refusal = Refusal(found)) return refusal;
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
  struct stat directory;
  const bool known = fstat(found.directory.get(), &directory) == 0;
  if (known && directories->count({directory.st_dev, directory.st_ino}) != 0) return 0;
  std::string temporary;
  if (!Descriptor(CreateRecordedTemporary(found.directory.get(), &temporary)).valid()) return errno;
  unlinkat(found.directory.get(), temporary.c_str(), 0);
  ForgetTemporary();
  if (known) directories->insert({directory.st_dev, directory.st_ino});
  return 0;
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Abandon() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) {
    unlinkat(directory_.get(), temporary_.c_str(), 0);
    ForgetTemporary();
    temporary_.clear();
  }
  directory_.Reset();
  old_file_.Reset();
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Abandon();
  path_ = path;
  Found found;
  if (!Walk(path, &found)) {
    *error = CannotWrite(path, errno);
    return false;
  }
  ReachOutputStep(OutputStep::kLookedAt);
  if (const int refusal = Refusal(found)) {
    *error = CannotWrite(path, refusal);
    return false;
  }
  Descriptor fd;
  int failure = 0;
  switch (found.kind) {
    case Found::kDescriptor:
      fd.Reset(fcntl(found.number, F_DUPFD_CLOEXEC, 0));
      failure = errno;
      break;
    case Found::kOther:
      fd.Reset(OpenOther(found, &failure));
      break;
    case Found::kProcFile:
      fd.Reset(OpenProcFile(found));
      failure = errno;
      break;
    case Found::kRegular:
      // Held from here to the rename, so the attributes carried are those of the file that
      // was checked, whatever happens to the name meanwhile.
      old_file_ = std::move(found.file);
      [[fallthrough]];
    case Found::kNone:
      directory_ = std::move(found.directory);
      name_ = found.name;
      fd.Reset(CreateRecordedTemporary(directory_.get(), &temporary_));
      failure = errno;
      break;
  }
  if (fd.valid()) {
    stream_ = fdopen(fd.get(), "wb");
    failure = errno;
    if (stream_ != nullptr) fd.Release();  // the stream's now
  }
  if (stream_ == nullptr) {
    Abandon();
    *error = CannotWrite(path, failure);
    return false;
  }
  if (!temporary_.empty()) ReachOutputStep(OutputStep::kTemporaryCreated);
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
  struct stat written = {};
  Descriptor written_file;  // for the flush of a directory that can't be opened, past the stream's close
  if (failure == 0 && !temporary_.empty()) {
    const int fd = fileno(stream_);
    if (old_file_.valid()) {
      failure = KeepOwnerAndMode(fd, old_file_.get());
    } else if (fchmod(fd, NewFileMode(directory_.get())) != 0) {
      failure = errno;
    }
    // On the disk before it replaces the old file: a crash after the rename must find the
    // picture there, not an empty file.
    if (failure == 0 && fsync(fd) != 0) failure = errno;
    if (failure == 0 && fstat(fd, &written) != 0) failure = errno;
    if (failure == 0) written_file.Reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  }
  const int closed = std::fclose(stream_);
  stream_ = nullptr;
  if (failure == 0 && closed != 0) failure = errno;
  if (failure == 0 && !temporary_.empty()) {
    ReachOutputStep(OutputStep::kFlushed);
    if (RenameRecordedTemporary(directory_.get(), temporary_, name_) != 0) {
      failure = errno;
    } else {
      // Whatever is at the temporary's name now is not this run's to remove.
      temporary_.clear();
      failure = Settle(written, written_file.get());
    }
  }
  if (failure != 0) {
    Abandon();
    *error = CannotWrite(path_, failure);
    return false;
  }
  temporary_.clear();  // in place, and forgotten by the rename
  Abandon();
  return true;
}

int OutputFile::Settle(const struct stat& written, int written_file) {
  // The directory's owner may rename anything in it, the temporary too, and put another
  // file at its name in the moment before the rename, which then put that file in place.
  struct stat now;
  if (fstatat(directory_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!SameFile(now, written)) return kSwapped;
  // The rename on the disk too, as the picture is, so a crash now keeps it.
  const Descriptor directory(openat(directory_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.valid()) return fsync(directory.get()) == 0 ? 0 : errno;
  // A directory the run may write but not read (a drop box) opens for no flush of its own:
  // the flush of its whole file system takes the rename along.
  if (errno == EACCES && written_file >= 0) return syncfs(written_file) == 0 ? 0 : errno;
  return errno;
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

