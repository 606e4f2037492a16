#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

namespace {

// The temporary being written, for the signal handler: a fixed buffer, so the handler
// needs nothing but unlink.
char g_temporary[PATH_MAX];
std::atomic<bool> g_temporary_live{false};
void (*g_temporary_created_hook)() = nullptr;

void OnInterrupt(int signal_number) {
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

// A short, unpredictable name in the output's directory, created exclusively and never
// through a link, with the permissions a plain create of the output would get.
int CreateTemporary(const std::string& path, std::string* temporary) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::string directory = path.substr(0, path.rfind('/') + 1);  // "" or ".../"
  std::random_device random;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = directory + ".tapeloom-";
    for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) *temporary = name;
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

enum class Existing { None, Regular, Other };

// What the output is now; false with errno when that can't be told (a missing directory
// on the way, a file where a directory should be, no search permission).
bool ExistingOutput(const std::string& path, Existing* existing, struct stat* st) {
  if (stat(path.c_str(), st) != 0) {
    *existing = Existing::None;
    return errno == ENOENT;
  }
  if (S_ISDIR(st->st_mode)) {
    errno = EISDIR;
    return false;
  }
  *existing = S_ISREG(st->st_mode) ? Existing::Regular : Existing::Other;
  return true;
}

// The replacement of a regular file takes its owner and group where this process may give
// them (a root run must not hand a user's file to root), else its group alone, and its
// permissions without the set-id bits, which were granted to the old program, not to a
// picture written by whoever runs this. Best effort: a file system without owners or
// permissions keeps what the create gave.
void KeepOwnerAndMode(int fd, const struct stat& old_file) {
  if (fchown(fd, old_file.st_uid, old_file.st_gid) != 0) {
    (void)fchown(fd, static_cast<uid_t>(-1), old_file.st_gid);
  }
  (void)fchmod(fd, old_file.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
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
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Abandon();
  path_ = path;
  Existing existing;
  struct stat st;
  if (!ExistingOutput(path, &existing, &st)) {
    *error = CannotWrite(path, errno);
    return false;
  }
  int fd = -1;
  if (existing == Existing::Other) {
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      *error = CannotWrite(path, errno);
      return false;
    }
    // Replaced by a regular file since it was looked at: never write into one in place.
    struct stat opened;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
      close(fd);
      fd = -1;
      existing = Existing::Regular;
      st = opened;
    }
  }
  if (fd < 0) {
    fd = CreateTemporary(path, &temporary_);
    if (fd < 0) {
      *error = CannotWrite(path, errno);
      return false;
    }
    Track(temporary_);
    if (existing == Existing::Regular) KeepOwnerAndMode(fd, st);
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
  const int closed = std::fclose(stream_);
  stream_ = nullptr;
  if (failure == 0 && closed != 0) failure = errno;
  if (failure == 0 && !temporary_.empty() && std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    Abandon();
    *error = CannotWrite(path_, failure);
    return false;
  }
  Untrack();
  temporary_.clear();
  return true;
}

bool CheckOutputWritable(const std::string& path, std::string* error) {
  Existing existing;
  struct stat st;
  if (!ExistingOutput(path, &existing, &st)) {
    *error = CannotWrite(path, errno);
    return false;
  }
  // A FIFO is not opened here: a reader would take the close for the end of the output.
  if (existing == Existing::Other) {
    if (access(path.c_str(), W_OK) == 0) return true;
    *error = CannotWrite(path, errno);
    return false;
  }
  std::string temporary;
  const int fd = CreateTemporary(path, &temporary);
  if (fd < 0) {
    *error = CannotWrite(path, errno);
    return false;
  }
  Track(temporary);
  close(fd);
  unlink(temporary.c_str());
  Untrack();
  return true;
}

void RemoveTemporaryOnInterrupt() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old_action;
    if (sigaction(signal_number, nullptr, &old_action) != 0 || old_action.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

void SetTemporaryCreatedHook(void (*hook)()) { g_temporary_created_hook = hook; }
