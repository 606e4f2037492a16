// The shader text through a real HLSL front end (glslang, to SPIR-V, as this machine has no
// Direct3D shader compiler): every entry compiles, the SPIR-V validates, and the resources
// each entry binds, reflected by name with their bindings and sizes, are exactly those of
// the shader table. glslang gives t0 and u0 the same binding, so the register class of each
// view (read-only t or written u) and the thread-group size are read from the SPIR-V itself.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// A resource of the shader table: register class (t, u or b), register and element or
// block bytes.
struct TableResource {
  char cls;
  int reg;
  int bytes;
};

// The table's resources that `entry` binds, each described by `describe`.
template <typename Describe>
std::map<std::string, std::string> ExpectedFor(const std::string& entry, Describe describe) {
  std::map<std::string, TableResource> table;
#define TL_VIEW_ROW(name, cls, reg, raw, bytes) table[#name] = TableResource{#cls[0], reg, bytes};
#define TL_BLOCK_ROW(name, reg, bytes) table[#name] = TableResource{'b', reg, bytes};
  TAPELOOM_DX_VIEWS(TL_VIEW_ROW)
  TAPELOOM_DX_CONSTANT_BLOCKS(TL_BLOCK_ROW)
#undef TL_VIEW_ROW
#undef TL_BLOCK_ROW
  std::map<std::string, std::string> expected;
#define TL_USE_ROW(e, name, writes) \
  if (entry == #e) expected[#name] = describe(table[#name]);
  TAPELOOM_DX_SHADER_USES(TL_USE_ROW)
#undef TL_USE_ROW
  return expected;
}

// As glslang's reflection prints them: "binding B, size S".
std::map<std::string, std::string> ExpectedBlocks(const std::string& entry) {
  return ExpectedFor(entry, [](const TableResource& r) {
    return "binding " + std::to_string(r.reg) + ", size " + std::to_string(r.bytes);
  });
}

// As HLSL writes them: "t0", "u2", "b1".
std::map<std::string, std::string> ExpectedRegisters(const std::string& entry) {
  return ExpectedFor(entry, [](const TableResource& r) { return r.cls + std::to_string(r.reg); });
}

// What a compiled entry declares, read from its SPIR-V words: each bound resource by name
// with its HLSL register ("t0", "u2", "b1") and the thread-group size.
struct SpirvInterface {
  std::map<std::string, std::string> registers;
  std::array<uint32_t, 3> localSize{0, 0, 0};
};

std::string SpirvString(const std::vector<uint32_t>& words, size_t first, size_t end) {
  std::string text;
  for (size_t i = first; i < end; ++i) {
    for (int byte = 0; byte < 4; ++byte) {
      const char c = static_cast<char>((words[i] >> (8 * byte)) & 0xFF);
      if (c == '\0') return text;
      text.push_back(c);
    }
  }
  return text;
}

// A structured or raw buffer the shader may not write (every member NonWritable) is a
// shader-resource view, t; one it may write is an unordered-access view, u; a uniform
// block is a constant buffer, b.
SpirvInterface ReadSpirvInterface(const std::string& path) {
  enum : uint32_t {
    kOpName = 5,
    kOpExecutionMode = 16,
    kOpTypeStruct = 30,
    kOpTypePointer = 32,
    kOpVariable = 59,
    kOpDecorate = 71,
    kOpMemberDecorate = 72,
    kModeLocalSize = 17,
    kDecorationBlock = 2,
    kDecorationBufferBlock = 3,
    kDecorationNonWritable = 24,
    kDecorationBinding = 33,
    kStorageUniform = 2,
    kStorageStorageBuffer = 12,
  };
  SpirvInterface out;
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t i = 0; i < words.size(); ++i)
    for (int b = 0; b < 4; ++b) words[i] |= uint32_t(uint8_t(bytes[4 * i + b])) << (8 * b);
  if (words.size() < 5 || words[0] != 0x07230203u) return out;

  std::map<uint32_t, std::string> names;
  std::map<uint32_t, std::set<uint32_t>> decorations;  // id -> decorations
  std::map<uint32_t, uint32_t> bindings;
  std::map<uint32_t, size_t> memberCount;
  std::map<uint32_t, std::set<uint32_t>> nonWritableMembers;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> pointers;   // pointer -> (storage, pointee)
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> variables;  // variable -> (pointer, storage)
  for (size_t at = 5; at < words.size();) {
    const uint32_t count = words[at] >> 16, op = words[at] & 0xFFFF;
    if (count == 0 || at + count > words.size()) break;
    const uint32_t* w = &words[at];
    if (op == kOpName && count >= 3) names[w[1]] = SpirvString(words, at + 2, at + count);
    if (op == kOpExecutionMode && count >= 6 && w[2] == kModeLocalSize) out.localSize = {w[3], w[4], w[5]};
    if (op == kOpTypeStruct) memberCount[w[1]] = count - 2;
    if (op == kOpTypePointer && count == 4) pointers[w[1]] = {w[2], w[3]};
    if (op == kOpVariable && count >= 4) variables[w[2]] = {w[1], w[3]};
    if (op == kOpDecorate && count >= 3) {
      decorations[w[1]].insert(w[2]);
      if (w[2] == kDecorationBinding && count >= 4) bindings[w[1]] = w[3];
    }
    if (op == kOpMemberDecorate && count >= 4 && w[3] == kDecorationNonWritable) nonWritableMembers[w[1]].insert(w[2]);
    at += count;
  }

  for (const auto& [variable, binding] : bindings) {
    const auto var = variables.find(variable);
    if (var == variables.end()) continue;
    const uint32_t storage = var->second.second;
    const uint32_t block = pointers[var->second.first].second;
    const std::set<uint32_t>& blockDecorations = decorations[block];
    char cls = '?';
    if (blockDecorations.count(kDecorationBufferBlock) != 0 || storage == kStorageStorageBuffer) {
      const bool readOnly = decorations[variable].count(kDecorationNonWritable) != 0 ||
                            (memberCount[block] > 0 && nonWritableMembers[block].size() == memberCount[block]);
      cls = readOnly ? 't' : 'u';
    } else if (blockDecorations.count(kDecorationBlock) != 0 && storage == kStorageUniform) {
      cls = 'b';
    }
    // A constant block's variable is nameless; the block carries the cbuffer's name. Views
    // of one element type may share one block type, so a view goes by its variable's name.
    const std::string name = names[variable].empty() ? names[block] : names[variable];
    out.registers[name] = cls + std::to_string(binding);
  }
  return out;
}

