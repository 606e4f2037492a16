// The tapeloom command line, run as a program: arguments against exit code and message,
// and what it writes.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "PngIO.h"
#include "TestCard.h"
#include "support/ChildWait.h"

extern char** environ;

namespace {

struct CliRun {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// How a run starts, beyond its arguments.
struct Launch {
  std::vector<std::string> env;            // NAME=value added to this process's environment
  rlim_t address_space = RLIM_INFINITY;    // a memory cap
  mode_t umask = 022;
  std::function<void(pid_t)> before_exec;  // runs here while the child waits to start
  int standard_output = -1;                // a descriptor to give the run as its standard output
  rlim_t file_size = RLIM_INFINITY;        // the largest file the run may write
  uid_t uid = static_cast<uid_t>(-1);      // another user to run as (a root test's)
  gid_t gid = static_cast<gid_t>(-1);
  std::vector<int> ignored;                // signals the run inherits as ignored
  std::vector<long> failing_calls;         // system calls that fail with EPERM throughout the run
  std::string trace;                       // where strace logs the run's fsync and rename calls
};

constexpr char kStrace[] = "/usr/bin/strace";

// A seccomp filter that fails the given system calls with EPERM and lets all others by.
std::vector<sock_filter> FailingCalls(const std::vector<long>& calls) {
#if defined(__x86_64__)
  constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#endif
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const long call : calls) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return filter;
}

// The signals whose default action ends the process and that a user or a limit sends: a
// run ended by one leaves no temporary (SIGXFSZ aside, which a run turns into a failed
// write).
const std::vector<int> kEndingSignals = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE,  SIGALRM,
                                         SIGUSR1, SIGUSR2,   SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
                                         SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMAX};

// Drops this (root) process to uid and gid, with no other group.
bool BecomeUser(uid_t uid, gid_t gid) {
  return setgroups(0, nullptr) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0;
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Each ctest entry names a folder of its own, so that entries running the same case at
    // once never share one; a run by hand takes the build's.
    const char* work = std::getenv("TAPELOOM_TEST_WORK_DIR");
    dir_ = std::string(work != nullptr && *work != '\0' ? work : TAPELOOM_TEST_WORK_DIR) + "/" + info->name();
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
  }

  // Starts tapeloom with args in the test's directory, as a user would.
  pid_t Start(const std::vector<std::string>& args, const Launch& launch = {}) {
    // Everything the child uses is made before fork: after it, only system calls.
    std::vector<std::string> argv_text = {TAPELOOM_CLI};
    if (!launch.trace.empty()) {
      argv_text = {kStrace, "-f", "-qq", "-y", "-e", "trace=fsync,rename,renameat,renameat2", "-o", launch.trace,
                   TAPELOOM_CLI};
    }
    std::vector<sock_filter> failing = FailingCalls(launch.failing_calls);
    const sock_fprog failing_program = {static_cast<unsigned short>(failing.size()), failing.data()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = launch.env;
    for (char** e = environ; *e != nullptr; ++e) env_text.push_back(*e);
    std::vector<char*> argv, envp;
    for (std::string& a : argv_text) argv.push_back(&a[0]);
    for (std::string& e : env_text) envp.push_back(&e[0]);
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string out_path = dir_ + "/.stdout";
    const std::string err_path = dir_ + "/.stderr";
    int gate[2];
    if (pipe(gate) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(launch.standard_output >= 0 ? launch.standard_output : out, 1) < 0 ||
          dup2(err, 2) < 0 || chdir(dir_.c_str()) != 0) {
        _exit(126);
      }
      const struct rlimit cap = {launch.address_space, launch.address_space};
      if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(126);
      const struct rlimit file_size = {launch.file_size, launch.file_size};
      if (setrlimit(RLIMIT_FSIZE, &file_size) != 0) _exit(126);
      // A run ended by SIGQUIT leaves no core among the files a test counts.
      const struct rlimit no_core = {0, 0};
      if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(126);
      umask(launch.umask);
      // A test runner may have been started with some of these ignored, and would pass that on.
      for (const int ending : kEndingSignals) signal(ending, SIG_DFL);
      signal(SIGXFSZ, SIG_DFL);
      for (const int ignored : launch.ignored) signal(ignored, SIG_IGN);
      if (launch.uid != static_cast<uid_t>(-1) && !BecomeUser(launch.uid, launch.gid)) _exit(126);
      if (!launch.failing_calls.empty() && (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                                            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &failing_program) != 0)) {
        _exit(126);
      }
      char go;
      if (read(gate[0], &go, 1) != 1) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(gate[0]);
    if (pid > 0 && launch.before_exec) launch.before_exec(pid);
    const bool released = write(gate[1], "g", 1) == 1;
    close(gate[1]);
    return released ? pid : -1;
  }

  // Waits for a started run to end.
  CliRun Finish(pid_t pid) {
    CliRun run;
    int status = 0;
    if (pid > 0 && WaitForChild(pid, &status, 0, "the run")) {
      if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    }
    run.out = ReadText(dir_ + "/.stdout");
    run.err = ReadText(dir_ + "/.stderr");
    return run;
  }

  CliRun Tapeloom(const std::vector<std::string>& args, const Launch& launch = {}) {
    return Finish(Start(args, launch));
  }

  // A quick render to output, stopped at a test hook's point ("stop-after-look",
  // "stop-after-temporary", "stop-before-rename"); -1 when it did not stop.
  pid_t StartStoppedAt(const std::string& hook, const std::string& output = "a.png", Launch launch = {},
                       const std::string& backend = "cpu") {
    return StartStopped({"render", "-o", output, "--size", "32x18", "--backend", backend}, hook, launch);
  }

  // A run with args, stopped at a test hook's point; -1 when it did not stop.
  pid_t StartStopped(const std::vector<std::string>& args, const std::string& hook, Launch launch = {}) {
    launch.env.push_back("TAPELOOM_TEST_HOOK=" + hook);
    const pid_t pid = Start(args, launch);
    // A run that ended instead, or hung, has been reaped by the wait.
    int status = 0;
    if (pid > 0 && WaitForChild(pid, &status, WUNTRACED, "the run to stop at " + hook) && WIFSTOPPED(status)) {
      return pid;
    }
    ADD_FAILURE() << "the run did not stop at " << hook;
    return -1;
  }

  pid_t StartStoppedAtTheTemporary() { return StartStoppedAt("stop-after-temporary"); }

  RgbaImage ReadOutput(const std::string& name) {
    RgbaImage image;
    std::string error;
    EXPECT_TRUE(ReadPng(dir_ + "/" + name, &image, &error)) << error;
    return image;
  }

  // The files in the test's directory, or a directory in it, (temporaries too) but the
  // captured output.
  std::vector<std::string> Files(const std::string& sub = "") {
    std::vector<std::string> names;
    DIR* d = opendir((dir_ + "/" + sub).c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != ".." && name != ".stdout" && name != ".stderr") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The name of a run's temporary in the test's directory, or "".
  std::string Temporary() {
    for (const std::string& name : Files()) {
      if (name.rfind(".tapeloom-", 0) == 0) return name;
    }
    return "";
  }

  // What the test's directory holds, names sorted, subdirectories' entries after a
  // "DIR/": "NAME->TARGET" for a link, "NAME=png" for a PNG, "NAME=CONTENT" otherwise.
  std::string Describe(const std::string& sub = "") {
    std::vector<std::string> names;
    if (DIR* d = opendir((dir_ + "/" + sub).c_str())) {
      while (dirent* e = readdir(d)) names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) {
      const std::string relative = sub + name;
      const std::string path = dir_ + "/" + relative;
      struct stat st;
      if (name == "." || name == ".." || name == ".stdout" || name == ".stderr" ||
          lstat(path.c_str(), &st) != 0) {
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        text += Describe(relative + "/");
        continue;
      }
      char target[4096] = "";
      if (S_ISLNK(st.st_mode)) {
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
        text += " " + relative + "->" + target;
        continue;
      }
      const std::string content = ReadText(path);
      text += " " + relative + "=" + (content.rfind("\x89PNG", 0) == 0 ? "png" : content);
    }
    return sub.empty() && !text.empty() ? text.substr(1) : text;
  }

  // Whether a run as uid:gid can reach the program, its plug-ins and the test's directory.
  bool CanRunAs(uid_t uid, gid_t gid) {
    if (geteuid() != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
      _exit(BecomeUser(uid, gid) && access(TAPELOOM_CLI, X_OK) == 0 &&
                    access(TAPELOOM_MACOS_PLUGIN, R_OK) == 0 &&
                    access(TAPELOOM_REFUSING_PLUGIN, R_OK) == 0 && access(dir_.c_str(), W_OK | X_OK) == 0
                ? 0
                : 1);
    }
    int status = 0;
    return pid > 0 && WaitForChild(pid, &status, 0, "the probe of another user's access") && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

  std::string dir_;
};

// The rows of a table that a test could not run here, each with why. A test that had any
// ends skipped with them once every other row has been checked: a pass never claims a row
// it did not check, and the skip says which.
class SkippedRows {
 public:
  void Add(const std::string& row, const std::string& why) {
    text_ += (text_.empty() ? "" : "; ") + row + ": " + why;
  }
  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Sanitizer builds reserve far more address space than any cap a test could set, and
// treat a real allocation failure as fatal: runs under a memory cap are for the plain build.
constexpr bool kMemoryCapsWork = !TAPELOOM_SANITIZED;
constexpr rlim_t kSmallAddressSpace = rlim_t{256} << 20;

// The error of a failed run: exactly one line, "tapeloom: ..." holding message.
void ExpectOneErrorLine(const CliRun& run, const std::string& message, const std::string& what) {
  EXPECT_EQ(0u, run.err.rfind("tapeloom: ", 0)) << what << "\n" << run.err;
  EXPECT_EQ(run.err.size() - 1, run.err.find('\n')) << what << "\n" << run.err;
  EXPECT_NE(std::string::npos, run.err.find(message)) << what << "\n" << run.err;
}

// PNG bytes made here: the signature, then chunks with their CRCs. A chunk may declare
// a length other than the data it carries.
std::string Chunk(const std::string& type, const std::string& data, uint32_t declared) {
  std::string bytes;
  auto put32 = [&bytes](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(v >> shift & 0xFF);
  };
  put32(declared);
  bytes += type + data;
  const std::string covered = type + data;
  put32(static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(covered.data()), static_cast<uInt>(covered.size()))));
  return bytes;
}

std::string Chunk(const std::string& type, const std::string& data) {
  return Chunk(type, data, static_cast<uint32_t>(data.size()));
}

// An RGBA (colour type 6) header.
std::string Header(uint32_t width, uint32_t height, int depth, bool interlaced) {
  std::string data;
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>(v >> shift & 0xFF);
  }
  data += {static_cast<char>(depth), 6, 0, 0, static_cast<char>(interlaced ? 1 : 0)};
  return Chunk("IHDR", data);
}

std::string Deflated(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

std::string Png(const std::string& header, const std::string& image_data,
                const std::string& before_data = "") {
  return std::string("\x89PNG\r\n\x1a\n", 8) + header + before_data +
         Chunk("IDAT", Deflated(image_data)) + Chunk("IEND", "");
}

// The scanlines of a picture as the file stores them (no filtering): row after row, or
// the seven passes of an interlaced file, each over its own subset of pixels.
std::string Scanlines(const RgbaImage& picture, bool interlaced) {
  struct Pass { int x0, y0, dx, dy; };
  const std::vector<Pass> passes =
      interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                 : std::vector<Pass>{{0, 0, 1, 1}};
  std::string raw;
  for (const Pass& p : passes) {
    if (p.x0 >= picture.width) continue;  // an empty pass has no scanlines at all
    for (int y = p.y0; y < picture.height; y += p.dy) {
      raw += '\0';
      for (int x = p.x0; x < picture.width; x += p.dx) {
        for (int c = 0; c < 4; ++c) {
          const uint16_t v = picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 4 + c];
          if (picture.bit_depth == 16) raw += static_cast<char>(v >> 8);
          raw += static_cast<char>(v & 0xFF);
        }
      }
    }
  }
  return raw;
}

