// Output files written so that nothing is lost or misplaced. An output that does not
// exist yet, or is a regular file, is written to a temporary created exclusively (never
// through a link) in the output's own directory and renamed over it, so a reader sees the
// old file or the whole new one; the new file keeps the old one's owner and group where
// the process may set them and its permissions but the set-id bits, and a new output gets
// what a plain create gives (0666 less the umask). An output that exists and
// is something else, such as a FIFO or a device, is written straight into and stays what
// it is.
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
  std::string temporary_;  // empty when writing straight into the output
  FILE* stream_ = nullptr;
};

// Whether path can be written as an output, found without touching what is there: a
// temporary is created and removed beside it (or, for a FIFO or device, write permission
// is checked), so a missing or read-only directory is found before any work is done.
bool CheckOutputWritable(const std::string& path, std::string* error);

// From now on SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary being written
// before the process ends by the signal as it would have. A signal the process inherited
// as ignored stays ignored.
void RemoveTemporaryOnInterrupt();

// Called once each output's temporary exists, before anything is written to it; a seam
// for tests that interrupt a write at that point. Null for none.
void SetTemporaryCreatedHook(void (*hook)());
