// The OpenCL program texts as assembled at build time: the first lines, the order of
// the sections, a build on PoCL with the staged backend's options, and the uniform
// record's layout as the OpenCL compiler lays it out.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "TapeloomOpenCLSource.h"
#include "TapeloomRecordsShared.h"
#include "TapeloomUniforms.h"
#include "support/OpenCLSession.h"

namespace {

std::string WithoutComments(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') ++i;
      r += '\n';
    } else if (s.compare(i, 2, "/*") == 0) {
      const size_t end = s.find("*/", i + 2);
      i = end == std::string::npos ? s.size() : end + 1;
      r += ' ';
    } else {
      r += s[i];
    }
  }
  return r;
}

// Runs of blanks and line breaks become one blank, so that markers match however the
// headers lay their code out.
std::string Collapsed(const std::string& s) {
  std::string r;
  for (char c : s) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!blank) {
      r += c;
    } else if (r.empty() || r.back() != ' ') {
      r += ' ';
    }
  }
  return r;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Where a marker first appears in the text: a piece of text (whole words at its ends), or
// the first definition of a function: its name, a parameter list and a body.
struct Marker {
  std::string label;
  std::string text;
  bool definition;
};

Marker Text(const std::string& label, const std::string& text) { return {label, text, false}; }
Marker Definition(const std::string& name) { return {name + " definition", name, true}; }

size_t Find(const std::string& code, const Marker& m) {
  for (size_t at = code.find(m.text); at != std::string::npos; at = code.find(m.text, at + 1)) {
    const size_t end = at + m.text.size();
    if (at > 0 && IsNameChar(code[at - 1]) && IsNameChar(m.text.front())) continue;
    if (end < code.size() && IsNameChar(code[end]) && IsNameChar(m.text.back())) continue;
    if (!m.definition) return at;
    size_t i = end;
    if (i < code.size() && code[i] == ' ') ++i;
    if (i >= code.size() || code[i] != '(') continue;
    int depth = 0;
    for (; i < code.size(); ++i) {
      if (code[i] == '(') ++depth;
      if (code[i] == ')' && --depth == 0) break;
      if (code[i] == ';' || code[i] == '{') break;
    }
    if (i >= code.size() || code[i] != ')') continue;
    ++i;
    if (i < code.size() && code[i] == ' ') ++i;
    if (i < code.size() && code[i] == '{') return at;
  }
  return std::string::npos;
}

TEST(OpenCLText, FirstLinesAndSectionOrder) {
  const std::string text = kTapeloomOpenCLSource;
  std::istringstream lines(text);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ("", first);
  EXPECT_EQ("#define TAPELOOM_GRADE_OPENCL 1", second);

  std::vector<Marker> markers = {
      Text("grading header", "#define TAPELOOM_COLOR_GRADE_SHARED_H"),
      Text("VHS_GRADE_LUT", "#define VHS_GRADE_LUT"),
      Text("TAPELOOM_LUT_SIZE", "#define TAPELOOM_LUT_SIZE 33"),
      Text("VHSGradeRGB", "VHSGradeRGB"),
  };
  for (const char* f : {"vhs_grade_rgb", "vhs_grade_clamp", "vhs_grade_lookup_table",
                        "vhs_grade_lookup", "vhs_grade_enabled", "vhs_grade_apply"}) {
    markers.push_back(Definition(f));
  }
  markers.push_back(Text("end of the grading header", "#undef VHS_GRADE_LUT"));
  markers.push_back(Text("VHSYUVCL", "VHSYUVCL"));
  markers.push_back(Text("TapeloomUniformsCL", "TapeloomUniformsCL"));
  markers.push_back(Text("VHS_PI", "#define VHS_PI 3.14159265358979323846f"));
  markers.push_back(Text("TAPELOOM_GPU_HOST_BGRA", "#define TAPELOOM_GPU_HOST_BGRA 0"));
  for (const char* f :
       {"satf", "sat4", "vhs_smoothstep", "vhs_random2", "vhs_random3", "vhs_value_noise3d",
        "vhs_fbm", "vhs_analog_noise", "vhs_rgb_to_yuv", "vhs_yuv_to_rgb", "src_at", "sample_src",
        "stage0_at", "sample_stage0", "stage1_at", "sample_stage1", "vhs_border_mask",
        "vhs_spiral_blur_src", "vhs_spiral_blur_rgb_channels", "vhs_spiral_blur_stage1",
        "vhs_modulation_mask", "vhs_encode_pixel", "vhs_decode_pixel", "vhs_finish_pixel"}) {
    markers.push_back(Definition(f));
  }
  markers.push_back(Text("Cinematic header", "#define TAPELOOM_CINEMATIC_SHARED_H"));
  for (const char* m : {"CINE_ARGS", "CINE_PASS", "CINE_LUT", "CINE_FIELD", "CINE_WIDTH",
                        "CINE_HEIGHT", "CINE_TIME", "CINE_FLOOR", "CINE_SIN", "CINE_FMOD"}) {
    markers.push_back(Text(m, std::string("#define ") + m));
  }
  markers.push_back(Text("VHSCinePixel", "VHSCinePixel"));
  for (const char* f : {"cine_pixel", "cine_clip", "cine_max", "cine_mix", "cine_blend",
                        "cine_luma", "cine_color", "cine_noise", "cine_grain", "cine_read",
                        "cine_sample", "vhs_cinematic_pixel"}) {
    markers.push_back(Definition(f));
  }
  for (const char* k : {"tapeloom_cl_encode", "tapeloom_cl_decode", "tapeloom_cl_finish"}) {
    markers.push_back(Text(k, std::string("__kernel void ") + k + "("));
  }

  const std::string code = Collapsed(WithoutComments(text));
  size_t previous = 0;
  std::string previous_label = "the first lines";
  for (const Marker& m : markers) {
    const size_t at = Find(code, m);
    ASSERT_NE(std::string::npos, at) << m.label << " missing";
    EXPECT_GT(at, previous) << m.label << " comes before " << previous_label;
    previous = at;
    previous_label = m.label;
  }
  // Nothing of the adapter text is in the main text, and the other way round.
  EXPECT_EQ(std::string::npos, text.find("tapeloom_pr_"));
  const std::string adapters = kTapeloomPrOpenCLSource;
  EXPECT_NE(std::string::npos, adapters.find("__kernel void tapeloom_pr_load("));
  EXPECT_NE(std::string::npos, adapters.find("__kernel void tapeloom_pr_store("));
  EXPECT_EQ(std::string::npos, adapters.find("tapeloom_cl_"));
}

