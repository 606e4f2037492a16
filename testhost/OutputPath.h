// An output's name walked as the kernel walks it, to what it names, held.
#pragma once

#include <sys/stat.h>

#include <string>

#include "Descriptor.h"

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

// Walks path as the kernel does, one name at a time from a held directory: each name is
// opened without following it (O_PATH | O_NOFOLLOW), a link is read from what was opened
// and judged by the directory that holds it, and a directory becomes the next one held;
// so no name is looked up twice, and no string longer than one name or one link is ever
// handed to the kernel. A link in /proc past its root names an open file or a process's
// file rather than a path: the kernel follows it. False with errno as the kernel's lookup
// would fail (a missing directory on the way, a file where a directory should be, no
// search permission, more than 40 links) or for a link not to be followed or a directory.
bool Walk(const std::string& path, Found* found);

bool SameFile(const struct stat& a, const struct stat& b);

// Whether a file in a sticky, world-writable directory was made by neither this process's
// user nor the directory's owner. The kernel's protected-symlinks rule, and its rules for
// FIFOs and regular files at their strictest, applied whether or not the system enforces
// them: what was planted in a shared directory never leads a run (a root run least of all)
// to write where, or to whom, its planter chose.
bool Planted(const struct stat& file, const struct stat& directory);
