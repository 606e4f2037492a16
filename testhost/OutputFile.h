// Output files written so that nothing is lost or misplaced: a reader, and a reader after
// a crash, sees the old file or the whole new one, and a failed or interrupted run leaves
// the old file as it was. What an output name leads to is found once and used from then
// on; README.md's "Outputs" says what is written where and what a replacement keeps.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "Descriptor.h"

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
  // After the rename: whether the picture is what was put in place, and that on the disk;
  // an errno value or a reason of the code's own. written_file is the picture, open, or -1.
  int Settle(const struct stat& written, int written_file);

  std::string path_;
  Descriptor directory_;   // the directory the temporary is made and renamed in (O_PATH)
  std::string name_;       // the file the temporary replaces, in directory_
  std::string temporary_;  // its name in directory_; empty when writing straight into the output
  Descriptor old_file_;    // the file being replaced (O_PATH), for its owner, mode and attributes
  FILE* stream_ = nullptr;
};

// Whether outputs can be written, found without touching what is there: a temporary is
// created and removed beside each (or, for a FIFO, a device or a descriptor, write
// permission is checked), so a missing or read-only directory, a directory where a file
// should be, a link not to be followed, or a file this process may not write or replace
// is found before any work is done. A directory found to take a file is not tried again.
class OutputCheck {
 public:
  bool Check(const std::string& path, std::string* error);

 private:
  std::set<std::pair<dev_t, ino_t>> directories_;
};

// Whether path names the file that standard output writes into, so that a run can keep
// its own words out of the picture's stream.
bool IsStandardOutput(const std::string& path);
