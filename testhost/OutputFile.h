// Output files written so that nothing is lost or misplaced. An output is the file its
// links name (a link stays a link; a dangling one gets the file it names), found as the
// kernel finds it, one name at a time from a held directory, and then used through what
// was found, never by its name again: what is swapped in meanwhile, at the output's name
// or at a directory's on the way, is not written through. A file that does not exist yet,
// or is a regular file, is written to a temporary created exclusively, for its owner
// alone, in that file's own directory, flushed to disk, and renamed over it there, so a
// reader sees the old file or the whole new one, and so does a reader after a crash. Once
// the picture is whole, the new file takes the old one's owner and group where the process
// may set them, its attributes and access ACL where it may set them, and its permissions
// but the set-id bits, never granting anyone what the old file did not; a new output gets
// what a plain create gives (0666 less the umask). An output that exists and is something
// else, such as a FIFO or a device, is written straight into and stays what it is; one
// that names this process's own descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N and
// the other names /proc gives it) is written through that descriptor; any other link in
// /proc is opened as a shell's ">" opens it, a regular file truncated first.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // A file that was opened and not committed is abandoned: its temporary is removed.
  ~OutputFile();

  // False with "cannot write PATH: reason" when the output can't be started.
  bool Open(const std::string& path, std::string* error);
  FILE* stream() const { return stream_; }
  // Flushes and closes the stream and puts the file in place.
  bool Commit(std::string* error);

 private:
  void Abandon();

  std::string path_;
  int directory_ = -1;     // the directory the temporary is made and renamed in (O_PATH)
  std::string name_;       // the file the temporary replaces, in directory_
  std::string temporary_;  // its name in directory_; empty when writing straight into the output
  int old_file_ = -1;      // the file being replaced (O_PATH), for its owner, mode and attributes
  FILE* stream_ = nullptr;
};

// Whether outputs can be written, found without touching what is there: a temporary is
// created and removed beside each (or, for a FIFO, a device or a descriptor, write
// permission is checked), so a missing or read-only directory, a directory where a file
// should be, a link not to be followed, or a file in a sticky directory that this process
// may not replace is found before any work is done. A directory found to take a file is
// not tried again.
class OutputCheck {
 public:
  bool Check(const std::string& path, std::string* error);

 private:
  std::set<std::pair<dev_t, ino_t>> directories_;
};

// Whether path names the file that standard output writes into, so that a run can keep
// its own words out of the picture's stream.
bool IsStandardOutput(const std::string& path);

// A file's name as a message shows it: as it is, or, when it holds a control character
// (or starts with a double quote), in double quotes with C escapes, so that every
// message stays one line.
std::string ShownName(const std::string& name);

// Text with its control characters shown as C escapes (\n, \t, \033), for a message that
// must stay one line whatever it quotes.
std::string OneLine(const std::string& text);

// From now on the signals that end a process by default and that a user, another process
// or a limit sends (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGVTALRM,
// SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and the real-time ones)
// remove the temporary being written before the process ends by the signal as it would
// have, and a write past the file-size limit fails with EFBIG instead of ending the
// process by SIGXFSZ. A signal the process inherited as ignored stays ignored.
void SetUpOutputSignals();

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
