// The tapeloom command line, run as a program: arguments against exit code and message,
// and what it writes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PngIO.h"
#include "TestCard.h"

extern char** environ;

namespace {

struct CliRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string(TAPELOOM_TEST_WORK_DIR) + "/" + info->name();
    std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
  }

  // Runs tapeloom with args in the test's directory, as a user would.
  CliRun Tapeloom(const std::vector<std::string>& args) {
    std::vector<std::string> argv_text = {TAPELOOM_CLI};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const std::string out_path = dir_ + "/.stdout";
    const std::string err_path = dir_ + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    CliRun run;
    const std::string cwd = dir_;
    char old_cwd[4096];
    if (getcwd(old_cwd, sizeof old_cwd) == nullptr || chdir(cwd.c_str()) != 0) return run;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (chdir(old_cwd) != 0 || spawned != 0) return run;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.out = ReadText(out_path);
    run.err = ReadText(err_path);
    return run;
  }

  RgbaImage ReadOutput(const std::string& name) {
    RgbaImage image;
    std::string error;
    EXPECT_TRUE(ReadPng(dir_ + "/" + name, &image, &error)) << error;
    return image;
  }

  // The files in the test's directory but the captured output.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    return names;
  }

  std::string dir_;
};

const std::vector<std::string> kSmall = {"--size", "96x54"};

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
      {{"render", "-o", "a.png", "--gpu", "cuda"}, 2, "--gpu takes none, opencl or metal"},
      {{"render", "-o", "a.png", "--gpu", "opencl", "--depth", "16"}, 2,
       "--gpu opencl renders 32-bit float frames (--depth 32), not --depth 16"},
      {{"render", "-o", "a.png", "--gpu", "opencl", "--host", "premiere"}, 2,
       "the compositing host's GPU road"},
      {{"render", "-o", "a.png", "--time", "soon"}, 2, "--time takes a number"},
      {{"render", "-o", "a.png", "--time", "1e12"}, 2, "beyond the host's time range"},
      {{"render", "-o", "a.png", "--fps", "0"}, 2, "--fps takes a rate"},
      {{"render", "-o", "a.png", "--frames", "0"}, 2, "--frames takes a count"},
      {{"render", "-o", "a.png", "--frames", "2"}, 2, "needs one frame-number field"},
      {{"render", "-o", "a_%d_%d.png", "--frames", "2"}, 2, "more than one frame-number field"},
      {{"render", "-o", "a_%s.png", "--frames", "2"}, 2, "only %d, %0Nd and %% may follow"},
      {{"render", "-o", "a_%5d.png", "--frames", "2"}, 2, "only %d, %0Nd and %% may follow"},
      {{"render", "-o", "a_%0d.png", "--frames", "2"}, 2, "%0Nd with N from 1 to 99"},
      {{"render", "-o", "a_%n.png"}, 2, "only %d, %0Nd and %% may follow"},
      {{"render", "-o", "a%"}, 2, "only %d, %0Nd and %% may follow"},
      {{"render", "--set", "Noise=1"}, 2, "no output given"},
      {{"render", "-o"}, 2, "option -o needs a value"},
      {{"render", "-o", "a.png", "--speed", "2"}, 2, "unknown option --speed"},
      {{"render", "a.png", "b.png", "-o", "c.png"}, 2, "more than one input"},
      {{"paint", "-o", "a.png"}, 2, "unknown command \"paint\""},
      {{}, 2, "no command given"},
      {{"params", "-o", "a.png"}, 2, "belongs to the render command"},
      {{"render", "missing.png", "-o", "a.png"}, 1, "cannot open missing.png"},
      {{"render", "notpng.png", "-o", "a.png"}, 1, "notpng.png is not a PNG file"},
      {{"render", "-o", "no/such/dir/a.png", "--size", "8x8"}, 1, "cannot write no/such/dir/a.png"},
      {{"render", "-o", "a.png", "--plugin", dir_ + "/none.so"}, 1, plugin_error.c_str()},
      {{"render", "-o", "a.png", "--plugin", TAPELOOM_REFUSING_PLUGIN}, 1,
       "EffectMain returned 13 (A_Err_MISSING_SUITE) for global set-up: Not able to acquire "
       "AEFX Suite."},
  };
  {
    std::ofstream notpng(dir_ + "/notpng.png");
    notpng << "this is text";
  }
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
    }
    std::remove((dir_ + "/a.png").c_str());
  }
  // Nothing half-written is left behind by any of them.
  EXPECT_EQ(std::vector<std::string>{"notpng.png"}, Files());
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

  // The Windows flavour declines the device: the processor renders, said in one line.
  const CliRun windows = Tapeloom(With({"render", "-o", "w.png", "--gpu", "opencl", "--plugin",
                                        TAPELOOM_WINDOWS_PLUGIN}, kSmall));
  ASSERT_EQ(0, windows.exit_code) << windows.err;
  EXPECT_EQ("tapeloom: the effect declined the OpenCL device at GPU device set-up; rendering on "
            "the processor\n",
            windows.err);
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
    size_t unequal = 0;
    for (size_t i = 0; i < m.pixels.size(); ++i) unequal += m.pixels[i] != c.pixels[i];
    EXPECT_EQ(0u, unequal) << p.metal << " against " << p.processor;
  }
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

}  // namespace
