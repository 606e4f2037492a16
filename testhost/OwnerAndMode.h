// What a replacement keeps of the file it replaces, and what a new file gets.
#pragma once

#include <sys/types.h>

// Gives the replacement (fd) of a regular file (old_file, held O_PATH) its owner and
// group, else its owner alone where this process may not give the group, its user and
// trusted attributes and access ACL where this process may set them, and its permissions
// but the set-id bits, never granting anyone what the old file did not. An errno value
// when the owner or the permissions could not be given, else 0.
int KeepOwnerAndMode(int fd, int old_file);

// The mode a plain create (0666) would give a new file in directory (held O_PATH): from
// its default ACL if it has one, else 0666 less the umask.
mode_t NewFileMode(int directory);

// The process's umask, read once: the first call must come before any other thread could
// create a file.
mode_t ProcessUmask();
