// The Windows form of the main OpenCL text: the macOS text with the prelude after its
// second line, and the prelude's angle reduction as PoCL computes it in that text.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TapeloomOpenCLSource.h"
#include "support/OpenCLSession.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The reduction step by step in single precision, each product rounded on its own.
float ReducedAngle(float x) {
  volatile float turns = std::floor(x * 0.15915494309189535f + 0.5f);
  volatile float product = turns * 6.0f;
  volatile float r = x - product;
  product = turns * 0.28125f;
  r = r - product;
  product = turns * 0.001953125f;
  r = r - product;
  product = turns * 0.000017817820413523075f;
  return r + product;
}

}  // namespace

TEST(WindowsOpenCLText, IsTheMacOSTextWithThePreludeAfterLineTwo) {
  const std::vector<std::string> macos = Lines(ReadFile(TAPELOOM_MACOS_OPENCL_TEXT));
  const std::vector<std::string> prelude =
      Lines(ReadFile(std::string(TAPELOOM_SHADER_DIR) + "/TapeloomWindowsPrelude.h"));
  const std::vector<std::string> windows = Lines(kTapeloomOpenCLSource);
  ASSERT_EQ(25u, prelude.size());
  ASSERT_GT(macos.size(), 2u);
  EXPECT_EQ("#define TAPELOOM_GRADE_OPENCL 1", macos[1]);

  std::vector<std::string> expected(macos.begin(), macos.begin() + 2);
  expected.insert(expected.end(), prelude.begin(), prelude.end());
  expected.insert(expected.end(), macos.begin() + 2, macos.end());
  ASSERT_EQ(expected.size(), windows.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(expected[i], windows[i]) << "line " << i + 1;
  }
}

TEST(WindowsOpenCLText, ReducedAngleOnPoCL) {
  OpenCLSession cl;
  ASSERT_TRUE(cl.ok());
  // The whole Windows text, built as the Windows code builds it (no options), with a
  // probe of the prelude's function after it.
  const std::string source = std::string(kTapeloomOpenCLSource) +
                             "\n__kernel void probe(__global float* v) {\n"
                             "  v[get_global_id(0)] = vhs_reduced_angle(v[get_global_id(0)]);\n}\n";
  std::string log;
  cl_program program = cl.Build(source, "", &log);
  ASSERT_NE(nullptr, program) << log;
  cl_kernel probe = cl.Kernel(program, "probe");
  ASSERT_NE(nullptr, probe);

  struct Case {
    float x;
    float about;
  };
  const Case cases[] = {{0.0f, 0.0f},
                        {3.0f, 3.0f},
                        {4.0f, -2.2831852f},
                        {3.14159265358979f, -3.1415925f},
                        {100.0f, -0.5309649f}};
  std::vector<float> values;
  for (const Case& c : cases) values.push_back(c.x);
  cl_mem buffer = cl.Buffer(values.size() * sizeof(float), values.data());
  ASSERT_TRUE(SetOpenCLKernelArgs(probe, buffer));
  ASSERT_TRUE(cl.Run(probe, values.size(), 1));
  ASSERT_TRUE(cl.Read(buffer, values.data(), values.size() * sizeof(float)));
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(cases[i].x);
    EXPECT_EQ(ReducedAngle(cases[i].x), values[i]);
    EXPECT_NEAR(cases[i].about, values[i], 2e-7f);
  }
}
