#include "OutputSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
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

// The ending signals that end this run: those it did not inherit as ignored. Written by
// SetUpOutputSignals before any thread that reads them is started.
sigset_t g_taken_signals;
bool g_signals_taken = false;

// The temporary being written, for whoever ends the run: its directory's descriptor and
// its name there, so that nothing but unlinkat is needed, wherever the directory has gone.
int g_temporary_directory = -1;
char g_temporary_name[32];
std::atomic<bool> g_temporary_live{false};
void (*g_step_hooks[static_cast<int>(OutputStep::kCount)])() = {};

// Set while the temporary is created and recorded, or renamed into place and forgotten.
// Whoever ends the run waits for it to clear before it looks for the temporary, so it
// finds one only while it is still a temporary, and never misses one being made.
std::atomic<bool> g_output_busy{false};

// Set by whoever is about to end the run, before it waits for g_output_busy to clear; the
// output's writer sets g_output_busy before it reads this. (Each side writes its flag, then
// reads the other's: one of them sees.) A writer that sees it goes no further: the run is
// ending, and what it made so far is recorded.
std::atomic<bool> g_ending{false};

// Removes the recorded temporary, once no create or rename is under way (unless the
// caller is the one making it), and ends the process by signal_number as its default
// action does. Safe in a signal handler.
[[noreturn]] void EndBy(int signal_number, bool wait_for_output) {
  g_ending.store(true);
  while (wait_for_output && g_output_busy.load()) {
  }
  if (g_temporary_live.load()) unlinkat(g_temporary_directory, g_temporary_name, 0);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal_number);
  for (;;) {  // again, should a library put its own handler back meanwhile
    sigaction(signal_number, &default_action, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(signal_number);
  }
}

// The way in for a thread that does not hold the ending signals off: one a library
// started and unblocked them in, or any thread should the taking thread not start.
void OnEndingSignal(int signal_number) { EndBy(signal_number, true); }

bool HandleEnding(int signal_number, const sigset_t& ending) {
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  action.sa_mask = ending;
  return sigaction(signal_number, &action, nullptr) == 0;
}

// A library loaded later may put its own handler in OnEndingSignal's place (the OpenCL
// compiler's, at the first frame, which lets the run go on after SIGQUIT, SIGUSR1 or
// SIGXCPU). Only a thread that does not hold the signals off would run it; for such a
// thread, the handlers are given back before each temporary is created.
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

// An ending signal sent to this thread or to the process and held off, taken; 0 for none.
int TakePendingSignal() {
  if (!g_signals_taken) return 0;
  const struct timespec now = {0, 0};
  const int signal_number = sigtimedwait(&g_taken_signals, nullptr, &now);
  return signal_number > 0 ? signal_number : 0;
}

// The ending signals' own thread. It learns of one sent to the process without taking it
// (a signalfd polled), so that the output's writer, which looks for one before each
// create and rename, still finds it until this thread has said the run is ending and
// waited for the writer's step to be over.
int g_signal_fd = -1;

void* TakeEndingSignals(void*) {
  struct pollfd sent = {g_signal_fd, POLLIN, 0};
  for (;;) {
    if (poll(&sent, 1, -1) != 1) continue;
    sigset_t pending;
    sigpending(&pending);
    int signal_number = 0;
    for (int candidate = 1; candidate < NSIG && signal_number == 0; ++candidate) {
      if (sigismember(&g_taken_signals, candidate) == 1 && sigismember(&pending, candidate) == 1) {
        signal_number = candidate;
      }
    }
    // Gone meanwhile: taken by the writer, or by a handler in a thread that does not
    // hold it off, which ends the run itself.
    if (signal_number == 0) continue;
    g_ending.store(true);
    while (g_output_busy.load()) {
    }
    // The one sent first, if it is still there; else the one seen, which another thread
    // took and is ending the run by (or, were that a library's handler, let pass).
    struct signalfd_siginfo taken;
    if (read(g_signal_fd, &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) {
      signal_number = static_cast<int>(taken.ssi_signo);
    }
    EndBy(signal_number, true);
  }
  return nullptr;
}

// A step of the output's writer that makes or replaces a file: begun only while the run
// is not ending, an ending signal held off by the writer's thread honoured before it, and
// one that came during it honoured after it, so that the temporary is recorded (or gone)
// whenever the run ends.
class OutputStepGuard {
 public:
  OutputStepGuard() {
    const sigset_t ending = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, &saved_);
    TakeBackEndingSignals();
    g_output_busy.store(true);
    if (g_ending.load()) {
      // Another thread is ending the run and may already have looked for the temporary:
      // wait for the end it is making rather than make or replace a file.
      g_output_busy.store(false);
      for (;;) pause();
    }
    if (const int signal_number = TakePendingSignal()) EndBy(signal_number, false);
  }
  ~OutputStepGuard() {
    g_output_busy.store(false);
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    if (const int signal_number = TakePendingSignal()) EndBy(signal_number, true);
  }
  OutputStepGuard(const OutputStepGuard&) = delete;
  OutputStepGuard& operator=(const OutputStepGuard&) = delete;

 private:
  sigset_t saved_;
};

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
  int fd, created_errno;
  {
    const OutputStepGuard guard;
    fd = CreateTemporary(directory, temporary);
    created_errno = errno;
    if (fd >= 0) {
      ReachOutputStep(OutputStep::kTemporaryCreating);
      Track(directory, *temporary);
    }
  }
  errno = created_errno;
  return fd;
}

int RenameRecordedTemporary(int directory, const std::string& temporary, const std::string& name) {
  int renamed, renamed_errno;
  {
    const OutputStepGuard guard;
    renamed = renameat(directory, temporary.c_str(), directory, name.c_str());
    renamed_errno = errno;
    if (renamed == 0) ForgetTemporary();
  }
  errno = renamed_errno;
  return renamed;
}

void ForgetTemporary() { g_temporary_live.store(false); }

void EndIfInterrupted() {
  if (!g_signals_taken) return;
  if (g_ending.load()) {
    for (;;) pause();  // another thread is ending the run
  }
  if (const int signal_number = TakePendingSignal()) EndBy(signal_number, true);
}

void SetUpOutputSignals() {
  const sigset_t ending = EndingSignals();
  // Held off in this thread, and so in every thread started from now on (the plug-in's,
  // the platforms' and their libraries'), whatever handlers a library puts in place: a
  // signal sent to the process waits for the taking thread. A write's SIGPIPE, sent to
  // the writing thread alone, makes the write fail (EPIPE) and waits for the writer's own
  // look (EndIfInterrupted, and the one before each create and rename). SIGXFSZ, ignored,
  // is held off too, so no library's handler sees a write past the file-size limit.
  sigset_t held = ending;
  sigaddset(&held, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
  sigemptyset(&g_taken_signals);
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
  g_signal_fd = signalfd(-1, &g_taken_signals, SFD_NONBLOCK | SFD_CLOEXEC);
  pthread_attr_t attributes;
  pthread_t taker;
  bool started = g_signal_fd >= 0 && pthread_attr_init(&attributes) == 0;
  if (started) {
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    started = pthread_create(&taker, &attributes, TakeEndingSignals, nullptr) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) {
    // No thread to take them: the handlers do, in whichever thread they come to.
    if (g_signal_fd >= 0) close(g_signal_fd);
    g_signal_fd = -1;
    pthread_sigmask(SIG_UNBLOCK, &g_taken_signals, nullptr);
  }
}

void SetOutputStepHook(OutputStep step, void (*hook)()) { g_step_hooks[static_cast<int>(step)] = hook; }
