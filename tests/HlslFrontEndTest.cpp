// The shader text through a real HLSL front end (glslang, to SPIR-V, as this machine has no
// Direct3D shader compiler): every entry compiles, the SPIR-V validates, and the resources
// each entry binds, reflected by name with their bindings and sizes, are exactly those of
// the shader table.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "TapeloomDXShaderTable.h"

namespace {

struct Output {
  int status;
  std::string text;
};

// Runs a fixed program of the build (paths set when the tests are configured).
Output RunTool(const std::string& command) {
  Output out{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
  out.status = pclose(pipe);
  return out;
}

// A path as one word of the shell's command line.
std::string ShellWord(const std::string& path) {
  std::string word = "'";
  for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// name -> "binding B, size S" from the "Uniform block reflection" section.
std::map<std::string, std::string> ReflectedBlocks(const std::string& text) {
  std::map<std::string, std::string> blocks;
  std::istringstream lines(text);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Uniform block reflection:", 0) == 0) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    if (line.empty() || line.find("reflection:") != std::string::npos) break;
    const std::string name = line.substr(0, line.find(':'));
    const size_t size = line.find("size ");
    const size_t binding = line.find("binding ");
    if (size == std::string::npos || binding == std::string::npos) continue;
    const std::string sizeText = line.substr(size + 5, line.find(',', size) - size - 5);
    const std::string bindingText = line.substr(binding + 8, line.find(',', binding) - binding - 8);
    blocks[name] = "binding " + bindingText + ", size " + sizeText;
  }
  return blocks;
}

std::map<std::string, std::string> ExpectedBlocks(const std::string& entry) {
  std::map<std::string, std::string> registers;
#define TL_VIEW_EXPECT(name, cls, reg, raw, bytes) \
  registers[#name] = "binding " + std::to_string(reg) + ", size " + std::to_string(bytes);
#define TL_BLOCK_EXPECT(name, reg, bytes) \
  registers[#name] = "binding " + std::to_string(reg) + ", size " + std::to_string(bytes);
  TAPELOOM_DX_VIEWS(TL_VIEW_EXPECT)
  TAPELOOM_DX_CONSTANT_BLOCKS(TL_BLOCK_EXPECT)
#undef TL_VIEW_EXPECT
#undef TL_BLOCK_EXPECT
  std::map<std::string, std::string> expected;
#define TL_USE_EXPECT(e, name, writes) \
  if (entry == #e) expected[#name] = registers[#name];
  TAPELOOM_DX_SHADER_USES(TL_USE_EXPECT)
#undef TL_USE_EXPECT
  return expected;
}

TEST(HlslFrontEnd, EveryEntryCompilesValidatesAndBindsTheTableRegisters) {
  const char* entries[] = {
#define TL_ENTRY_NAME(index, entry) #entry,
      TAPELOOM_DX_SHADERS(TL_ENTRY_NAME)
#undef TL_ENTRY_NAME
  };
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    const std::string spirv = std::string(TAPELOOM_HLSL_WORK_DIR) + "/" + entry + ".spv";
    const Output compiled = RunTool(ShellWord(TAPELOOM_GLSLANG) + " -V -D -S comp -e " + entry + " -q -I" +
                                ShellWord(TAPELOOM_SHADER_DIR) + " -o " + ShellWord(spirv) + " " +
                                ShellWord(TAPELOOM_HLSL_FILE));
    ASSERT_EQ(0, compiled.status) << compiled.text;
    const Output validated = RunTool(ShellWord(TAPELOOM_SPIRV_VAL) + " " + ShellWord(spirv));
    EXPECT_EQ(0, validated.status) << validated.text;
    EXPECT_EQ(ExpectedBlocks(entry), ReflectedBlocks(compiled.text)) << compiled.text;
  }
}

}  // namespace