const std::vector<std::string> kSmall = {"--size", "96x54"};
// For tests of files rather than pictures.
const std::vector<std::string> kQuick = {"--size", "32x18", "--backend", "cpu"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(CommandLine, ArgumentsAgainstExitCodeAndMessage) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message;  // part of the one error line; "" for success
  };
  const std::string plugin_error = std::string("cannot load plug-in ") + dir_ + "/none.so";
  // The running program is refused as an output: as busy to a user who may write it, as
  // not theirs to one who may not (a build of another user's).
  const std::string exe_error = std::string("cannot write /proc/self/exe: ") +
                                (access(TAPELOOM_CLI, W_OK) == 0 ? "Text file busy" : "Permission denied");
  const Case cases[] = {
      {{"render", "-o", "a.png", "--set", "Tint=#FF0000"}, 2,
       "control \"Tint\" is ambiguous; name one of: \"Color & Glow/Tint\" (#15), "
       "\"Color Grading/Tint\" (#88)"},
      {{"render", "-o", "a.png", "--set", "Saturation=10"}, 2, "\"Color Grading/Saturation\" (#89)"},
      {{"render", "-o", "a.png", "--set", "Color & Glow/Tint=#B919FF"}, 0, ""},
      {{"render", "-o", "a.png", "--set", "Color & Glow/Tint=#b919ff"}, 0, ""},
      {{"render", "-o", "a.png", "--set", "#88=-40"}, 0, ""},
      {{"render", "-o", "a.png", "--set", "Color Grading/Tint=-40"}, 0, ""},
      {{"render", "-o", "a.png", "--set", "Style=Soft Film"}, 0, ""},
      {{"render", "-o", "a.png", "--set", "Tape Style=Cinematic VHS"}, 0, ""},
      {{"render", "-o", "a.png", "--set", "Show Raw Signal=on"}, 0, ""},
      {{"render", "-o", "a.png", "--set", "Exposure (EV)=-1.25"}, 0, ""},
      {{"render", "-o", "a.png", "--set", "Noise=500"}, 0, ""},
      {{"render", "-o", "a.png", "--preset", "Black & White"}, 0, ""},
      {{"render", "-o", "a.png", "--style", "cinematic"}, 0, ""},
      {{"render", "-o", "a.png", "--set", "Style=Sepia"}, 2,
       "\"Style\" has no item \"Sepia\" (items: Off|Vintage Tape|Soft Film)"},
      {{"render", "-o", "a.png", "--preset", "Bogus"}, 2, "\"Preset\" has no item \"Bogus\""},
      {{"render", "-o", "a.png", "--preset", ""}, 2,
       "\"Preset\" has no item \"\" (items: Standard|Clean|"},
      {{"render", "-o", "a.png", "--set", "Noise=501"}, 2,
       "value 501 is outside the range of \"Noise\" (0..500)"},
      {{"render", "-o", "a.png", "--set", "Band Speed=-101"}, 2, "outside the range"},
      {{"render", "-o", "a.png", "--set", "Noise=5.5"}, 2, "\"Noise\" takes a whole number"},
      {{"render", "-o", "a.png", "--set", "Exposure (EV)=2.01"}, 2, "outside the range"},
      {{"render", "-o", "a.png", "--set", "Show Raw Signal=yes"}, 2, "takes 0, 1, on or off"},
      {{"render", "-o", "a.png", "--set", "Color & Glow/Tint=#B919F"}, 2, "takes a colour #RRGGBB"},
      {{"render", "-o", "a.png", "--set", "#7=1"}, 2, "#7 is a group marker, not a control"},
      {{"render", "-o", "a.png", "--set", "#91=1"}, 2, "#91 is a group marker"},
      {{"render", "-o", "a.png", "--set", "#0=1"}, 2, "#0 is the input layer"},
      {{"render", "-o", "a.png", "--set", "#92=1"}, 2, "no control #92"},
      {{"render", "-o", "a.png", "--set", "Color & Glow=1"}, 2, "\"Color & Glow\" is a group"},
      {{"render", "-o", "a.png", "--set", "Glowiness=1"}, 2, "no control named \"Glowiness\""},
      {{"render", "-o", "a.png", "--set", "Noise"}, 2, "--set takes \"CONTROL=value\""},
      {{"render", "-o", "a.png", "--style", "modern"}, 2, "--style takes classic or cinematic"},
      {{"render", "-o", "a.png", "--size", "0x54"}, 2, "--size takes WxH"},
      {{"render", "-o", "a.png", "--size", "96"}, 2, "--size takes WxH"},
      {{"render", "-o", "a.png", "--size", "96x54x2"}, 2, "--size takes WxH"},
      {{"render", "in.png", "-o", "a.png", "--size", "96x54"}, 2, "--size sets the test card"},
      {{"render", "-o", "a.png", "--depth", "12"}, 2, "--depth takes 8, 16 or 32"},
      {{"render", "-o", "a.png", "--host", "premiere", "--depth", "16"}, 2, "8-bit frames only"},
      {{"render", "-o", "a.png", "--host", "resolve"}, 2, "--host takes ae or premiere"},
      {{"render", "-o", "a.png", "--backend", "cuda"}, 2, "--backend takes auto, cpu"},
      {{"render", "-o", "a.png", "--gpu", "cuda"}, 2, "--gpu takes none, opencl, metal or d3d12"},
      {{"render", "-o", "a.png", "--gpu", "opencl", "--depth", "16"}, 2,
       "--gpu opencl renders 32-bit float frames (--depth 32), not --depth 16"},
      {{"render", "-o", "a.png", "--gpu", "opencl", "--host", "premiere", "--depth", "8"}, 2,
       "--gpu opencl with --host premiere renders float frames (--depth 32 or 16), not --depth 8"},
      {{"render", "-o", "a.png", "--time", "soon"}, 2, "--time takes a number"},
      {{"render", "-o", "a.png", "--time", "1e-320"}, 0, ""},  // a denormal is a number
      {{"render", "-o", "a.png", "--time", "-1e-400"}, 0, ""},
      {{"render", "-o", "a.png", "--set", "Exposure (EV)=4e-324"}, 0, ""},
      {{"render", "-o", "a.png", "--time", "1e12"}, 2, "beyond the host's time range"},
      {{"render", "-o", "a.png", "--fps", "0"}, 2, "--fps takes a rate"},
      {{"render", "-o", "a.png", "--frames", "0"}, 2, "--frames takes a count"},
      {{"render", "-o", "a.png", "--frames", "2"}, 2, "needs one frame-number field"},
      {{"render", "-o", "a_%d_%d.png", "--frames", "2"}, 2, "more than one frame-number field"},
      {{"render", "-o", "a_%s.png", "--frames", "2"}, 2, "only %d, %0Nd and %% may follow"},
      {{"render", "-o", "a_%5d.png", "--frames", "2"}, 2, "only %d, %0Nd and %% may follow"},
      {{"render", "-o", "a_%0d.png", "--frames", "2"}, 2, "%0Nd with N from 1 to 99"},
      {{"render", "-o", "a_%00d.png", "--frames", "2"}, 2, "%0Nd with N from 1 to 99"},
      {{"render", "-o", "a_%n.png"}, 2, "only %d, %0Nd and %% may follow"},
      {{"render", "-o", "a%"}, 2, "only %d, %0Nd and %% may follow"},
      {{"render", "--set", "Noise=1"}, 2, "no output given"},
      {{"render", "-o"}, 2, "option -o needs a value"},
      {{"render", "-o", "--size", "8x8"}, 2, "option -o needs a value, not the option --size"},
      {{"render", "--preset", "-o", "a.png"}, 2, "option --preset needs a value, not the option -o"},
      {{"render", "-o", "a.png", "--set", "--perf"}, 2, "option --set needs a value, not the option --perf"},
      {{"render", "-o", "a.png", "--speed", "2"}, 2, "unknown option --speed"},
      {{"render", "a.png", "b.png", "-o", "c.png"}, 2, "more than one input"},
      {{"paint", "-o", "a.png"}, 2, "unknown command \"paint\""},
      {{}, 2, "no command given"},
      {{"params", "-o", "a.png"}, 2, "belongs to the render command"},
      {{"render", "missing.png", "-o", "a.png"}, 1, "cannot open missing.png"},
      {{"render", "notpng.png", "-o", "a.png"}, 1, "notpng.png is not a PNG file"},
      {{"render", "-o", "no/such/dir/a.png", "--size", "8x8"}, 1, "cannot write no/such/dir/a.png"},
      // The output is checked before the plug-in is asked for anything.
      {{"render", "-o", "no/such/dir/a.png", "--plugin", TAPELOOM_REFUSING_PLUGIN}, 1,
       "cannot write no/such/dir/a.png: No such file or directory"},
      {{"render", "-o", "notpng.png/a%d.png", "--frames", "3", "--plugin", TAPELOOM_REFUSING_PLUGIN},
       1, "cannot write notpng.png/a0.png: Not a directory"},
      {{"render", "-o", ".", "--plugin", TAPELOOM_REFUSING_PLUGIN}, 1, "cannot write .: Is a directory"},
      {{"render", "-o", "/proc/self/cwd", "--plugin", TAPELOOM_REFUSING_PLUGIN}, 1,
       "cannot write /proc/self/cwd: Is a directory"},
      {{"render", "-o", "/proc/self/exe", "--plugin", TAPELOOM_REFUSING_PLUGIN}, 1, exe_error.c_str()},
      // Every frame's output, not the first one's alone.
      {{"render", "-o", "seq%d.png", "--frames", "5", "--plugin", TAPELOOM_REFUSING_PLUGIN}, 1,
       "cannot write seq3.png: Is a directory"},
      {{"render", "-o", "a.png", "--host", "premiere", "--gpu", "d3d12"}, 1,
       "the effect declined the DirectX device (GPU filter result "},
      {{"render", "-o", "a.png", "--plugin", ""}, 2, "the plug-in path is empty"},
      {{"render", "-o", "a.png", "--plugin", dir_ + "/none.so"}, 1, plugin_error.c_str()},
      {{"render", "-o", "a.png", "--plugin", TAPELOOM_REFUSING_PLUGIN}, 1,
       "EffectMain returned 13 (A_Err_MISSING_SUITE) for global set-up: Not able to acquire "
       "AEFX Suite."},
  };
  WriteText(dir_ + "/notpng.png", "this is text");
  ASSERT_EQ(0, mkdir((dir_ + "/seq3.png").c_str(), 0755));
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " " + a;
    std::vector<std::string> args = c.args;
    if (c.exit_code == 0) args = With(args, kSmall);
    const CliRun run = Tapeloom(args);
    EXPECT_EQ(c.exit_code, run.exit_code) << joined << "\n" << run.err;
    if (c.exit_code == 0) {
      EXPECT_EQ("", run.err) << joined;
      EXPECT_EQ("wrote a.png\n", run.out) << joined;
      EXPECT_TRUE(Exists(dir_ + "/a.png")) << joined;
    } else {
      EXPECT_EQ(0u, run.err.rfind("tapeloom: ", 0)) << joined << "\n" << run.err;
      const std::string first_line = run.err.substr(0, run.err.find('\n'));
      EXPECT_NE(std::string::npos, first_line.find(c.message)) << joined << "\n" << run.err;
      // One line, and for a wrong call a pointer to the usage; the whole usage only when
      // no command was given.
      const std::string rest = run.err.substr(std::min(run.err.size(), first_line.size() + 1));
      if (c.args.empty()) {
        EXPECT_EQ(0u, rest.find("usage: tapeloom render")) << run.err;
      } else {
        EXPECT_EQ(c.exit_code == 2 ? "tapeloom: run \"tapeloom\" with no arguments for the usage\n" : "", rest)
            << joined;
      }
    }
    std::remove((dir_ + "/a.png").c_str());
  }
  // Nothing half-written is left behind by any of them.
  EXPECT_EQ((std::vector<std::string>{"notpng.png", "seq3.png"}), Files());

  // Asked for, the usage is the answer.
  for (const char* help : {"--help", "help"}) {
    const CliRun run = Tapeloom({help});
    EXPECT_EQ(0, run.exit_code) << help;
    EXPECT_EQ(0u, run.out.rfind("usage: tapeloom render", 0)) << help << "\n" << run.out;
    EXPECT_EQ("", run.err) << help;
  }
}

// A name is shown so that every line about it stays one line: as it is, or, where it holds
// a control character (or starts with a quote), quoted with C escapes.
TEST_F(CommandLine, NamesAreShownOnOneLine) {
  struct Case {
    std::string output;
    int exit_code;
    std::string said;  // on standard output for a success, else on standard error
  };
  const std::string pointer = "tapeloom: run \"tapeloom\" with no arguments for the usage\n";
  const Case cases[] = {
      {"a\nb.png", 0, "wrote \"a\\nb.png\"\n"},
      {"\"q\"\\\x1b.png", 0, "wrote \"\\\"q\\\"\\\\\\033.png\"\n"},
      // C1 controls, as UTF-8 and as lone bytes, which an 8-bit terminal acts on; a UTF-8
      // letter whose second byte falls in their range stays as it is.
      {"a\xc2\x85" "b.png", 0, "wrote \"a\\302\\205b.png\"\n"},
      {"a\x9b" "1m.png", 0, "wrote \"a\\2331m.png\"\n"},
      {"\xc4\x81.png", 0, "wrote \xc4\x81.png\n"},
      {"no\x9d" "dir/a.png", 1, "tapeloom: cannot write \"no\\235dir/a.png\": No such file or directory\n"},
      {"no\tdir/a.png", 1, "tapeloom: cannot write \"no\\tdir/a.png\": No such file or directory\n"},
      {"p%s\n.png", 2, "tapeloom: output \"p%s\\n.png\": only %d, %0Nd and %% may follow a percent sign\n" + pointer},
  };
  for (const Case& c : cases) {
    const CliRun run = Tapeloom(With({"render", "-o", c.output}, kQuick));
    EXPECT_EQ(c.exit_code, run.exit_code) << c.said;
    EXPECT_EQ(c.said, c.exit_code == 0 ? run.out : run.err);
    if (c.exit_code == 0) {
      EXPECT_TRUE(Exists(dir_ + "/" + c.output)) << c.said;
    }
  }
}

