#include "OutputSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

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

}  // namespace

void ReachOutputStep(OutputStep step) {
  if (void (*hook)() = g_step_hooks[static_cast<int>(step)]) hook();
}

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
    ReachOutputStep(OutputStep::kTemporaryCreating);
    Track(directory, *temporary);
  }
  g_temporary_creating.store(false);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = created_errno;
  return fd;
}

void ForgetTemporary() { g_temporary_live.store(false); }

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
