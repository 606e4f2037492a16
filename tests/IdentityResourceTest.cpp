// The host identity resources as the build generates them: the Windows one compiled by
// the resource compiler and read back from its .res file, the macOS one as resource
// source; their flag words against what each build's global set-up reports.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/PluginUnderTest.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Little-endian read with the low byte first: the bytes 0x80 0x3E give 16000. U32 joins two such
// halves in the same order.
uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

// One resource taken from a compiled .res file. The type is kept as text so that named and
// numbered types compare alike.
struct ResourceEntry {
  std::string type;  // upper case, or "#<ordinal>"
  uint32_t name_ordinal = 0;
  uint32_t language = 0;
  std::vector<uint8_t> data;
};

// Reads a name field of a resource header: 0xFFFF and an ordinal, or a UTF-16 string.
size_t ReadNameField(const std::vector<uint8_t>& b, size_t at, std::string* text, uint32_t* ordinal) {
  // An ordinal form takes 4 bytes, and its text is "#" plus the number. A name ordinal of 16000
  // gives "#16000".
  if (U16(b, at) == 0xFFFF) {
    *ordinal = U16(b, at + 2);
    *text = "#" + std::to_string(*ordinal);
    return at + 4;
  }
  text->clear();
  // Each UTF-16 unit is cut to one char and upper-cased, so a type written "PiPL" reads back as
  // "PIPL". The returned offset skips the 2-byte terminator.
  for (; U16(b, at) != 0; at += 2) text->push_back(static_cast<char>(std::toupper(U16(b, at))));
  return at + 2;
}

// Walks the .res headers one after another. Each header holds the data size, the header size, the
// type and name fields, padding to 4 bytes, then the data version, memory flags, language and
// further words. The data starts header_size bytes from the start of that header.
std::vector<ResourceEntry> ReadResFile(const std::vector<uint8_t>& b) {
  std::vector<ResourceEntry> entries;
  size_t at = 0;
  // 32 bytes is the smallest header, with both names as ordinals. A shorter tail ends the walk.
  while (at + 32 <= b.size()) {
    const uint32_t data_size = U32(b, at);
    const uint32_t header_size = U32(b, at + 4);
    ResourceEntry e;
    uint32_t type_ordinal = 0;
    std::string name;
    size_t p = ReadNameField(b, at + 8, &e.type, &type_ordinal);
    p = ReadNameField(b, p, &name, &e.name_ordinal);
    // Rounds up to the next multiple of 4. An offset of 26 becomes 28, and 28 stays 28.
    p = (p + 3) & ~size_t{3};
    e.language = U16(b, p + 6);  // after the data version and the memory flags
    const size_t data = at + header_size;
    // A data size running past the end of the file stops the walk and keeps the entries read so
    // far.
    if (data + data_size > b.size()) break;
    e.data.assign(b.begin() + data, b.begin() + data + data_size);
    // Entries with no data are dropped, so only resources that carry bytes are counted.
    if (data_size > 0) entries.push_back(e);
    // The next header starts at the data's end rounded up to 4 bytes.
    at = (data + data_size + 3) & ~size_t{3};
  }
  return entries;
}

// The resource as the property-list layout describes it, byte by byte.
struct Blob {
  std::vector<uint8_t> bytes;
  void U16le(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32le(uint32_t v) {
    U16le(v & 0xFFFF);
    U16le(v >> 16);
  }
  // Writes a 16-byte property header followed by the data. The header holds the vendor tag, the
  // key in reversed byte order, a zero word and the length exactly as passed. Only the data is
  // padded to 4 bytes, so "Tapeloom" with its length byte is 9 bytes, is padded to 12, and is
  // declared as 12.
  void Property(const char key[5], uint32_t length, std::vector<uint8_t> data) {
    bytes.insert(bytes.end(), {0x4D, 0x49, 0x42, 0x38});  // '8BIM' as a little-endian number
    for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(key[i]));
    U32le(0);
    U32le(length);
    data.resize((data.size() + 3) & ~size_t{3}, 0);
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  // Either a leading length byte or a trailing zero, chosen by the caller. "EffectMain" with a
  // terminator is 11 bytes.
  static std::vector<uint8_t> Text(const std::string& s, bool length_byte, bool terminator) {
    std::vector<uint8_t> v;
    if (length_byte) v.push_back(static_cast<uint8_t>(s.size()));
    v.insert(v.end(), s.begin(), s.end());
    if (terminator) v.push_back(0);
    return v;
  }
  static std::vector<uint8_t> Word(uint32_t w) {
    return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
            static_cast<uint8_t>(w >> 24)};
  }
};

// The header is a 2-byte version, a zero word and the count of 12, which is 10 bytes. That is why
// the first property sits at offset 10 and the blob totals 286 bytes.
std::vector<uint8_t> ExpectedWindowsResource() {
  Blob b;
  b.U16le(1);
  b.U32le(0);
  b.U32le(12);
  b.Property("kind", 4, {0x54, 0x4B, 0x46, 0x65});
  b.Property("name", 12, Blob::Text("Tapeloom", true, false));
  b.Property("catg", 12, Blob::Text("Orvo-Tools", true, false));
  b.Property("8664", 12, Blob::Text("EffectMain", false, true));
  b.Property("ePVR", 4, {2, 0, 0, 0});
  b.Property("eSVR", 4, {13, 0, 29, 0});
  b.Property("eVER", 4, Blob::Word(0x00080602));
  // Declared as 2 bytes, but padding writes 4 data bytes, so this property takes 20 bytes.
  b.Property("eINF", 2, {0, 0});
  b.Property("eGLO", 4, Blob::Word(0x06000404));
  b.Property("eGL2", 4, Blob::Word(0x2a001408));
  b.Property("eMNA", 16, Blob::Text("ORVO Tapeloom", true, false));
  b.Property("aeFL", 4, Blob::Word(0));
  return b.bytes;
}

