// The processor road of two or more builds of the tree (one compiler each) against the
// first: every Classic preset rendered by each build's command line, the builds taking
// turns within each round so that a change in the machine's load falls on all of them
// alike. Prints each build's median CPU time a run (all threads, from the child's resource
// usage, so other work on the machine counts less than in wall time) and its ratio to the
// first build's, with the load average before and after.
//   tapeloom_compiler_ratio [--rounds N] [--frames N] [--size WxH] NAME=BUILD_DIR...
// BUILD_DIR is a configured and built tree (it holds bin/tapeloom and its plug-in).
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char* const kPresets[] = {"Standard",    "Clean",        "Sharp",     "Purple Tint",
                                "Green Tint",  "Damaged Tape", "Camcorder", "Black & White"};

struct Build {
  std::string name;
  std::string dir;
};

struct Times {
  double cpu = 0.0;
  double wall = 0.0;
};

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// One run of the build's command line; false when it could not start or did not succeed.
bool RunOnce(const Build& b, const char* preset, const std::string& size, int frames,
             const std::string& out_dir, Times* t) {
  const std::string exe = b.dir + "/bin/tapeloom";
  const std::string output = out_dir + (frames > 1 ? "/frame%d.png" : "/frame.png");
  const std::string frame_count = std::to_string(frames);
  const char* argv[] = {exe.c_str(), "render",  "--backend", "cpu",  "--style",
                        "classic",   "--preset", preset,     "--size", size.c_str(),
                        "--frames",  frame_count.c_str(), "-o", output.c_str(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  const auto seconds = [](const timeval& v) { return v.tv_sec + v.tv_usec / 1e6; };
  t->cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  t->wall = std::chrono::duration<double>(end - start).count();
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

int Usage() {
  std::fprintf(stderr,
               "usage: tapeloom_compiler_ratio [--rounds N] [--frames N] [--size WxH] "
               "NAME=BUILD_DIR NAME=BUILD_DIR...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int frames = 2;
  std::string size = "1920x1080";
  std::vector<Build> builds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--rounds" || arg == "--frames" || arg == "--size") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (arg == "--size") {
        size = v;
      } else {
        const int n = std::atoi(v.c_str());
        if (n < 1 || n > 1000) return Usage();
        (arg == "--rounds" ? rounds : frames) = n;
      }
    } else if (arg.find('=') != std::string::npos && arg[0] != '-') {
      const size_t eq = arg.find('=');
      builds.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
    } else {
      return Usage();
    }
  }
  if (builds.size() < 2) return Usage();
  for (const Build& b : builds) {
    struct stat st{};
    if (stat((b.dir + "/bin/tapeloom").c_str(), &st) != 0) {
      std::fprintf(stderr, "%s: no bin/tapeloom in %s\n", b.name.c_str(), b.dir.c_str());
      return 2;
    }
  }
  char dir_template[] = "/tmp/tapeloom-ratio-XXXXXX";
  const char* out_dir = mkdtemp(dir_template);
  if (!out_dir) {
    std::perror("mkdtemp");
    return 1;
  }

  const size_t nb = builds.size();
  const size_t np = sizeof kPresets / sizeof kPresets[0];
  // cpu[preset][build] and wall[preset][build]: one entry a round.
  std::vector<std::vector<std::vector<double>>> cpu(np, std::vector<std::vector<double>>(nb));
  std::vector<std::vector<std::vector<double>>> wall(np, std::vector<std::vector<double>>(nb));
  const std::string load_before = LoadAverage();
  int failures = 0;
  for (int r = 0; r < rounds; ++r) {
    for (size_t p = 0; p < np; ++p) {
      // The builds' order turns with the round and preset, so none always runs first.
      for (size_t k = 0; k < nb; ++k) {
        const size_t b = (k + r + p) % nb;
        Times t;
        if (!RunOnce(builds[b], kPresets[p], size, frames, out_dir, &t)) {
          std::fprintf(stderr, "%s: %s failed\n", builds[b].name.c_str(), kPresets[p]);
          ++failures;
          continue;
        }
        cpu[p][b].push_back(t.cpu);
        wall[p][b].push_back(t.wall);
      }
    }
  }
  const std::string load_after = LoadAverage();
  if (DIR* d = opendir(out_dir)) {
    while (const dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        unlink((std::string(out_dir) + "/" + e->d_name).c_str());
      }
    }
    closedir(d);
  }
  rmdir(out_dir);
  if (failures) return 1;

  std::printf("%s, %d frame(s) a run, %d rounds, medians; load average %s before, %s after\n",
              size.c_str(), frames, rounds, load_before.c_str(), load_after.c_str());
  std::printf("%-14s", "preset");
  for (const Build& b : builds) std::printf(" %10s cpu s", b.name.c_str());
  for (size_t b = 1; b < nb; ++b) {
    std::printf(" %7s/%s cpu", builds[b].name.c_str(), builds[0].name.c_str());
  }
  for (size_t b = 1; b < nb; ++b) {
    std::printf(" %7s/%s wall", builds[b].name.c_str(), builds[0].name.c_str());
  }
  std::printf("\n");
  for (size_t p = 0; p < np; ++p) {
    std::printf("%-14s", kPresets[p]);
    std::vector<double> mc(nb), mw(nb);
    for (size_t b = 0; b < nb; ++b) {
      mc[b] = Median(cpu[p][b]);
      mw[b] = Median(wall[p][b]);
      std::printf(" %16.3f", mc[b]);
    }
    for (size_t b = 1; b < nb; ++b) {
      std::printf(" %*.2f", static_cast<int>(builds[b].name.size() + builds[0].name.size()) + 5,
                  mc[b] / mc[0]);
    }
    for (size_t b = 1; b < nb; ++b) {
      std::printf(" %*.2f", static_cast<int>(builds[b].name.size() + builds[0].name.size()) + 6,
                  mw[b] / mw[0]);
    }
    std::printf("\n");
  }
  return 0;
}
