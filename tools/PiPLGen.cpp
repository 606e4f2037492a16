// Writes the host identity resources of both builds from TapeloomIdentity.h: the
// Windows resource as resource-compiler input (its property list spelled out as
// little-endian words) and the macOS resource as resource source text. Run by the build:
//   tapeloom_piplgen OUTPUT_DIR
// writes OUTPUT_DIR/Tapeloom-windows.rc and OUTPUT_DIR/Tapeloom-macos.r.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TapeloomIdentity.h"

namespace {

enum class Build { MacOS, Windows };

// One property of the list: its key, its data as stored (before the zero fill), the
// value of its length field, and its line in the macOS resource source.
struct Property {
  const char* key;
  std::vector<uint8_t> data;
  uint32_t length_field;
  std::string rez;
  std::string note;
};

void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A four-character code as the host stores it: a 32-bit number, first character highest.
uint32_t FourCC(const char* code) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

size_t Padded(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

std::string Quoted(const char* text) { return std::string("\"") + text + "\""; }

Property Word32(const char* key, uint32_t v, std::string rez, std::string note) {
  Property p{key, {}, 4, std::move(rez), std::move(note)};
  Put32(&p.data, v);
  return p;
}

Property TwoWords(const char* key, uint16_t a, uint16_t b, std::string rez, std::string note) {
  Property p{key, {}, 4, std::move(rez), std::move(note)};
  Put16(&p.data, a);
  Put16(&p.data, b);
  return p;
}

// A string with a length byte and no terminator; the length field counts the fill too.
Property LengthByteString(const char* key, const char* text, std::string rez) {
  Property p{key, {}, 0, std::move(rez), Quoted(text)};
  const size_t n = std::strlen(text);
  p.data.push_back(static_cast<uint8_t>(n));
  p.data.insert(p.data.end(), text, text + n);
  p.length_field = static_cast<uint32_t>(Padded(p.data.size()));
  return p;
}

std::vector<Property> Properties(Build build) {
  const bool windows = build == Build::Windows;
  const uint32_t out_flags = static_cast<uint32_t>(windows ? kTapeloomOutFlagsWindows
                                                           : kTapeloomOutFlagsMacOS);
  const uint32_t out_flags2 = static_cast<uint32_t>(windows ? kTapeloomOutFlags2Windows
                                                            : kTapeloomOutFlags2MacOS);
  std::vector<Property> list;
  list.push_back(Word32("kind", FourCC("eFKT"), "Kind { AEEffect }", "effect"));
  list.push_back(LengthByteString("name", kTapeloomEffectName,
                                  "Name { " + Quoted(kTapeloomEffectName) + " }"));
  list.push_back(LengthByteString("catg", kTapeloomEffectCategory,
                                  "Category { " + Quoted(kTapeloomEffectCategory) + " }"));
  {
    // The entry point: a terminated string without a length byte.
    Property entry{windows ? "8664" : "mi64", {}, 0,
                   "CodeMacIntel64 { " + Quoted(kTapeloomEntryPointName) + " }",
                   Quoted(kTapeloomEntryPointName)};
    const size_t n = std::strlen(kTapeloomEntryPointName);
    entry.data.assign(kTapeloomEntryPointName, kTapeloomEntryPointName + n + 1);
    entry.length_field = static_cast<uint32_t>(Padded(entry.data.size()));
    list.push_back(entry);
  }
  list.push_back(TwoWords("ePVR", kTapeloomPiPLVersionMajor, kTapeloomPiPLVersionMinor,
                          "AE_PiPL_Version { " + std::to_string(kTapeloomPiPLVersionMajor) +
                              ", " + std::to_string(kTapeloomPiPLVersionMinor) + " }",
                          "property list version"));
  list.push_back(TwoWords("eSVR", kTapeloomSpecVersionMajor, kTapeloomSpecVersionMinor,
                          "AE_Effect_Spec_Version { " +
                              std::to_string(kTapeloomSpecVersionMajor) + ", " +
                              std::to_string(kTapeloomSpecVersionMinor) + " }",
                          "effect interface version"));
  list.push_back(Word32("eVER", kTapeloomVersionWord,
                        "AE_Effect_Version { " + Hex32(kTapeloomVersionWord) + " }",
                        std::string("version ") + kTapeloomVersionText));
  {
    Property info{"eINF", {}, 2, "AE_Effect_Info_Flags { 0 }", "info flags"};
    Put16(&info.data, 0);
    list.push_back(info);
  }
  list.push_back(Word32("eGLO", out_flags, "AE_Effect_Global_OutFlags { " + Hex32(out_flags) + " }",
                        "global out flags"));
  list.push_back(Word32("eGL2", out_flags2,
                        "AE_Effect_Global_OutFlags_2 { " + Hex32(out_flags2) + " }",
                        "global out flags 2"));
  list.push_back(LengthByteString("eMNA", kTapeloomMatchName,
                                  "AE_Effect_Match_Name { " + Quoted(kTapeloomMatchName) + " }"));
  list.push_back(Word32("aeFL", 0, "AE_Reserved_Info { 0 }", "reserved info"));
  return list;
}

// The bytes of one property as the Windows resource holds it.
std::vector<uint8_t> PropertyBytes(const Property& p) {
  std::vector<uint8_t> bytes;
  Put32(&bytes, FourCC("8BIM"));
  Put32(&bytes, FourCC(p.key));
  Put32(&bytes, 0);  // property id
  Put32(&bytes, p.length_field);
  bytes.insert(bytes.end(), p.data.begin(), p.data.end());
  bytes.resize(bytes.size() + Padded(p.data.size()) - p.data.size(), 0);
  return bytes;
}

void WriteWords(FILE* f, const std::vector<uint8_t>& bytes, const std::string& comment, bool last) {
  std::fprintf(f, "  ");
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const unsigned word = bytes[i] | (bytes[i + 1] << 8);
    std::fprintf(f, "0x%04x%s", word, (last && i + 2 == bytes.size()) ? "" : ", ");
  }
  std::fprintf(f, " // %s\n", comment.c_str());
}

bool WriteWindows(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const std::vector<Property> list = Properties(Build::Windows);
  std::fprintf(f,
               "// Host identity resource of the Windows build. Generated from\n"
               "// Tapeloom/resources/TapeloomIdentity.h by tools/PiPLGen.cpp; do not edit.\n"
               "// Little-endian 16-bit words; four-character codes read as 32-bit numbers.\n"
               "LANGUAGE 0x09, 0x01 // 1033, English (United States)\n"
               "%u PiPL DISCARDABLE\nBEGIN\n",
               static_cast<unsigned>(kTapeloomResourceId));
  std::vector<uint8_t> header;
  Put16(&header, 1);  // reserved
  Put32(&header, 0);  // property list version
  Put32(&header, static_cast<uint32_t>(list.size()));
  WriteWords(f, header, "reserved 1, list version 0, " + std::to_string(list.size()) + " properties",
             false);
  for (size_t i = 0; i < list.size(); ++i) {
    WriteWords(f, PropertyBytes(list[i]), std::string("'") + list[i].key + "' " + list[i].note,
               i + 1 == list.size());
  }
  std::fprintf(f, "END\n");
  return std::fclose(f) == 0;
}

bool WriteMacOS(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f,
               "// Host identity resource of the macOS build. Generated from\n"
               "// Tapeloom/resources/TapeloomIdentity.h by tools/PiPLGen.cpp; do not edit.\n"
               "// The resource compiler takes the property list template from the host SDK.\n"
               "#include \"PiPL.r\"\n\n"
               "resource 'PiPL' (%u) {\n  {\n",
               static_cast<unsigned>(kTapeloomResourceId));
  const std::vector<Property> list = Properties(Build::MacOS);
  for (size_t i = 0; i < list.size(); ++i) {
    std::fprintf(f, "    %s%s\n", list[i].rez.c_str(), i + 1 == list.size() ? "" : ",");
  }
  std::fprintf(f, "  }\n};\n");
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  if (!WriteWindows(dir + "/Tapeloom-windows.rc") || !WriteMacOS(dir + "/Tapeloom-macos.r")) {
    std::fprintf(stderr, "%s: cannot write the resources into %s\n", argv[0], dir.c_str());
    return 1;
  }
  return 0;
}