// Runs the flavour's global set-up as After Effects would. It returns out_flags, or out_flags2
// when second is set.
uint32_t GlobalWord(Flavour flavour, bool second) {
  TestHost host(LoadedPlugin(flavour).effect_main(), HostApp::AfterEffects);
  EXPECT_EQ(PF_Err_NONE, host.GlobalSetup());
  return static_cast<uint32_t>(second ? host.out_data().out_flags2 : host.out_data().out_flags);
}

TEST(IdentityResource, WindowsResourceCompilesToTheDescribedBytes) {
  // An empty path means the build had no resource compiler, so the test is skipped rather than
  // failed.
  if (std::string(TAPELOOM_WINDOWS_RES).empty()) {
    GTEST_SKIP() << "no resource compiler (x86_64-w64-mingw32-windres): the Windows resource is not compiled";
  }
  const std::vector<uint8_t> res = ReadFile(TAPELOOM_WINDOWS_RES);
  ASSERT_FALSE(res.empty()) << "no compiled resource at " << TAPELOOM_WINDOWS_RES;
  const std::vector<ResourceEntry> entries = ReadResFile(res);
  ASSERT_EQ(1u, entries.size());
  const ResourceEntry& pipl = entries[0];
  EXPECT_EQ("PIPL", pipl.type);
  EXPECT_EQ(16000u, pipl.name_ordinal);
  EXPECT_EQ(1033u, pipl.language);
  ASSERT_EQ(286u, pipl.data.size());
  EXPECT_EQ(ExpectedWindowsResource(), pipl.data);

  // The properties follow one another, each 16 bytes of header and its padded data.
  std::vector<size_t> offsets;
  // The length word sits 12 bytes into each header. The step is 16 plus the length rounded up to
  // 4: from 10, a length of 4 leads to 30, and a length of 12 then leads to 58.
  for (size_t at = 10; at + 16 <= pipl.data.size();
       at += 16 + ((U32(pipl.data, at + 12) + 3) & ~uint32_t{3})) {
    offsets.push_back(at);
  }
  EXPECT_EQ((std::vector<size_t>{10, 30, 58, 86, 114, 134, 154, 174, 194, 214, 234, 266}), offsets);

  // Its flag words are those the Windows build's global set-up reports.
  EXPECT_EQ(GlobalWord(Flavour::Windows, false), U32(pipl.data, 194 + 16));
  // The offsets 194 and 214 are the eGLO and eGL2 headers, and their words follow 16 bytes on.
  EXPECT_EQ(GlobalWord(Flavour::Windows, true), U32(pipl.data, 214 + 16));
}

TEST(IdentityResource, MacOSResourceCarriesTheMacOSGlobalWords) {
  const std::vector<uint8_t> bytes = ReadFile(TAPELOOM_MACOS_R);
  const std::string text(bytes.begin(), bytes.end());
  ASSERT_FALSE(text.empty()) << "no resource source at " << TAPELOOM_MACOS_R;
  EXPECT_NE(std::string::npos, text.find("resource 'PiPL' (16000)"));
  // The twelve properties in order, one a line: "Key { value },".
  std::vector<std::pair<std::string, std::string>> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t open = line.find(" { ");
    const size_t close = line.rfind(" }");
    // Lines without both markers, or with the closing one before the opening one, are not
    // properties and are skipped.
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // The key runs from the first non-space character to " { ". The value runs to the last " }",
    // so a trailing comma is left out.
    const size_t key = line.find_first_not_of(' ');
    found.emplace_back(line.substr(key, open - key), line.substr(open + 3, close - open - 3));
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Kind", "AEEffect"},
      {"Name", "\"Tapeloom\""},
      {"Category", "\"Orvo-Tools\""},
      {"CodeMacIntel64", "\"EffectMain\""},
      {"AE_PiPL_Version", "2, 0"},
      {"AE_Effect_Spec_Version", "13, 29"},
      {"AE_Effect_Version", "0x00080602"},
      {"AE_Effect_Info_Flags", "0"},
      {"AE_Effect_Global_OutFlags", "0x06000004"},
      {"AE_Effect_Global_OutFlags_2", "0x0a001408"},
      {"AE_Effect_Match_Name", "\"ORVO Tapeloom\""},
      {"AE_Reserved_Info", "0"},
  };
  EXPECT_EQ(expected, found);
  // Guards the indexes 8 and 9 used below even when the comparison above has failed.
  ASSERT_EQ(12u, found.size());
  // With base 16, stoul accepts the "0x" prefix, so "0x06000004" parses directly.
  EXPECT_EQ(GlobalWord(Flavour::MacOS, false), std::stoul(found[8].second, nullptr, 16));
  EXPECT_EQ(GlobalWord(Flavour::MacOS, true), std::stoul(found[9].second, nullptr, 16));

  // In the editing host the second word drops GPU rendering; the resource keeps the
  // compositing host's word.
  TestHost premiere(LoadedPlugin(Flavour::MacOS).effect_main(), HostApp::Premiere);
  ASSERT_EQ(PF_Err_NONE, premiere.GlobalSetup());
  // This word differs from the resource's 0x0a001408 only in the bit 0x02000000.
  EXPECT_EQ(0x08001408, premiere.out_data().out_flags2);
}

}  // namespace