class OpenCLTextBuild : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session_.ok()) << "no OpenCL device"; }
  OpenCLSession session_;
};

// The main text builds as the staged backend builds it (PoCL caches the result, so the
// backend's own build of the same text costs nothing more), and the adapters build
// with it in one program as the renderer builds them.
TEST_F(OpenCLTextBuild, MainTextBuildsWithItsKernels) {
  std::string log;
  cl_program program = session_.Build(kTapeloomOpenCLSource, "-cl-fast-relaxed-math", &log);
  ASSERT_NE(nullptr, program) << log;
  struct Kernel {
    const char* name;
    cl_uint args;
  };
  for (const Kernel& k : {Kernel{"tapeloom_cl_encode", 6}, Kernel{"tapeloom_cl_decode", 5},
                          Kernel{"tapeloom_cl_finish", 9}}) {
    cl_kernel kernel = session_.Kernel(program, k.name);
    ASSERT_NE(nullptr, kernel) << k.name;
    cl_uint args = 0;
    clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof args, &args, nullptr);
    EXPECT_EQ(k.args, args) << k.name;
  }
}

// The OpenCL compiler lays the uniform record out as the processor does: every field
// of the one field list at the same offset, 344 bytes in all.
TEST_F(OpenCLTextBuild, UniformRecordLayoutMatchesTheProcessorRecord) {
  std::ifstream header(TAPELOOM_SHADER_DIR "/TapeloomRecordsShared.h");
  ASSERT_TRUE(header.good());
  std::stringstream records;
  records << header.rdbuf();
  const std::string source = "#define TAPELOOM_GRADE_OPENCL 1\n" + records.str() +
                             "#define TL_OFFSET(type, name) \\\n"
                             "  out[i++] = (int)((__constant char*)&u->name - (__constant char*)u);\n"
                             "__kernel void layout(__constant TapeloomUniformsCL* u, __global int* out) {\n"
                             "  int i = 0;\n"
                             "  out[i++] = (int)sizeof(TapeloomUniformsCL);\n"
                             "  TAPELOOM_UNIFORM_FIELDS(TL_OFFSET)\n"
                             "}\n";
#define TL_CPP_OFFSET(type, name) static_cast<int>(offsetof(TapeloomUniforms, name)),
  const std::vector<int> expected = {static_cast<int>(sizeof(TapeloomUniforms)),
                                     TAPELOOM_UNIFORM_FIELDS(TL_CPP_OFFSET)};
#undef TL_CPP_OFFSET
  ASSERT_EQ(87u, expected.size());
  std::string log;
  cl_program program = session_.Build(source, "", &log);
  ASSERT_NE(nullptr, program) << log;
  cl_kernel kernel = session_.Kernel(program, "layout");
  const TapeloomUniforms zero{};
  cl_mem u = session_.Buffer(sizeof zero, &zero);
  cl_mem out = session_.Buffer(expected.size() * sizeof(int));
  ASSERT_TRUE(SetOpenCLKernelArgs(kernel, u, out));
  ASSERT_TRUE(session_.Run(kernel, 1, 1));
  const std::vector<uint8_t> bytes = session_.Read(out, expected.size() * sizeof(int));
  std::vector<int> got(expected.size());
  std::memcpy(got.data(), bytes.data(), bytes.size());
  EXPECT_EQ(expected, got);
  EXPECT_EQ(344, got[0]);
}

}  // namespace