TEST(HlslFrontEnd, EveryEntryCompilesValidatesAndBindsTheTableRegisters) {
  const char* entries[] = {
#define TL_ENTRY_NAME(index, entry) #entry,
      TAPELOOM_DX_SHADERS(TL_ENTRY_NAME)
#undef TL_ENTRY_NAME
  };
  ASSERT_EQ(0, std::system(("mkdir -p " + ShellWord(TAPELOOM_HLSL_WORK_DIR)).c_str()));
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    const std::string spirv = std::string(TAPELOOM_HLSL_WORK_DIR) + "/" + entry + ".spv";
    // The compiler says nothing when it can't write its output: an earlier run's must not
    // stand in for this one's.
    ASSERT_TRUE(std::remove(spirv.c_str()) == 0 || errno == ENOENT)
        << "an earlier run's " << spirv << " can't be removed: " << std::strerror(errno);
    const Output compiled = RunTool(ShellWord(TAPELOOM_GLSLANG) + " -V -D -S comp -e " + entry + " -q -I" +
                                ShellWord(TAPELOOM_SHADER_DIR) + " -o " + ShellWord(spirv) + " " +
                                ShellWord(TAPELOOM_HLSL_FILE));
    ASSERT_EQ(0, compiled.status) << compiled.text;
    const Output validated = RunTool(ShellWord(TAPELOOM_SPIRV_VAL) + " " + ShellWord(spirv));
    EXPECT_EQ(0, validated.status) << validated.text;
    EXPECT_EQ(ExpectedBlocks(entry), ReflectedBlocks(compiled.text)) << compiled.text;
    const SpirvInterface declared = ReadSpirvInterface(spirv);
    EXPECT_EQ(ExpectedRegisters(entry), declared.registers);
    const std::array<uint32_t, 3> group{TAPELOOM_DX_GROUP_SIDE, TAPELOOM_DX_GROUP_SIDE, 1};
    EXPECT_EQ(group, declared.localSize);
  }
}

}  // namespace
