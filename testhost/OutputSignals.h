// The signals that end a run, and the output temporary they remove on the way out.
#pragma once

#include <string>

// From now on the signals that end a process by default and that a user, another process
// or a limit sends (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGVTALRM,
// SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and the real-time ones)
// remove the temporary being written before the process ends by the signal as it would
// have, and a write past the file-size limit fails with EFBIG instead of ending the
// process by SIGXFSZ. A signal the process inherited as ignored stays ignored. They are
// held off in every thread and taken by a thread of this process's own, so no handler a
// library puts in place can keep one from ending the run: call this before any other
// thread is started.
void SetUpOutputSignals();

// Ends the run, as SetUpOutputSignals says, by an ending signal held off by this thread
// that was sent to it (a write's SIGPIPE) or to the process, or waits for the end another
// thread is making; returns when there is none. For a writer that failed, or is done,
// before it says so.
void EndIfInterrupted();

// The points of an output's write where a test may interrupt a run.
enum class OutputStep {
  kLookedAt,           // the output has been looked at; nothing is opened or created for it yet
  kTemporaryCreating,  // a temporary (an output's, or the check's) exists, not yet recorded for removal
  kTemporaryCreated,   // an output's temporary exists, nothing written to it yet
  kFlushed,            // the temporary holds the whole picture, flushed; not yet renamed into place
  kCount
};

// Calls hook each time the write reaches step; null for none.
void SetOutputStepHook(OutputStep step, void (*hook)());

// For the output code: a step reached.
void ReachOutputStep(OutputStep step);

// Creates a temporary in directory (its name, ".tapeloom-" and eight random letters, in
// *temporary), exclusively, never through a link, for its owner alone, and records it
// for removal by an ending signal, which is held off in between. -1 with errno on failure.
// One temporary is recorded at a time.
int CreateRecordedTemporary(int directory, std::string* temporary);

// Renames the recorded temporary over name in directory and forgets it, with the ending
// signals held off in between, as CreateRecordedTemporary creates it: one sent before is
// honoured first, so the old file stays. -1 with errno on failure.
int RenameRecordedTemporary(int directory, const std::string& temporary, const std::string& name);

// The recorded temporary is gone or is no temporary any more (renamed into place).
void ForgetTemporary();
