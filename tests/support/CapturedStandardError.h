// What a call writes to the process's standard error, caught through a temporary file.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

template <typename Call>
std::string CaptureStandardError(Call&& call) {
  char path[] = "/tmp/tapeloom-stderr-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "(standard error could not be caught)";
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(fd, 2);
  call();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(fd);
  std::ifstream file(path, std::ios::binary);
  std::stringstream written;
  written << file.rdbuf();
  unlink(path);
  return written.str();
}
