// Output files written so that nothing is lost or misplaced. An output is the file its
// links name (a link stays a link; a dangling one gets the file it names). A file that
// does not exist yet, or is a regular file, is written to a temporary created exclusively
// (never through a link), for its owner alone, in that file's own directory, and renamed
// over it, so a reader sees the old file or the whole new one. Once the picture is whole,
// the new file takes the old one's owner and group where the process may set them, its
// attributes and access ACL where it may set them, and its permissions but the set-id
// bits, never granting what the old file did not; a new output gets what a plain create
// gives (0666 less the umask). An output that exists and is something else, such as a
// FIFO or a device, or that names an open file's descriptor (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N), is written straight into and stays what it is.
#pragma once

#include <cstdio>
#include <string>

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
  std::string destination_;  // the file the temporary replaces: path_ with its links followed
  std::string temporary_;    // empty when writing straight into the output
  int old_file_ = -1;        // the file being replaced (O_PATH), for its owner, mode and attributes
  FILE* stream_ = nullptr;
};

// Whether path can be written as an output, found without touching what is there: a
// temporary is created and removed beside it (or, for a FIFO, a device or a descriptor,
// write permission is checked), so a missing or read-only directory, a link not to be
// followed, or a file in a sticky directory that this process may not replace is found
// before any work is done.
bool CheckOutputWritable(const std::string& path, std::string* error);

// Whether path names the file that standard output writes into, so that a run can keep
// its own words out of the picture's stream.
bool IsStandardOutput(const std::string& path);

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary being written
// before the process ends by the signal as it would have, and a write past the file-size
// limit fails with EFBIG instead of ending the process by SIGXFSZ. A signal the process
// inherited as ignored stays ignored.
void SetUpOutputSignals();

// Called once each output's temporary exists, before anything is written to it; a seam
// for tests that interrupt a write at that point. Null for none.
void SetTemporaryCreatedHook(void (*hook)());

// Called the moment a temporary (an output's, or the check's) is created, before it is
// recorded for removal; a seam for tests that interrupt a run there. Null for none.
void SetTemporaryCreatingHook(void (*hook)());