// A path the kernel resolves is written, however long it grows on the way.
TEST_F(CommandLine, AnOutputDeeperThanAPathNameIsWritten) {
  const std::string level(200, 'd');
  std::string deep;  // 30 levels: over 6000 characters
  int at = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(0, mkdirat(at, level.c_str(), 0755));
    const int next = openat(at, level.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = next;
    ASSERT_GE(at, 0);
    deep += level + "/";
  }
  close(at);
  // The link holds the first half: the output's name is short of the limit, the path the
  // link leads to is not.
  ASSERT_EQ(0, symlink(deep.substr(0, 15 * 201).c_str(), (dir_ + "/half").c_str()));
  for (const std::string& output : {deep + "a.png", "half/" + deep.substr(15 * 201) + "b.png"}) {
    const CliRun run = Tapeloom(With({"render", "-o", output}, kQuick));
    EXPECT_EQ(0, run.exit_code) << run.err;
    EXPECT_EQ("wrote " + output + "\n", run.out);
  }
  int directory = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < 30 && directory >= 0; ++i) {
    const int next = openat(directory, level.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(directory);
    directory = next;
  }
  ASSERT_GE(directory, 0);
  for (const char* name : {"a.png", "b.png"}) {
    struct stat st;
    EXPECT_EQ(0, fstatat(directory, name, &st, 0)) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_size > 0) << name;
  }
  close(directory);
}

TEST_F(CommandLine, NoEffectGivesTheTestCardBackByteForByte) {
  ASSERT_EQ(0, Tapeloom(With({"render", "-o", "a.png", "--set", "Effect Amount=0"}, kSmall)).exit_code);
  const RgbaImage out = ReadOutput("a.png");
  const RgbaImage card = MakeTestCard(96, 54);
  EXPECT_EQ(8, out.bit_depth);
  EXPECT_EQ(card.pixels, out.pixels);

  // Float worlds keep the picture exactly, written as 16-bit.
  ASSERT_EQ(0, Tapeloom(With({"render", "-o", "f.png", "--set", "Effect Amount=0", "--depth", "32"},
                             kSmall)).exit_code);
  const RgbaImage deep = ReadOutput("f.png");
  EXPECT_EQ(16, deep.bit_depth);
  std::vector<uint16_t> widened;
  for (uint16_t v : card.pixels) widened.push_back(static_cast<uint16_t>(v * 257));
  EXPECT_EQ(widened, deep.pixels);

  // The editing host's BGRA frames too.
  ASSERT_EQ(0, Tapeloom(With({"render", "-o", "p.png", "--set", "Effect Amount=0", "--host",
                              "premiere"}, kSmall)).exit_code);
  EXPECT_EQ(card.pixels, ReadOutput("p.png").pixels);
}

TEST_F(CommandLine, SixteenBitPicturesTravelThrough16BitWorldsWithinRounding) {
  RgbaImage picture;
  picture.width = 40;
  picture.height = 20;
  picture.bit_depth = 16;
  for (int i = 0; i < 40 * 20 * 4; ++i) picture.pixels.push_back(static_cast<uint16_t>(i * 2749 % 65536));
  std::string error;
  ASSERT_TRUE(WritePng(dir_ + "/in16.png", picture, &error)) << error;
  ASSERT_EQ(0, Tapeloom({"render", "in16.png", "-o", "a.png", "--set", "Effect Amount=0", "--depth",
                         "16"}).exit_code);
  const RgbaImage out = ReadOutput("a.png");
  ASSERT_EQ(16, out.bit_depth);
  ASSERT_EQ(picture.pixels.size(), out.pixels.size());
  for (size_t i = 0; i < out.pixels.size(); ++i) {
    ASSERT_LE(std::abs(int(out.pixels[i]) - int(picture.pixels[i])), 1) << i;
  }
}

TEST_F(CommandLine, RendersTheLookTheSameEveryRun) {
  ASSERT_EQ(0, Tapeloom(With({"render", "-o", "a.png", "--time", "1.25"}, kSmall)).exit_code);
  ASSERT_EQ(0, Tapeloom(With({"render", "-o", "b.png", "--time", "1.25"}, kSmall)).exit_code);
  const RgbaImage a = ReadOutput("a.png");
  EXPECT_EQ(a.pixels, ReadOutput("b.png").pixels);
  EXPECT_NE(MakeTestCard(96, 54).pixels, a.pixels);
}

TEST_F(CommandLine, SequencesAreNumberedAndTimedByTheirRate) {
  const CliRun run = Tapeloom(With({"render", "-o", "100%%_%03d.png", "--frames", "3", "--fps", "2",
                                 "--perf", "--backend", "cpu"}, kSmall));
  ASSERT_EQ(0, run.exit_code) << run.err;
  EXPECT_EQ("wrote 100%_000.png\nwrote 100%_001.png\nwrote 100%_002.png\n", run.out);
  // One performance line a frame, at time k / F.
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = run.err.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(run.err.substr(at, end - at));
  }
  ASSERT_EQ(3u, lines.size()) << run.err;
  const char* times[] = {" t=0.000s ", " t=0.500s ", " t=1.000s "};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(0u, lines[k].rfind("Tapeloom: perf host=AfterEffects backend=CPU-GPUFallback 96x54 ", 0))
        << lines[k];
    EXPECT_NE(std::string::npos, lines[k].find(times[k])) << lines[k];
  }
  EXPECT_EQ(96, ReadOutput("100%_002.png").width);
}

TEST_F(CommandLine, PerformanceLinesNameTheHostAndTheRoad) {
  const CliRun premiere = Tapeloom(With({"render", "-o", "a.png", "--perf", "--host", "premiere",
                                      "--backend", "metal"}, kSmall));
  ASSERT_EQ(0, premiere.exit_code) << premiere.err;
  EXPECT_EQ(0u, premiere.err.rfind("Tapeloom: perf host=Premiere backend=Metal-Staged 96x54 fmt=1634887522 ", 0))
      << premiere.err;
  // The Windows flavour reports nothing, and says so once.
  const CliRun windows = Tapeloom(With({"render", "--perf", "--frames", "2", "-o", "w%d.png",
                                     "--plugin", TAPELOOM_WINDOWS_PLUGIN}, kSmall));
  ASSERT_EQ(0, windows.exit_code) << windows.err;
  EXPECT_EQ("tapeloom: --perf: this plug-in (the Windows flavour) writes no performance report\n",
            windows.err);
}

// Each flavour has the staged road of its own platform only; naming the other's renders
// on the processor, and says so.
TEST_F(CommandLine, AProcessorRoadTheFlavourLacksIsSaidInOneLine) {
  struct Case {
    const char* plugin;
    const char* backend;
    const char* said;
  };
  const Case cases[] = {
      {TAPELOOM_MACOS_PLUGIN, "d3d12",
       "tapeloom: --backend d3d12: this plug-in (the macOS flavour) has no Direct3D 12 road; "
       "rendering on the processor\n"},
      {TAPELOOM_WINDOWS_PLUGIN, "metal",
       "tapeloom: --backend metal: this plug-in (the Windows flavour) has no Metal road; "
       "rendering on the processor\n"},
      {TAPELOOM_MACOS_PLUGIN, "metal", ""},
      {TAPELOOM_WINDOWS_PLUGIN, "d3d12", ""},
  };
  for (const Case& c : cases) {
    const CliRun run = Tapeloom({"render", "-o", "a.png", "--size", "32x18", "--backend", c.backend,
                                 "--plugin", c.plugin});
    EXPECT_EQ(0, run.exit_code) << c.plugin << " " << c.backend << "\n" << run.err;
    EXPECT_EQ(c.said, run.err) << c.plugin << " " << c.backend;
  }
}

TEST_F(CommandLine, TheHostsGPURoadRendersFloatFramesOnItsOpenCLDevice) {
  const CliRun gpu = Tapeloom(With({"render", "-o", "g.png", "--gpu", "opencl", "--perf"}, kSmall));
  ASSERT_EQ(0, gpu.exit_code) << gpu.err;
  EXPECT_EQ(0u, gpu.err.rfind("Tapeloom: perf host=AfterEffects backend=OpenCL-Native 96x54 "
                              "fmt=1094992704 ok=1 ", 0))
      << gpu.err;
  EXPECT_EQ(1u, static_cast<size_t>(std::count(gpu.err.begin(), gpu.err.end(), '\n'))) << gpu.err;
  const CliRun staged =
      Tapeloom(With({"render", "-o", "s.png", "--backend", "opencl", "--depth", "32"}, kSmall));
  ASSERT_EQ(0, staged.exit_code) << staged.err;
  const RgbaImage g = ReadOutput("g.png");
  const RgbaImage s = ReadOutput("s.png");
  ASSERT_EQ(16, g.bit_depth);
  ASSERT_EQ(g.pixels.size(), s.pixels.size());
  int largest = 0;
  for (size_t i = 0; i < g.pixels.size(); ++i) {
    largest = std::max(largest, std::abs(static_cast<int>(g.pixels[i]) - s.pixels[i]));
  }
  EXPECT_LE(largest, 1);  // 16-bit steps of the same float frame

  // The Windows flavour takes the device too, with the OpenCL renderer of its own build:
  // nothing is declined, so nothing is said.
  const CliRun windows = Tapeloom(With({"render", "-o", "w.png", "--gpu", "opencl", "--plugin",
                                        TAPELOOM_WINDOWS_PLUGIN}, kSmall));
  ASSERT_EQ(0, windows.exit_code) << windows.err;
  EXPECT_EQ("", windows.err);
}

// --gpu metal renders through the compositing host's GPU road on a stand-in Metal device;
// --backend metal installs the system's device so processor frames take the staged road.
// Both come out as the processor road renders them.
TEST_F(CommandLine, MetalRoadsRenderWhatTheProcessorRenders) {
  const CliRun native = Tapeloom(With({"render", "-o", "m.png", "--gpu", "metal", "--perf"}, kSmall));
  ASSERT_EQ(0, native.exit_code) << native.err;
  EXPECT_EQ(0u, native.err.rfind("Tapeloom: perf host=AfterEffects backend=Metal-Native 96x54 "
                                 "fmt=1094992704 ok=1 ", 0))
      << native.err;
  const CliRun staged = Tapeloom(With({"render", "-o", "s.png", "--backend", "metal", "--perf"}, kSmall));
  ASSERT_EQ(0, staged.exit_code) << staged.err;
  EXPECT_EQ(0u, staged.err.rfind("Tapeloom: perf host=AfterEffects backend=Metal-Staged 96x54 ", 0))
      << staged.err;
  for (const char* stage : {" encode=", " decode=", " finish="}) {
    const size_t at = staged.err.find(stage);
    ASSERT_NE(std::string::npos, at) << stage;
    EXPECT_GT(std::atof(staged.err.c_str() + at + std::strlen(stage)), 0.0) << stage << staged.err;
  }
  ASSERT_EQ(0, Tapeloom(With({"render", "-o", "c32.png", "--backend", "cpu", "--depth", "32"}, kSmall)).exit_code);
  ASSERT_EQ(0, Tapeloom(With({"render", "-o", "c8.png", "--backend", "cpu"}, kSmall)).exit_code);
  const struct {
    const char* metal;
    const char* processor;
  } pairs[] = {{"m.png", "c32.png"}, {"s.png", "c8.png"}};
  for (const auto& p : pairs) {
    const RgbaImage m = ReadOutput(p.metal);
    const RgbaImage c = ReadOutput(p.processor);
    ASSERT_EQ(m.bit_depth, c.bit_depth);
    ASSERT_EQ(m.pixels.size(), c.pixels.size());
    // One level at most: the processor evaluates pow, exp, sine and cosine with its own
    // functions (for its vector passes), which round as the library's do but for a rare
    // last bit, and that may move a value across a level.
    size_t unequal = 0;
    for (size_t i = 0; i < m.pixels.size(); ++i) unequal += std::abs(int(m.pixels[i]) - int(c.pixels[i])) > 1;
    EXPECT_EQ(0u, unequal) << p.metal << " against " << p.processor;
  }
}

// The editing host's GPU filter renders the same frame as the compositing host's GPU road
// where both hosts' times are exact (0 and 1.5 s), since the two build the same uniform
// record for the same renderer; its 16f frames agree within half-float steps.
TEST_F(CommandLine, TheEditingHostsGPUFilterMatchesTheCompositingHostsGPUFrames) {
  struct Road {
    const char* gpu;
    const char* backend;
  };
  for (const Road road : {Road{"opencl", "OpenCL-Native"}, Road{"metal", "Metal-Native"}}) {
    const std::string perf = std::string("Tapeloom: perf host=Premiere backend=") + road.backend +
                             " 96x54 fmt=";
    for (const char* time : {"0", "1.5"}) {
      SCOPED_TRACE(std::string(road.gpu) + " at " + time);
      const std::vector<std::string> look = {"--preset", "Damaged Tape", "--time", time};
      const CliRun premiere = Tapeloom(With(With({"render", "-o", "p.png", "--host", "premiere",
                                                  "--gpu", road.gpu, "--perf"}, look), kSmall));
      ASSERT_EQ(0, premiere.exit_code) << premiere.err;
      EXPECT_EQ(0u, premiere.err.rfind(perf + "1094992704 ok=1 t=" +
                                           (time[0] == '0' ? "0.000" : "1.500") + "s ", 0))
          << premiere.err;
      const CliRun ae =
          Tapeloom(With(With({"render", "-o", "a.png", "--gpu", road.gpu}, look), kSmall));
      ASSERT_EQ(0, ae.exit_code) << ae.err;
      EXPECT_EQ(ReadText(dir_ + "/a.png"), ReadText(dir_ + "/p.png"));
    }

    const CliRun half = Tapeloom(With({"render", "-o", "h.png", "--host", "premiere", "--gpu",
                                       road.gpu, "--depth", "16", "--perf", "--preset",
                                       "Damaged Tape", "--time", "1.5"}, kSmall));
    ASSERT_EQ(0, half.exit_code) << half.err;
    EXPECT_EQ(0u, half.err.rfind(perf + "1631863616 ok=1 t=1.500s ", 0)) << half.err;
    const RgbaImage h = ReadOutput("h.png");
    const RgbaImage f = ReadOutput("p.png");
    ASSERT_EQ(f.pixels.size(), h.pixels.size());
    std::vector<double> diffs;
    for (size_t i = 0; i < f.pixels.size(); ++i) {
      diffs.push_back(std::abs(static_cast<int>(f.pixels[i]) - h.pixels[i]) / 65535.0);
    }
    std::sort(diffs.begin(), diffs.end());
    double sum = 0.0;
    for (double d : diffs) sum += d;
    const double mean = sum / static_cast<double>(diffs.size());
    const double p99 = diffs[diffs.size() * 99 / 100];
    std::printf("%s 16f against 32f: mean %.5f, p99 %.5f, max %.5f\n", road.gpu, mean, p99,
                diffs.back());
    EXPECT_LE(mean, 0.01);
    EXPECT_LE(p99, 0.06);
  }

  // The Windows flavour's filter takes the OpenCL device with its own build's renderer.
  const CliRun windows = Tapeloom(With({"render", "-o", "w.png", "--host", "premiere", "--gpu",
                                        "opencl", "--plugin", TAPELOOM_WINDOWS_PLUGIN}, kSmall));
  EXPECT_EQ(0, windows.exit_code);
  EXPECT_EQ("", windows.err);
}

// The Windows flavour on both hosts' Direct3D 12 roads (the stand-in's devices): the two
// hosts give the same picture at a time both give exactly, and nothing is printed.
TEST_F(CommandLine, TheWindowsFlavourRendersBothHostsOnDirect3D12) {
  const std::vector<std::string> look = {"--preset", "Damaged Tape", "--time", "1.5", "--plugin",
                                         TAPELOOM_WINDOWS_PLUGIN};
  const CliRun ae = Tapeloom(With(With({"render", "-o", "a.png", "--gpu", "d3d12"}, look), kSmall));
  ASSERT_EQ(0, ae.exit_code) << ae.err;
  EXPECT_EQ("", ae.err);
  const CliRun premiere = Tapeloom(
      With(With({"render", "-o", "p.png", "--host", "premiere", "--gpu", "d3d12"}, look), kSmall));
  ASSERT_EQ(0, premiere.exit_code) << premiere.err;
  EXPECT_EQ("", premiere.err);
  EXPECT_EQ(ReadText(dir_ + "/a.png"), ReadText(dir_ + "/p.png"));
  const CliRun half = Tapeloom(With(
      With({"render", "-o", "h.png", "--host", "premiere", "--gpu", "d3d12", "--depth", "16"}, look),
      kSmall));
  EXPECT_EQ(0, half.exit_code) << half.err;
}

TEST_F(CommandLine, ParamsAndAbout) {
  const CliRun params = Tapeloom({"params"});
  ASSERT_EQ(0, params.exit_code) << params.err;
  size_t rows = 0;
  for (char c : params.out) rows += c == '\n';
  EXPECT_EQ(1u + 77u, rows);  // a heading and the 77 controls
  EXPECT_NE(std::string::npos, params.out.find("#88   Color Grading      Color Grading/Tint"));
  EXPECT_NE(std::string::npos, params.out.find("#15   Color & Glow       Color & Glow/Tint"));
  EXPECT_NE(std::string::npos, params.out.find("#B919FF"));
  EXPECT_EQ(std::string::npos, params.out.find("#7 "));  // no group marker
  const CliRun about = Tapeloom({"about"});
  ASSERT_EQ(0, about.exit_code);
  EXPECT_EQ("Tapeloom v1.0.0\nSelf-contained VHS signal, noise, distortion, and finish controls for "
            "AE.\n",
            about.out);
}

TEST_F(CommandLine, HostileInputFilesAreRefusedBeforeTheyCostMemory) {
  // A few rows of real data under headers that claim far more.
  const std::string few_rows(4 * (1 + 16384 * 4), '\0');
  std::string noise_rows;  // 16 rows of 16 pixels that don't compress
  for (int i = 0; i < 16 * 65; ++i) noise_rows += static_cast<char>(i % 65 == 0 ? 0 : i * 7919 >> 3);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
    const char* message_under_cap;  // with a small address space
  };
  const Case cases[] = {
      {"wide.png", Png(Header(65535, 65535, 16, false), ""),
       "wide.png is 65535x65535 pixels; pictures are read up to 16384 pixels a side", nullptr},
      {"tall.png", Png(Header(64, 20000, 8, false), ""), "tall.png is 64x20000 pixels", nullptr},
      {"text.png", Png(Header(8, 8, 8, false), "", Chunk("tEXt", "Comment", 0x7FFFFFFF)),
       "text.png is damaged or unreadable (the file ends early)", nullptr},
      {"short.png", Png(Header(16384, 16384, 8, false), few_rows),
       "short.png is damaged or unreadable (Not enough image data)", nullptr},
      // An interlaced picture is decoded whole, so its buffer is reserved at the start
      // (and filled only as rows arrive): under a small cap, that is out of memory.
      {"short-interlaced.png", Png(Header(16384, 4096, 8, true), few_rows),
       "short-interlaced.png is damaged or unreadable (Not enough image data)", "out of memory"},
      {"cut.png", Png(Header(16, 16, 8, false), noise_rows).substr(0, 200),
       "cut.png is damaged or unreadable (the file ends early)", nullptr},
  };
  for (const Case& c : cases) {
    WriteText(dir_ + "/" + c.name, c.bytes);
    const CliRun run = Tapeloom({"render", c.name, "-o", "a.png"});
    EXPECT_EQ(1, run.exit_code) << c.name;
    ExpectOneErrorLine(run, c.message, c.name);
    if (kMemoryCapsWork) {
      Launch capped;
      capped.address_space = kSmallAddressSpace;
      const CliRun small = Tapeloom({"render", c.name, "-o", "a.png"}, capped);
      EXPECT_EQ(1, small.exit_code) << c.name << " under a memory cap";
      ExpectOneErrorLine(small, c.message_under_cap != nullptr ? c.message_under_cap : c.message,
                         c.name + std::string(" under a memory cap"));
    }
    std::remove((dir_ + "/" + c.name).c_str());
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(CommandLine, InputsReadTheSameInterlacedOrNot) {
  for (const int depth : {8, 16}) {
    RgbaImage picture;
    picture.width = 13;  // passes of every width, the last columns in few of them
    picture.height = 7;
    picture.bit_depth = depth;
    for (int i = 0; i < 13 * 7 * 4; ++i) {
      picture.pixels.push_back(static_cast<uint16_t>(i * 7919 % (depth == 16 ? 65536 : 256)));
    }
    for (const bool interlaced : {false, true}) {
      const std::string path = dir_ + "/in.png";
      WriteText(path, Png(Header(13, 7, depth, interlaced), Scanlines(picture, interlaced)));
      RgbaImage read;
      std::string error;
      ASSERT_TRUE(ReadPng(path, &read, &error)) << error;
      EXPECT_EQ(depth, read.bit_depth);
      EXPECT_EQ(picture.pixels, read.pixels) << depth << "-bit, interlaced " << interlaced;
    }
  }
}

TEST_F(CommandLine, AFailedAllocationIsOneLineAndExitOne) {
  Launch seam;
  seam.env = {"TAPELOOM_TEST_HOOK=fail-picture-allocation"};
  const CliRun run = Tapeloom(With({"render", "-o", "a.png"}, kQuick), seam);
  EXPECT_EQ(1, run.exit_code);
  EXPECT_EQ("tapeloom: out of memory\n", run.err);
  if (kMemoryCapsWork) {
    Launch capped;
    capped.address_space = kSmallAddressSpace;
    const CliRun big = Tapeloom({"render", "-o", "a.png", "--size", "16384x16384"}, capped);
    EXPECT_EQ(1, big.exit_code);
    EXPECT_EQ("tapeloom: out of memory\n", big.err);
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(CommandLine, TemporariesAreCreatedExclusivelyBesideTheOutput) {
  // A link planted where a temporary named after the process would go.
  WriteText(dir_ + "/victim", "precious");
  Launch planted;
  planted.before_exec = [this](pid_t pid) {
    ASSERT_EQ(0, symlink("victim", (dir_ + "/a.png.tmp-" + std::to_string(pid)).c_str()));
  };
  ASSERT_EQ(0, Tapeloom(With({"render", "-o", "a.png"}, kQuick), planted).exit_code);
  EXPECT_EQ("precious", ReadText(dir_ + "/victim"));
  struct stat st;
  ASSERT_EQ(0, lstat((dir_ + "/a.png").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(32, ReadOutput("a.png").width);

  // The temporary's name is short, so any name the directory takes is an output name.
  const std::string long_name = std::string(246, 'n') + ".png";
  const CliRun run = Tapeloom(With({"render", "-o", long_name}, kQuick));
  EXPECT_EQ(0, run.exit_code) << run.err;
  EXPECT_TRUE(Exists(dir_ + "/" + long_name));
  EXPECT_EQ(4u, Files().size());  // a.png, its planted link, the victim and the long one
}

TEST_F(CommandLine, ReplacedOutputsKeepTheirModeNewOnesFollowTheUmask) {
  struct Case {
    int existing_mode;  // -1: no output yet
    mode_t umask;
    int expected_mode;
  };
  // Set-id bits were granted to the old file, never to what replaces it.
  const Case cases[] = {{0600, 022, 0600}, {0640, 077, 0640}, {06755, 022, 0755},
                        {02640, 022, 0640}, {-1, 022, 0644},  {-1, 027, 0640}};
  for (const Case& c : cases) {
    const std::string path = dir_ + "/a.png";
    std::remove(path.c_str());
    if (c.existing_mode >= 0) {
      WriteText(path, "old");
      ASSERT_EQ(0, chmod(path.c_str(), static_cast<mode_t>(c.existing_mode)));
    }
    Launch launch;
    launch.umask = c.umask;
    ASSERT_EQ(0, Tapeloom(With({"render", "-o", "a.png"}, kQuick), launch).exit_code);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(c.expected_mode, static_cast<int>(st.st_mode & 07777))
        << "was " << c.existing_mode << ", umask " << c.umask;
  }
}

// Root may give the replacement any owner, so it gives the old one's: a user's file stays
// theirs. Only root can make files of other owners to test with.
TEST_F(CommandLine, ReplacedOutputsKeepTheirOwnerAndGroupWhenRunAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other owners";
  struct Case {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    mode_t expected_mode;
  };
  const Case cases[] = {{65534, 65534, 06755, 0755}, {1000, 1000, 0640, 0640}, {0, 1000, 0660, 0660}};
  const std::string path = dir_ + "/a.png";
  for (const Case& c : cases) {
    WriteText(path, "old");
    ASSERT_EQ(0, chown(path.c_str(), c.uid, c.gid));
    ASSERT_EQ(0, chmod(path.c_str(), c.mode));
    ASSERT_EQ(0, Tapeloom(With({"render", "-o", "a.png"}, kQuick)).exit_code);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(c.uid, st.st_uid) << c.uid << ":" << c.gid;
    EXPECT_EQ(c.gid, st.st_gid) << c.uid << ":" << c.gid;
    EXPECT_EQ(c.expected_mode, st.st_mode & 07777) << c.uid << ":" << c.gid;
  }
}

TEST_F(CommandLine, FifosAndDevicesAreWrittenIntoAndStayWhatTheyAre) {
  const std::vector<std::string> args = With({"render"}, With(kQuick, {"-o"}));
  ASSERT_EQ(0, Tapeloom(With(args, {"a.png"})).exit_code);
  const std::string expected = ReadText(dir_ + "/a.png");

  // Opened for reading first, so the render's open does not wait; the picture fits the
  // pipe's buffer, so the render ends before it is read.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const CliRun run = Tapeloom(With(args, {"fifo"}));
  EXPECT_EQ(0, run.exit_code) << run.err;
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  close(reader);
  EXPECT_TRUE(expected == received) << received.size() << " bytes received for " << expected.size();
  struct stat st;
  ASSERT_EQ(0, lstat(fifo.c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // Device nodes of our own (the null and full devices), where this machine lets a test
  // make them and open them.
  struct Device {
    const char* name;
    unsigned minor;
    int exit_code;
    const char* message;
  };
  SkippedRows skipped;
  for (const Device& d : {Device{"null", 3, 0, ""},
                          Device{"full", 7, 1, "cannot write full: No space left on device"}}) {
    const std::string node = dir_ + "/" + d.name;
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, d.minor)) != 0) {
      skipped.Add(std::string("the ") + d.name + " device",
                  std::string("making a device node needs root here: ") + std::strerror(errno));
      continue;
    }
    const int probe = open(node.c_str(), O_WRONLY);
    if (probe < 0) {
      skipped.Add(std::string("the ") + d.name + " device",
                  std::string("this file system opens no device nodes: ") + std::strerror(errno));
      continue;
    }
    close(probe);
    const CliRun device = Tapeloom(With(args, {d.name}));
    EXPECT_EQ(d.exit_code, device.exit_code) << d.name << "\n" << device.err;
    if (d.exit_code != 0) ExpectOneErrorLine(device, d.message, d.name);
    ASSERT_EQ(0, lstat(node.c_str(), &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << d.name;
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.text();
}

TEST_F(CommandLine, AnInterruptedWriteLeavesTheOldOutputAndNoTemporary) {
  ASSERT_EQ(0, Tapeloom(With({"render", "-o", "a.png", "--time", "1"}, kQuick)).exit_code);
  const std::string old_output = ReadText(dir_ + "/a.png");
  // On the OpenCL road too, whose compiler, once loaded, puts its own handlers in place
  // of the run's (and lets the run go on after some of these signals).
  for (const char* backend : {"cpu", "opencl"}) {
    for (const int signal_number : kEndingSignals) {
      const std::string what = std::string(strsignal(signal_number)) + " on the " + backend + " road";
      const pid_t pid = StartStoppedAt("stop-after-temporary", "a.png", {}, backend);
      if (pid < 0) continue;
      EXPECT_EQ(2u, Files().size()) << what;  // the old output and the temporary
      kill(pid, signal_number);
      kill(pid, SIGCONT);
      const CliRun run = Finish(pid);
      EXPECT_EQ(signal_number, run.signal) << what;
      EXPECT_EQ(std::vector<std::string>{"a.png"}, Files()) << what;
      EXPECT_EQ(old_output, ReadText(dir_ + "/a.png")) << what;
    }
  }
  // The same signals the moment a temporary is created, before it is recorded for removal,
  // taken by the creating thread or by another.
  for (const char* hook_name : {"signal-at-create:", "signal-at-create-elsewhere:"}) {
    for (const int signal_number : kEndingSignals) {
      const std::string what = std::string(strsignal(signal_number)) + " at " + hook_name;
      Launch hook;
      hook.env = {"TAPELOOM_TEST_HOOK=" + std::string(hook_name) + std::to_string(signal_number)};
      const CliRun run = Tapeloom(With({"render", "-o", "a.png"}, kQuick), hook);
      EXPECT_EQ(signal_number, run.signal) << what;
      EXPECT_EQ(std::vector<std::string>{"a.png"}, Files()) << what;
      EXPECT_EQ(old_output, ReadText(dir_ + "/a.png"));
    }
  }
  // One the run inherited as ignored stays ignored: the run goes on and puts its picture in place.
  Launch ignoring;
  ignoring.ignored = {SIGUSR1};
  const pid_t pid = StartStoppedAt("stop-after-temporary", "a.png", ignoring);
  if (pid > 0) {
    kill(pid, SIGUSR1);
    kill(pid, SIGCONT);
    const CliRun run = Finish(pid);
    EXPECT_EQ(0, run.exit_code) << "signal " << run.signal;
    EXPECT_EQ(std::vector<std::string>{"a.png"}, Files());
    EXPECT_NE(old_output, ReadText(dir_ + "/a.png"));
  }
}

// Wherever an ending signal comes, the run ends by it and leaves the old outputs as they
// were and no temporary: while it is set up, inside the effect's render of the first frame
// or a later one, and while a picture is written. Above all on the default road (staged
// OpenCL) and the others that load the OpenCL compiler, which puts its own handlers in
// place of the run's while the first frame renders and lets the run go on after some of
// these signals. One the run inherited as ignored stays ignored there.
TEST_F(CommandLine, AnInterruptAtAnyStepLeavesTheOldOutputsAndNoTemporary) {
  const std::vector<std::string> one = {"render", "-o", "a.png", "--size", "32x18"};
  const std::vector<std::string> two = {"render", "-o", "a%d.png", "--frames", "2", "--size", "32x18"};
  struct Step {
    const char* what;
    std::vector<std::string> args;
    const char* hook;
    const char* left;  // the test's directory after the run, as Describe shows it
  };
  const Step steps[] = {
      {"set-up", one, "stop-after-set-up", "a.png=old"},
      {"frame 0", one, "stop-in-frame:0", "a.png=old"},
      {"a later frame", two, "stop-in-frame:1", "a0.png=png a1.png=old"},
      {"the write", one, "stop-after-temporary", "a.png=old"},
      {"the rename", one, "stop-before-rename", "a.png=old"},
      {"frame 0 with --backend opencl", With(one, {"--backend", "opencl"}), "stop-in-frame:0", "a.png=old"},
      {"frame 0 in the Windows flavour", With(one, {"--plugin", TAPELOOM_WINDOWS_PLUGIN}), "stop-in-frame:0",
       "a.png=old"},
      {"set-up on the host's GPU road", With(one, {"--gpu", "opencl"}), "stop-after-set-up", "a.png=old"},
      {"frame 0 on the host's GPU road", With(one, {"--gpu", "opencl"}), "stop-in-frame:0", "a.png=old"},
  };
  // Every output there before the run holds "old"; the run is started and stopped at the
  // step. -1 when it did not stop.
  auto start = [this](const Step& step, const Launch& launch) -> pid_t {
    std::system(("cd '" + dir_ + "' && rm -rf -- * .tapeloom-*").c_str());
    for (const std::string name : {"a.png", "a0.png", "a1.png"}) {
      if (std::string(step.left).find(name) != std::string::npos) WriteText(dir_ + "/" + name, "old");
    }
    return StartStopped(step.args, step.hook, launch);
  };
  for (const Step& step : steps) {
    for (const int signal_number : kEndingSignals) {
      const std::string what = std::string(strsignal(signal_number)) + " at " + step.what;
      const pid_t pid = start(step, {});
      if (pid < 0) continue;
      kill(pid, signal_number);
      kill(pid, SIGCONT);
      const CliRun run = Finish(pid);
      EXPECT_EQ(signal_number, run.signal) << what << "\n" << run.out << run.err;
      EXPECT_EQ(step.left, Describe()) << what;
    }
  }
  for (const int signal_number : {SIGINT, SIGQUIT, SIGUSR1, SIGXCPU}) {
    const std::string what = std::string(strsignal(signal_number)) + ", inherited as ignored, at frame 0";
    Launch ignoring;
    ignoring.ignored = {signal_number};
    const pid_t pid = start(steps[1], ignoring);
    if (pid < 0) continue;
    kill(pid, signal_number);
    kill(pid, SIGCONT);
    const CliRun run = Finish(pid);
    EXPECT_EQ(0, run.exit_code) << what << ": signal " << run.signal << "\n" << run.err;
    EXPECT_EQ("a.png=png", Describe()) << what;
  }
  // A write's own SIGPIPE is sent to the writing thread alone, which holds it off like the
  // others: the run still ends by it when the picture, or the words, have no reader.
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* left;
  } unread[] = {
      {"the picture", {"render", "-o", "/dev/stdout", "--size", "32x18"}, ""},
      {"the words", one, "a.png=png"},
  };
  for (const auto& c : unread) {
    std::system(("cd '" + dir_ + "' && rm -rf -- *").c_str());
    int ends[2];
    ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
    close(ends[0]);
    Launch launch;
    launch.standard_output = ends[1];
    const CliRun run = Tapeloom(c.args, launch);
    close(ends[1]);
    EXPECT_EQ(SIGPIPE, run.signal) << c.what << ": exit " << run.exit_code << "\n" << run.err;
    EXPECT_EQ("", run.err) << c.what;
    EXPECT_EQ(c.left, Describe()) << c.what;
  }
}

// A write past the file-size limit is a failed write like any other.
TEST_F(CommandLine, AWritePastTheFileSizeLimitFailsInOneLine) {
  const std::vector<std::string> args = {"render", "-o", "a.png", "--size", "256x256", "--backend", "cpu"};
  ASSERT_EQ(0, Tapeloom(With(args, {"--time", "1"})).exit_code);
  const std::string old_output = ReadText(dir_ + "/a.png");
  Launch limited;
  limited.file_size = 4096;
  ASSERT_GT(old_output.size(), limited.file_size);  // the new one will be as large
  const CliRun run = Tapeloom(With(args, {"--time", "2"}), limited);
  EXPECT_EQ(1, run.exit_code) << "signal " << run.signal;
  ExpectOneErrorLine(run, "cannot write a.png: File too large", "past the limit");
  EXPECT_EQ(std::vector<std::string>{"a.png"}, Files());
  EXPECT_EQ(old_output, ReadText(dir_ + "/a.png"));
}

// The output's directory moved away while the picture is written: the run keeps to the
// directory it found, where it is now, and leaves no temporary there however it ends.
TEST_F(CommandLine, AnOutputsDirectoryMovedMidWriteKeepsNoTemporary) {
  struct Case {
    const char* what;
    int signal_number;  // sent once the directory is moved; 0 for none
    rlim_t file_size;
    int exit_code;
    const char* left;
  };
  const Case cases[] = {
      {"the run goes on", 0, RLIM_INFINITY, 0, "moved/a.png=png"},
      {"an interrupt", SIGTERM, RLIM_INFINITY, -1, "moved/a.png=old"},
      {"a write past the file-size limit", 0, 100, 1, "moved/a.png=old"},
  };
  for (const Case& c : cases) {
    std::system(("cd '" + dir_ + "' && rm -rf -- *").c_str());
    ASSERT_EQ(0, mkdir((dir_ + "/d").c_str(), 0755));
    WriteText(dir_ + "/d/a.png", "old");
    Launch launch;
    launch.file_size = c.file_size;
    const pid_t pid = StartStoppedAt("stop-after-temporary", "d/a.png", launch);
    if (pid < 0) continue;
    ASSERT_EQ(0, rename((dir_ + "/d").c_str(), (dir_ + "/moved").c_str()));
    if (c.signal_number != 0) kill(pid, c.signal_number);
    kill(pid, SIGCONT);
    const CliRun run = Finish(pid);
    EXPECT_EQ(c.exit_code, run.exit_code) << c.what << "\n" << run.err;
    EXPECT_EQ(c.signal_number, run.signal) << c.what;
    EXPECT_EQ(c.left, Describe()) << c.what;
  }
}

// The temporary's data is on the disk before it replaces the old file, so that a crash
// just after the rename finds the picture there, not an empty file: when the rename
// comes, no part of it is still waiting for the file system to give it a place.
TEST_F(CommandLine, TheTemporaryIsOnTheDiskBeforeItReplacesTheOldFile) {
  WriteText(dir_ + "/a.png", "old");
  const pid_t pid = StartStoppedAt("stop-before-rename");
  if (pid < 0) return;
  const std::string temporary = Temporary();
  const int fd = open((dir_ + "/" + temporary).c_str(), O_RDONLY);
  constexpr unsigned kExtents = 32;
  alignas(struct fiemap) char layout[sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent)] = {};
  struct fiemap* map = reinterpret_cast<struct fiemap*>(layout);
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = kExtents;
  const bool mapped = fd >= 0 && ioctl(fd, FS_IOC_FIEMAP, map) == 0;
  const int map_error = errno;
  if (fd >= 0) close(fd);
  kill(pid, SIGCONT);
  const CliRun run = Finish(pid);
  EXPECT_EQ(0, run.exit_code) << run.err;
  ASSERT_FALSE(temporary.empty());
  if (!mapped) GTEST_SKIP() << "this file system does not say where a file's data is: " << std::strerror(map_error);
  EXPECT_GT(map->fm_mapped_extents, 0u);
  for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
    EXPECT_EQ(0u, map->fm_extents[i].fe_flags & (FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN)) << "extent " << i;
  }
}

constexpr uid_t kNobody = 65534;

// An output link writes the file it names and stays a link; one that names an open
// descriptor (standard output, through /proc) writes into that descriptor's file, and the
// run's own words stay out of it.
TEST_F(CommandLine, AnOutputLinkWritesWhatItNames) {
  const std::vector<std::string> args = With({"render"}, With(kQuick, {"-o"}));
  ASSERT_EQ(0, Tapeloom(With(args, {"ref.png"})).exit_code);
  const std::string picture = ReadText(dir_ + "/ref.png");
  constexpr uid_t kUs = static_cast<uid_t>(-1);
  constexpr uid_t kOther = static_cast<uid_t>(-2);  // a user other than the runner
  const uid_t other = geteuid() == kNobody ? kNobody - 1 : kNobody;
  struct Link {
    const char* name;
    const char* target;
    uid_t owner;
  };
  struct Case {
    const char* what;
    std::vector<Link> links;  // beside t.png, which holds "old"; shared/ is sticky and open to all
    const char* output;
    bool pipe;                // standard output a pipe, else a file
    const char* message;      // the error line's, or nullptr for a success
    const char* left;         // what the directory holds afterwards
    bool picture_on_standard_output;
  };
  const Case cases[] = {
      {"a link to a file", {{"l", "t.png", kUs}}, "l", false, nullptr, "l->t.png t.png=png", false},
      {"a chain of two links", {{"l1", "l2", kUs}, {"l2", "t.png", kUs}}, "l1", false, nullptr,
       "l1->l2 l2->t.png t.png=png", false},
      {"a dangling link", {{"l", "new.png", kUs}}, "l", false, nullptr, "l->new.png new.png=png t.png=old",
       false},
      {"a link into a missing directory", {{"l", "no/new.png", kUs}}, "l", false,
       "cannot write l: No such file or directory", "l->no/new.png t.png=old", false},
      {"standard output, a file", {}, "/proc/self/fd/1", false, nullptr, "t.png=old", true},
      {"a link to standard output, a file", {{"l", "/proc/self/fd/1", kUs}}, "l", false, nullptr,
       "l->/proc/self/fd/1 t.png=old", true},
      {"a link to standard output, a pipe", {{"l", "/proc/self/fd/1", kUs}}, "l", true, nullptr,
       "l->/proc/self/fd/1 t.png=old", true},
      {"the runner's link in a sticky directory", {{"shared/l", "../t.png", kUs}}, "shared/l", false,
       nullptr, "shared/l->../t.png t.png=png", false},
      {"another user's link in a sticky directory", {{"shared/l", "../t.png", kOther}}, "shared/l",
       false, "cannot write shared/l: Permission denied", "shared/l->../t.png t.png=old", false},
      {"a link through a directory link", {{"dl", "shared", kUs}, {"shared/l", "../t.png", kUs}}, "dl/l",
       false, nullptr, "dl->shared shared/l->../t.png t.png=png", false},
      {"another user's directory link in a sticky directory", {{"shared/dl", "..", kOther}},
       "shared/dl/t.png", false, "cannot write shared/dl/t.png: Permission denied", "shared/dl->.. t.png=old",
       false},
  };
  SkippedRows skipped;
  for (const Case& c : cases) {
    std::system(("cd '" + dir_ + "' && rm -rf -- *").c_str());
    WriteText(dir_ + "/t.png", "old");
    ASSERT_EQ(0, mkdir((dir_ + "/shared").c_str(), 0700));
    ASSERT_EQ(0, chmod((dir_ + "/shared").c_str(), 01777));
    bool made = true;
    for (const Link& link : c.links) {
      const std::string path = dir_ + "/" + link.name;
      ASSERT_EQ(0, symlink(link.target, path.c_str())) << c.what;
      if (link.owner == kOther) made = made && lchown(path.c_str(), other, other) == 0;
    }
    if (!made) {
      skipped.Add(c.what, std::string("giving a link to another user needs root: ") + std::strerror(errno));
      continue;
    }
    Launch launch;
    int pipe_ends[2] = {-1, -1};
    if (c.pipe) {
      ASSERT_EQ(0, pipe2(pipe_ends, O_CLOEXEC));
      launch.standard_output = pipe_ends[1];
    }
    const CliRun run = Tapeloom(With(args, {c.output}), launch);
    std::string written = run.out;
    if (c.pipe) {
      close(pipe_ends[1]);  // the picture fits the pipe's buffer, so the run has ended
      written.clear();
      char buffer[4096];
      for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) written.append(buffer, n);
      close(pipe_ends[0]);
    }
    EXPECT_EQ(c.message != nullptr ? 1 : 0, run.exit_code) << c.what << "\n" << run.err;
    if (c.message != nullptr) {
      ExpectOneErrorLine(run, c.message, c.what);
    } else {
      EXPECT_EQ("", run.err) << c.what;
      const std::string expected =
          c.picture_on_standard_output ? picture : "wrote " + std::string(c.output) + "\n";
      EXPECT_TRUE(expected == written) << c.what << ": " << written.size() << " bytes on standard output";
    }
    if (c.message == nullptr && !c.picture_on_standard_output) {
      const std::string file = std::strstr(c.left, "new.png=") != nullptr ? "/new.png" : "/t.png";
      EXPECT_TRUE(picture == ReadText(dir_ + file)) << c.what;
    }
    EXPECT_EQ(c.left, Describe()) << c.what;
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.text();
}

// Whether a FIFO has been opened for writing since its reader was opened: a writer that
// has come and gone leaves the reader hung up.
bool HungUp(int reader) {
  struct pollfd poll_reader = {reader, POLLIN, 0};
  return poll(&poll_reader, 1, 0) == 1 && (poll_reader.revents & POLLHUP) != 0;
}

// What is there to read in a FIFO, without waiting.
std::string Drain(int reader) {
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
  return received;
}

// What a run looked at is what it writes. Whatever another user swaps in at the output's
// name, or at a directory's on the way, once the run has looked (a link to the runner's
// private FIFO or directory, which the run would not follow from that user's sticky
// directory, or another FIFO) is not written through: the run is stopped once it has
// looked at its output, the swap is made, and the run goes on.
TEST_F(CommandLine, WhatIsSwappedInOnceTheOutputWasLookedAtIsNotWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the runner is root, the swapper another user";
  ASSERT_EQ(0, Tapeloom(With({"render", "-o", "ref.png"}, kQuick)).exit_code);
  const std::string picture = ReadText(dir_ + "/ref.png");
  enum Kind { kFifo, kDevice, kDirectory, kLink };
  struct Case {
    const char* what;
    Kind looked_at;   // shared/x: what the run looks at
    Kind swapped_in;  // shared/y: exchanged with shared/x once the run has looked
    const char* output;
    const char* message;  // the error line's, or nullptr for a success
    const char* written;  // for a success, the file that holds the picture
  };
  const Case cases[] = {
      {"a FIFO, for a link to the runner's FIFO", kFifo, kLink, "shared/x", "cannot write shared/x: ", nullptr},
      {"a device, for a link to the runner's FIFO", kDevice, kLink, "shared/x", "cannot write shared/x: ", nullptr},
      {"a FIFO, for another FIFO", kFifo, kFifo, "shared/x", "cannot write shared/x: ", nullptr},
      {"a directory on the way, for a link to the runner's directory", kDirectory, kLink, "shared/x/a.png",
       nullptr, "shared/y/a.png"},
  };
  SkippedRows skipped;
  for (const Case& c : cases) {
    std::system(("cd '" + dir_ + "' && rm -rf -- shared private").c_str());
    // The swapper owns the shared directory, so what it made there is not refused as planted.
    ASSERT_EQ(0, mkdir((dir_ + "/shared").c_str(), 0700));
    ASSERT_EQ(0, chown((dir_ + "/shared").c_str(), kNobody, kNobody));
    ASSERT_EQ(0, chmod((dir_ + "/shared").c_str(), 01777));
    ASSERT_EQ(0, mkdir((dir_ + "/private").c_str(), 0700));
    ASSERT_EQ(0, mkfifo((dir_ + "/private/fifo").c_str(), 0600));
    std::vector<int> readers;  // so that no open of a FIFO waits, and what it was sent shows
    readers.push_back(open((dir_ + "/private/fifo").c_str(), O_RDONLY | O_NONBLOCK));
    bool made = true;
    for (const auto& entry : {std::make_pair("shared/x", c.looked_at), std::make_pair("shared/y", c.swapped_in)}) {
      const std::string path = dir_ + "/" + entry.first;
      switch (entry.second) {
        case kFifo:
          made = made && mkfifo(path.c_str(), 0666) == 0;
          readers.push_back(open(path.c_str(), O_RDONLY | O_NONBLOCK));
          break;
        case kDevice:
          made = made && mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
          break;
        case kDirectory:
          made = made && mkdir(path.c_str(), 0777) == 0;
          break;
        case kLink:
          made = made && symlink(c.looked_at == kDirectory ? "../private" : "../private/fifo", path.c_str()) == 0;
          break;
      }
      made = made && lchown(path.c_str(), kNobody, kNobody) == 0;
    }
    for (const int reader : readers) ASSERT_GE(reader, 0) << c.what;
    if (!made) {
      skipped.Add(c.what, std::string("can't be made here: ") + std::strerror(errno));
    } else if (const pid_t pid = StartStoppedAt("stop-after-look", c.output); pid > 0) {
      EXPECT_EQ(0, renameat2(AT_FDCWD, (dir_ + "/shared/x").c_str(), AT_FDCWD, (dir_ + "/shared/y").c_str(),
                             RENAME_EXCHANGE))
          << c.what << ": " << std::strerror(errno);
      kill(pid, SIGCONT);
      const CliRun run = Finish(pid);
      EXPECT_EQ(c.message != nullptr ? 1 : 0, run.exit_code) << c.what << "\n" << run.err;
      if (c.message != nullptr) ExpectOneErrorLine(run, c.message, c.what);
      if (c.written != nullptr) {
        EXPECT_TRUE(picture == ReadText(dir_ + "/" + c.written)) << c.what;
      }
      EXPECT_FALSE(HungUp(readers[0])) << c.what << ": the runner's FIFO was opened";
      for (const int reader : readers) EXPECT_EQ("", Drain(reader)) << c.what;
      EXPECT_EQ(std::vector<std::string>{"fifo"}, Files("private")) << c.what;
    }
    for (const int reader : readers) close(reader);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.text();
}

// An output in /proc that names one of the run's own descriptors, in any of its names, is
// written through that descriptor, so a file opened for appending is appended to; any
// other link there to a regular file is written as a shell's ">" would write it.
TEST_F(CommandLine, ProcLinksToTheRunsOwnDescriptorsWriteThroughThemOthersTruncate) {
  ASSERT_EQ(0, Tapeloom(With({"render", "-o", "ref.png"}, kQuick)).exit_code);
  const std::string picture = ReadText(dir_ + "/ref.png");
  const std::string tail(65536, 't');  // longer than the picture: what a write in place would leave
  const std::string log = dir_ + "/log.bin";
  const std::string other = dir_ + "/other.bin";
  const std::string here = "/proc/" + std::to_string(getpid());
  struct Case {
    const char* what;
    std::string output;  // "own-pid" and "own-task" are links the test plants to the run's own names
    bool own;            // written through the run's standard output, else into other.bin
  };
  const Case cases[] = {
      {"self", "/proc/self/fd/1", true},
      {"thread-self", "/proc/thread-self/fd/1", true},
      {"/dev/stdout", "/dev/stdout", true},
      {"the run's pid", "own-pid", true},
      {"the run's task", "own-task", true},
      {"another process's descriptor", "", false},
      {"another process's mapped file", "", false},
  };
  SkippedRows skipped;
  for (const Case& c : cases) {
    std::system(("cd '" + dir_ + "' && rm -f own-pid own-task").c_str());
    WriteText(log, "old-log");
    WriteText(other, tail);
    const int standard_output = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int held = open(other.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(standard_output, 0);
    ASSERT_GE(held, 0);
    void* mapping = mmap(nullptr, tail.size(), PROT_READ, MAP_SHARED, held, 0);
    ASSERT_NE(MAP_FAILED, mapping);
    std::string output = c.output;
    if (c.what == std::string("another process's descriptor")) output = here + "/fd/" + std::to_string(held);
    if (c.what == std::string("another process's mapped file")) {
      char range[64];
      std::snprintf(range, sizeof range, "%lx-%lx", reinterpret_cast<unsigned long>(mapping),
                    reinterpret_cast<unsigned long>(mapping) + tail.size());
      output = here + "/map_files/" + range;
      // Opening a map_files link takes a privilege (CAP_SYS_ADMIN, or CAP_CHECKPOINT_RESTORE)
      // that the run has exactly when this process has it.
      const int probe = open(output.c_str(), O_RDONLY | O_CLOEXEC);
      if (probe < 0) {
        skipped.Add(c.what, std::string("opening /proc/PID/map_files needs a privilege this run lacks: ") +
                                std::strerror(errno));
        munmap(mapping, tail.size());
        close(held);
        close(standard_output);
        continue;
      }
      close(probe);
    }
    Launch launch;
    launch.standard_output = standard_output;
    launch.before_exec = [this](pid_t pid) {
      const std::string run = "/proc/" + std::to_string(pid);
      ASSERT_EQ(0, symlink((run + "/fd/1").c_str(), (dir_ + "/own-pid").c_str()));
      ASSERT_EQ(0, symlink((run + "/task/" + std::to_string(pid) + "/fd/1").c_str(), (dir_ + "/own-task").c_str()));
    };
    const CliRun run = Tapeloom(With(With({"render"}, kQuick), {"-o", output}), launch);
    munmap(mapping, tail.size());
    close(held);
    close(standard_output);
    EXPECT_EQ(0, run.exit_code) << c.what << "\n" << run.err;
    EXPECT_EQ("", run.err) << c.what;
    const std::string expected_log = "old-log" + (c.own ? picture : "wrote " + output + "\n");
    EXPECT_TRUE(expected_log == ReadText(log)) << c.what << ": the log holds " << ReadText(log).size() << " bytes";
    const std::string expected_other = c.own ? tail : picture;
    EXPECT_TRUE(expected_other == ReadText(other)) << c.what << ": other.bin holds " << ReadText(other).size() << " bytes";
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.text();
}

// The ACL of a test file: its owner rw, a named user (nobody, r, unless given), the owning
// group as given, a mask of rw and nothing for others, as the kernel stores it.
std::string Acl(uint16_t owning_group, uint32_t user = kNobody, uint16_t user_permissions = 4) {
  std::string bytes("\x02\x00\x00\x00", 4);
  const struct {
    uint16_t tag, permissions;
    uint32_t id;
  } entries[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, user_permissions, user}, {0x04, owning_group, 0xFFFFFFFF},
                 {0x10, 6, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
  for (const auto& e : entries) {
    for (int i = 0; i < 2; ++i) bytes += static_cast<char>(e.tag >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes += static_cast<char>(e.permissions >> (8 * i));
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(e.id >> (8 * i));
  }
  return bytes;
}

std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n >= 0 ? std::string(value, static_cast<size_t>(n)) : "(none)";
}

// Until it is renamed into place, the temporary is its owner's alone; the finished file
// then has the old one's mode, or what a plain create would give a new file.
TEST_F(CommandLine, ATemporaryGrantsNothingUntilThePictureIsWhole) {
  struct Case {
    int existing_mode;  // -1: no output yet
    bool default_acl;   // the directory's: its owner rw, a mask of rw, nothing for others
    mode_t final_mode;
  };
  SkippedRows skipped;
  for (const Case& c : {Case{-1, false, 0644}, Case{0640, false, 0640}, Case{0604, false, 0604},
                        Case{-1, true, 0660}}) {
    const std::string path = dir_ + "/a.png";
    std::remove(path.c_str());
    if (c.existing_mode >= 0) {
      WriteText(path, "old");
      ASSERT_EQ(0, chmod(path.c_str(), static_cast<mode_t>(c.existing_mode)));
    }
    const std::string acl = Acl(4);
    if (c.default_acl && setxattr(dir_.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
      skipped.Add("a new output under a default ACL", std::string("this file system takes no ACLs: ") +
                                                          std::strerror(errno));
      continue;
    }
    const pid_t pid = StartStoppedAtTheTemporary();
    if (pid < 0) continue;
    int temporaries = 0;
    for (const std::string& name : Files()) {
      struct stat st;
      if (name.rfind(".tapeloom-", 0) != 0 || stat((dir_ + "/" + name).c_str(), &st) != 0) continue;
      ++temporaries;
      EXPECT_EQ(0u, st.st_mode & 077) << "the temporary of an output of mode " << c.existing_mode;
    }
    EXPECT_EQ(1, temporaries);
    kill(pid, SIGCONT);
    EXPECT_EQ(0, Finish(pid).exit_code);
    removexattr(dir_.c_str(), "system.posix_acl_default");
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(c.final_mode, st.st_mode & 07777) << "was " << c.existing_mode << ", default ACL " << c.default_acl;
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.text();
}

// The replacement carries the old file's attributes and access ACL, and where something
// can't be kept (the group, for a user not in it) grants less, never more.
TEST_F(CommandLine, AReplacementGrantsNoMoreThanTheOldFileAndKeepsItsAttributes) {
  constexpr uid_t kUser = 12345;
  constexpr gid_t kUsersGroup = 100;
  ASSERT_EQ(0, chmod(dir_.c_str(), 0777));
  if (!CanRunAs(kUser, kUsersGroup)) GTEST_SKIP() << "needs root, and a build another user can run";
  const std::string path = dir_ + "/a.png";
  WriteText(path, "old");
  const std::string acl = Acl(4);
  if (setxattr(path.c_str(), "user.note", "kept", 4, 0) != 0 ||
      setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system takes no user attributes or ACLs: " << std::strerror(errno);
  }
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;  // without the ACL
    bool acl;
    bool default_acl;  // the directory's, naming the user nobody as the file's ACL does
    bool as_user;      // run as kUser in kUsersGroup, else as root
    gid_t expected_group;
    mode_t expected_mode;
    int expected_owning_group_entry;  // in the replacement's ACL; -1 for none
  };
  // Where the group is not kept, its people may be among the others now: the others get no
  // more than both had. (Another user's file is refused, as the owner could not be kept.)
  const Case cases[] = {
      {"a group the user is not in", kUser, 0, 0640, false, false, true, kUsersGroup, 0600, -1},
      {"a group the user is not in, and others let in", kUser, 0, 0604, false, false, true, kUsersGroup, 0600, -1},
      {"a group the user is in", kUser, kUsersGroup, 0640, false, false, true, kUsersGroup, 0640, -1},
      {"an ACL, as root", kUser, 0, 0, true, false, false, 0, 0660, 4},
      {"an ACL whose group is not kept", kUser, 0, 0, true, false, true, kUsersGroup, 0660, 0},
      {"no ACL, in a directory with a default one", kUser, 0, 0640, false, true, false, 0, 0640, -1},
  };
  for (const Case& c : cases) {
    std::remove(path.c_str());
    WriteText(path, "old");
    ASSERT_EQ(0, chown(path.c_str(), c.owner, c.group));
    ASSERT_EQ(0, c.acl ? setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0)
                       : chmod(path.c_str(), c.mode));
    ASSERT_EQ(0, setxattr(path.c_str(), "user.note", "kept", 4, 0));
    if (c.default_acl) {
      ASSERT_EQ(0, setxattr(dir_.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0));
    }
    Launch launch;
    if (c.as_user) {
      launch.uid = kUser;
      launch.gid = kUsersGroup;
    }
    const CliRun run = Tapeloom(With({"render", "-o", "a.png"}, kQuick), launch);
    removexattr(dir_.c_str(), "system.posix_acl_default");
    ASSERT_EQ(0, run.exit_code) << c.what << "\n" << run.err;
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(c.as_user ? kUser : c.owner, st.st_uid) << c.what;
    EXPECT_EQ(c.expected_group, st.st_gid) << c.what;
    EXPECT_EQ(c.expected_mode, st.st_mode & 07777) << c.what;
    EXPECT_EQ("kept", Attribute(path, "user.note")) << c.what;
    EXPECT_EQ(c.expected_owning_group_entry < 0 ? "(none)" : Acl(c.expected_owning_group_entry),
              Attribute(path, "system.posix_acl_access"))
        << c.what;
  }
}

// In a sticky directory a file is replaced only by its owner, the directory's owner or a
// privileged run, and in one anyone may write in, as this is, not by a privileged run
// either; one this run may not replace is refused before anything is rendered (here by a
// plug-in that would refuse to render).
TEST_F(CommandLine, AFileTheRenameMayNotReplaceIsRefusedBeforeRendering) {
  ASSERT_EQ(0, chmod(dir_.c_str(), 01777));
  if (!CanRunAs(kNobody, kNobody)) GTEST_SKIP() << "needs root, and a build another user can run";
  struct Case {
    const char* what;
    uid_t owner;
    bool as_nobody;  // else as root
    int exit_code;
    const char* message;
    const char* left;
  };
  const Case cases[] = {
      {"another user's file", 1000, true, 1, "cannot write a.png: Operation not permitted", "a.png=old"},
      {"the runner's own file", kNobody, true, 0, nullptr, "a.png=png"},
      {"another user's file, as root", 1000, false, 1, "cannot write a.png: Permission denied", "a.png=old"},
  };
  const std::string path = dir_ + "/a.png";
  for (const Case& c : cases) {
    std::remove(path.c_str());
    WriteText(path, "old");
    ASSERT_EQ(0, chown(path.c_str(), c.owner, c.owner));
    ASSERT_EQ(0, chmod(path.c_str(), 0666));
    Launch launch;
    if (c.as_nobody) {
      launch.uid = kNobody;
      launch.gid = kNobody;
    }
    std::vector<std::string> args = With({"render", "-o", "a.png"}, kQuick);
    if (c.exit_code != 0) args = With(args, {"--plugin", TAPELOOM_REFUSING_PLUGIN});
    const CliRun run = Tapeloom(args, launch);
    EXPECT_EQ(c.exit_code, run.exit_code) << c.what << "\n" << run.err;
    if (c.message != nullptr) ExpectOneErrorLine(run, c.message, c.what);
    EXPECT_EQ(c.left, Describe()) << c.what;
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(c.owner, st.st_uid) << c.what;
  }
}

// What can't be written is refused before anything is rendered (here by a plug-in that
// would refuse to render): a socket, which no open takes, and a file or a directory whose
// entries are append-only or immutable, which no rename can replace or leave.
TEST_F(CommandLine, OutputsNoRenameOrOpenCanTakeAreRefusedBeforeRendering) {
  enum Kind { kSocket, kImmutable, kAppendOnly, kAppendOnlyDirectory };
  struct Case {
    const char* what;
    Kind kind;
    const char* output;
    const char* message;
    const char* left;
  };
  const Case cases[] = {
      {"a Unix socket", kSocket, "s.sock", "cannot write s.sock: No such device or address", "s.sock="},
      {"an immutable file", kImmutable, "d/a.png", "cannot write d/a.png: Operation not permitted", "d/a.png=old"},
      {"an append-only file", kAppendOnly, "d/a.png", "cannot write d/a.png: Operation not permitted",
       "d/a.png=old"},
      {"a file in an append-only directory", kAppendOnlyDirectory, "d/a.png",
       "cannot write d/a.png: Operation not permitted", "d/a.png=old"},
      {"a new file in an append-only directory", kAppendOnlyDirectory, "d/new.png",
       "cannot write d/new.png: Operation not permitted", "d/a.png=old"},
  };
  SkippedRows skipped;
  for (const Case& c : cases) {
    std::system(("cd '" + dir_ + "' && rm -rf -- *").c_str());
    ASSERT_EQ(0, mkdir((dir_ + "/d").c_str(), 0755));
    WriteText(dir_ + "/d/a.png", "old");
    std::string flagged;  // the file or directory given the flag, which must lose it again
    int flag = 0;
    if (c.kind == kSocket) {
      // A socket's name must fit in sun_path, which a checkout's deep test folder may not:
      // the folder is reached through a descriptor of it, whose name is always short.
      const int folder = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(folder, 0) << std::strerror(errno);
      const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(listener, 0) << std::strerror(errno);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + c.output;
      ASSERT_LT(path.size(), sizeof address.sun_path);
      std::memcpy(address.sun_path, path.c_str(), path.size());
      const int bound = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
      const int bind_errno = errno;
      close(listener);
      close(folder);
      ASSERT_EQ(0, bound) << std::strerror(bind_errno);
      std::remove((dir_ + "/d/a.png").c_str());
      rmdir((dir_ + "/d").c_str());
    } else {
      flagged = dir_ + (c.kind == kAppendOnlyDirectory ? "/d" : "/d/a.png");
      flag = c.kind == kImmutable ? FS_IMMUTABLE_FL : FS_APPEND_FL;
    }
    const auto set_flag = [&flagged](int wanted) {
      const int fd = open(flagged.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      int flags = 0;
      const bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                       ioctl(fd, FS_IOC_SETFLAGS, &(flags = (flags & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | wanted)) == 0;
      const int set_errno = errno;
      if (fd >= 0) close(fd);
      errno = set_errno;
      return set;
    };
    if (!flagged.empty() && !set_flag(flag)) {
      skipped.Add(c.what, std::string("needs a file system with these flags and CAP_LINUX_IMMUTABLE: ") +
                              std::strerror(errno));
      continue;
    }
    const CliRun run =
        Tapeloom(With(With({"render", "-o", c.output}, kQuick), {"--plugin", TAPELOOM_REFUSING_PLUGIN}));
    if (!flagged.empty()) {
      ASSERT_TRUE(set_flag(0)) << c.what << ": " << std::strerror(errno);
    }
    EXPECT_EQ(1, run.exit_code) << c.what << "\n" << run.err;
    ExpectOneErrorLine(run, c.message, c.what);
    EXPECT_EQ(c.left, Describe()) << c.what;
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.text();
}

// Another user's file is replaced only where that user keeps it. In a sticky directory
// anyone may write in, what neither the runner nor the directory's owner made is refused,
// to root too, so that no one can plant a file, or a FIFO, for a run to write its picture
// into; elsewhere a run replaces only a file it may write and whose owner it can keep.
// Each is refused before anything is rendered.
TEST_F(CommandLine, FilesOfOtherUsersAreReplacedOnlyWhereTheyKeepThem) {
  constexpr uid_t kUser = 12345;
  constexpr gid_t kUsersGroup = 100;
  constexpr uid_t kOtherUser = 23456;
  constexpr gid_t kOtherGroup = 3000;
  ASSERT_EQ(0, chmod(dir_.c_str(), 0777));
  if (!CanRunAs(kUser, kUsersGroup)) GTEST_SKIP() << "needs root, and a build another user can run";
  constexpr uid_t kRoot = 0;
  enum Kind { kRegular, kFifo, kWritableThroughAcl };
  struct Case {
    const char* what;
    mode_t directory_mode;
    uid_t directory_owner;
    Kind kind;
    uid_t owner;
    gid_t group;
    mode_t mode;
    uid_t runner;
    const char* message;  // nullptr for a success
  };
  const char* const kOtherOwner =
      "it belongs to another user, and a replacement would belong to you; render to another name and copy that "
      "over it (cp keeps the owner)";
  const Case cases[] = {
      {"another user's file in a sticky, open directory, for root", 01777, kRoot, kRegular, kUser, kUsersGroup,
       0666, kRoot, "Permission denied"},
      {"another user's FIFO there, for root", 01777, kRoot, kFifo, kUser, kUsersGroup, 0666, kRoot,
       "Permission denied"},
      {"the directory owner's file there, for root", 01777, kOtherUser, kRegular, kOtherUser, kOtherGroup, 0666,
       kRoot, nullptr},
      {"another user's file the runner may write through an ACL", 0777, kRoot, kWritableThroughAcl, kOtherUser,
       kOtherGroup, 0660, kUser, kOtherOwner},
      {"another user's file open to the runner's group", 0777, kRoot, kRegular, kOtherUser, kUsersGroup, 0664,
       kUser, kOtherOwner},
      {"root's file the runner may not write", 0777, kRoot, kRegular, kRoot, kRoot, 0644, kUser,
       "Permission denied"},
      {"another user's file, its group shut out", 0777, kRoot, kRegular, kOtherUser, kOtherGroup, 0604, kUser,
       "Permission denied"},
      {"the runner's own read-only file", 0777, kRoot, kRegular, kUser, kUsersGroup, 0444, kUser,
       "Permission denied"},
  };
  const std::string path = dir_ + "/s/a.png";
  SkippedRows skipped;
  for (const Case& c : cases) {
    std::system(("cd '" + dir_ + "' && rm -rf -- s").c_str());
    ASSERT_EQ(0, mkdir((dir_ + "/s").c_str(), 0700));
    ASSERT_EQ(0, chown((dir_ + "/s").c_str(), c.directory_owner, c.directory_owner));
    ASSERT_EQ(0, chmod((dir_ + "/s").c_str(), c.directory_mode));
    if (c.kind == kFifo) {
      ASSERT_EQ(0, mkfifo(path.c_str(), 0600)) << c.what;
    } else {
      WriteText(path, "old");
    }
    ASSERT_EQ(0, chown(path.c_str(), c.owner, c.group)) << c.what;
    ASSERT_EQ(0, chmod(path.c_str(), c.mode)) << c.what;
    if (c.kind == kWritableThroughAcl) {
      const std::string acl = Acl(6, kUser, 6);
      if (setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        skipped.Add(c.what, std::string("this file system takes no ACLs: ") + std::strerror(errno));
        continue;
      }
    }
    struct stat before;
    ASSERT_EQ(0, stat(path.c_str(), &before));
    Launch launch;
    if (c.runner != kRoot) {
      launch.uid = c.runner;
      launch.gid = kUsersGroup;
    }
    std::vector<std::string> args = With({"render", "-o", "s/a.png"}, kQuick);
    if (c.message != nullptr) args = With(args, {"--plugin", TAPELOOM_REFUSING_PLUGIN});
    const CliRun run = Tapeloom(args, launch);
    EXPECT_EQ(c.message != nullptr ? 1 : 0, run.exit_code) << c.what << "\n" << run.err;
    if (c.message != nullptr) ExpectOneErrorLine(run, "cannot write s/a.png: " + std::string(c.message), c.what);
    struct stat after;
    ASSERT_EQ(0, lstat(path.c_str(), &after));
    if (c.kind == kFifo) {
      EXPECT_EQ(std::vector<std::string>{"a.png"}, Files("s")) << c.what;  // read, it would wait for a writer
    } else {
      EXPECT_EQ(c.message != nullptr ? "s/a.png=old" : "s/a.png=png", Describe()) << c.what;
    }
    EXPECT_EQ(c.owner, after.st_uid) << c.what;
    EXPECT_EQ(c.group, after.st_gid) << c.what;
    EXPECT_EQ(before.st_mode, after.st_mode) << c.what;
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.text();
}

// The replacement that could not be given the old file's owner or mode, or a new file the
// mode a create gives, is not put in place: the run fails and the old file stays.
TEST_F(CommandLine, AnOwnerOrModeThatCantBeGivenFailsTheRunAndKeepsTheOldFile) {
  struct Case {
    const char* what;
    std::vector<long> failing_calls;
    uid_t owner;  // of the old file; -1 for none
    const char* message;
  };
  const uid_t kNone = static_cast<uid_t>(-1);
  const uid_t another_user = geteuid() == kNobody ? 1000 : kNobody;
  const Case cases[] = {
      {"the mode of a replacement", {SYS_fchmod, SYS_fchmodat}, getuid(), "Operation not permitted"},
      {"the mode of a new file", {SYS_fchmod, SYS_fchmodat}, kNone, "Operation not permitted"},
      {"the owner of a replacement", {SYS_fchown, SYS_fchownat}, another_user, "Operation not permitted"},
  };
  const std::string path = dir_ + "/a.png";
  SkippedRows skipped;
  for (const Case& c : cases) {
    std::system(("cd '" + dir_ + "' && rm -rf -- *").c_str());
    if (c.owner != kNone) {
      WriteText(path, "old");
      ASSERT_EQ(0, chmod(path.c_str(), 0644));
      if (c.owner != getuid() && chown(path.c_str(), c.owner, c.owner) != 0) {
        skipped.Add(c.what, "needs root to give a file to another user");
        continue;
      }
    }
    Launch launch;
    launch.failing_calls = c.failing_calls;
    const CliRun run = Tapeloom(With({"render", "-o", "a.png"}, kQuick), launch);
    EXPECT_EQ(1, run.exit_code) << c.what << "\n" << run.err;
    ExpectOneErrorLine(run, "cannot write a.png: " + std::string(c.message), c.what);
    EXPECT_EQ("", run.out) << c.what;
    EXPECT_EQ(c.owner != kNone ? "a.png=old" : "", Describe()) << c.what;
    struct stat st;
    if (c.owner != kNone && stat(path.c_str(), &st) == 0) {
      EXPECT_EQ(c.owner, st.st_uid) << c.what;
      EXPECT_EQ(0644u, st.st_mode & 07777) << c.what;
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped.text();
}

// Once the picture is renamed into place the directory is flushed too, before the run
// says "wrote", so that a crash then cannot undo the rename.
TEST_F(CommandLine, TheRenameIsOnTheDiskBeforeTheRunSaysWrote) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs " << kStrace << " to see the run's calls";
  WriteText(dir_ + "/a.png", "old");
  Launch traced;
  traced.trace = dir_ + "/.trace";
  // The leak checker can't look at a process that another traces.
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  traced.env = {"ASAN_OPTIONS=" + std::string(asan_options != nullptr ? asan_options : "") + ":detect_leaks=0"};
  const CliRun run = Tapeloom(With({"render", "-o", "a.png"}, kQuick), traced);
  const std::string trace = ReadText(traced.trace);
  if (run.exit_code != 0 && trace.empty()) GTEST_SKIP() << "strace can't trace here: " << run.err;
  EXPECT_EQ(0, run.exit_code) << run.err;
  EXPECT_EQ("wrote a.png\n", run.out);
  char real[PATH_MAX];
  ASSERT_NE(nullptr, realpath(dir_.c_str(), real));
  const size_t renamed = trace.find(", \"a.png\") = 0\n");
  ASSERT_NE(std::string::npos, renamed) << trace;
  bool flushed = false;
  for (size_t line = trace.find('\n', renamed) + 1; line < trace.size(); line = trace.find('\n', line) + 1) {
    const std::string text = trace.substr(line, trace.find('\n', line) - line);
    flushed = flushed || (text.find(" fsync(") != std::string::npos &&
                          text.find("<" + std::string(real) + ">) = 0") != std::string::npos);
  }
  EXPECT_TRUE(flushed) << trace;
}

// A directory its owner may write but not read (a drop box) opens for no flush of its own:
// the picture is put in place there, new or over the owner's old file, and the run says so.
TEST_F(CommandLine, ADirectoryTheRunnerMayWriteButNotReadTakesThePicture) {
  Launch launch;
  if (geteuid() == 0) {
    // Root reads any directory: a user's run shows it.
    ASSERT_EQ(0, chmod(dir_.c_str(), 0777));
    if (!CanRunAs(kNobody, kNobody)) GTEST_SKIP() << "needs a user without root's reach, and a build it can run";
    launch.uid = kNobody;
    launch.gid = kNobody;
  }
  const std::string box = dir_ + "/box";
  for (const bool old : {false, true}) {
    std::system(("rm -rf '" + box + "'").c_str());
    ASSERT_EQ(0, mkdir(box.c_str(), 0755));
    if (old) WriteText(box + "/a.png", "old");
    if (launch.uid != static_cast<uid_t>(-1)) {
      ASSERT_EQ(0, chown(box.c_str(), launch.uid, launch.gid));
      if (old) {
        ASSERT_EQ(0, chown((box + "/a.png").c_str(), launch.uid, launch.gid));
      }
    }
    ASSERT_EQ(0, chmod(box.c_str(), 0333));
    const CliRun run = Tapeloom(With({"render", "-o", "box/a.png"}, kQuick), launch);
    ASSERT_EQ(0, chmod(box.c_str(), 0755));
    EXPECT_EQ(0, run.exit_code) << "old file: " << old << "\n" << run.err;
    EXPECT_EQ("wrote box/a.png\n", run.out) << "old file: " << old;
    EXPECT_EQ("box/a.png=png", Describe()) << "old file: " << old;
  }
}

// The directory's owner may rename the temporary away and put another file at its name in
// the moment before the rename: the run then says what it put in place, and fails.
TEST_F(CommandLine, ATemporarySwappedBeforeItsRenameFailsTheRun) {
  WriteText(dir_ + "/a.png", "old");
  const pid_t pid = StartStoppedAt("stop-before-rename");
  if (pid < 0) return;
  const std::string temporary = Temporary();
  ASSERT_FALSE(temporary.empty());
  EXPECT_EQ(0, rename((dir_ + "/" + temporary).c_str(), (dir_ + "/moved.png").c_str()));
  WriteText(dir_ + "/" + temporary, "planted");
  kill(pid, SIGCONT);
  const CliRun run = Finish(pid);
  EXPECT_EQ(1, run.exit_code) << run.err;
  ExpectOneErrorLine(run,
                     "cannot write a.png: its temporary was swapped for another file before it was renamed into "
                     "place, so a.png holds that file, not the picture",
                     "swapped");
  EXPECT_EQ("", run.out);
  EXPECT_EQ("a.png=planted moved.png=png", Describe());
}

}  // namespace
