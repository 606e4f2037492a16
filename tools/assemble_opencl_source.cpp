// Assembles an OpenCL program text from the shared pixel headers at build time and
// embeds it in a C++ source file as one character array.
//
//   assemble_opencl_source --symbol NAME --out-cpp FILE.cpp --out-text FILE.cl
//                          [--include-dir DIR]... [--define M]... [--undef M]...
//                          SECTION...
//
// The sections are concatenated in the order given. A quoted include is replaced by the
// file it names (searched beside the including file, then in the include directories),
// once per file, as include guards would have it. The tool follows the conditional
// directives far enough to know which branches the OpenCL compiler will read: an
// include inside a branch that is certainly skipped (a processor, Metal or HLSL branch)
// is left as it is and never opened, so headers that take in processor-only files behind
// a backend test assemble cleanly. Macros are known from --define, --undef and the
// #define and #undef lines the text itself carries; anything else is unknown, and a
// branch that depends on an unknown macro is treated as possibly compiled.
// An include that can't be found in a branch the compiler certainly reads is an error.
// `#pragma once` lines are dropped: the once rule is applied here.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum class Reach { Live, Dead, Unknown };
enum class Truth { False, True, Unknown };

Truth Not(Truth t) {
  return t == Truth::Unknown ? t : (t == Truth::True ? Truth::False : Truth::True);
}

// A known macro value: defined with an integer value (or 1 when it has none), or
// known to be undefined.
struct MacroState {
  bool defined;
  long value;
};

struct Frame {
  Reach outer;       // reach of the enclosing text
  Reach current;     // reach of the branch now being read
  bool taken;        // a previous branch of this group was certainly taken
  bool maybe_taken;  // a previous branch may have been taken
};

class Assembler {
 public:
  std::vector<fs::path> include_dirs;
  std::map<std::string, MacroState> macros;

  bool Append(const fs::path& file, std::string* out) {
    const fs::path canonical = fs::weakly_canonical(file);
    if (!once_.insert(canonical.string()).second) return true;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read\n", file.string().c_str());
      return false;
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    std::vector<Frame> stack;
    bool in_comment = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      const size_t first = i;
      std::string logical = lines[i];
      // A directive continues over lines that end in a backslash.
      while (!logical.empty() && logical.back() == '\\' && i + 1 < lines.size()) {
        logical.pop_back();
        logical += lines[++i];
      }
      const bool comment_at_start = in_comment;
      const std::string code = StripComments(logical, &in_comment);
      const Reach reach = stack.empty() ? Reach::Live : stack.back().current;
      std::string directive, rest;
      if (!comment_at_start && SplitDirective(code, &directive, &rest)) {
        const std::string where = file.string() + ":" + std::to_string(first + 1);
        if (!Directive(directive, rest, reach, &stack, where)) return false;
        if (directive == "pragma" && Trim(rest) == "once") continue;
        if (directive == "include" && reach != Reach::Dead) {
          bool inlined = false;
          if (!Include(file, rest, reach, where, out, &inlined)) return false;
          if (inlined) continue;
        }
      }
      for (size_t k = first; k <= i; ++k) {
        *out += lines[k];
        *out += '\n';
      }
    }
    if (!stack.empty()) {
      std::fprintf(stderr, "%s: unterminated conditional\n", file.string().c_str());
      return false;
    }
    return true;
  }

 private:
  std::set<std::string> once_;

  static std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
  }

  // The line without comments; tracks a block comment that runs on.
  static std::string StripComments(const std::string& s, bool* in_comment) {
    std::string r;
    bool in_string = false;
    for (size_t i = 0; i < s.size(); ++i) {
      if (*in_comment) {
        if (s.compare(i, 2, "*/") == 0) {
          *in_comment = false;
          ++i;
          r += ' ';
        }
        continue;
      }
      if (in_string) {
        r += s[i];
        if (s[i] == '\\' && i + 1 < s.size()) {
          r += s[++i];
        } else if (s[i] == '"') {
          in_string = false;
        }
        continue;
      }
      if (s.compare(i, 2, "//") == 0) break;
      if (s.compare(i, 2, "/*") == 0) {
        *in_comment = true;
        ++i;
        continue;
      }
      if (s[i] == '"') in_string = true;
      r += s[i];
    }
    return r;
  }

  static bool SplitDirective(const std::string& code, std::string* name, std::string* rest) {
    size_t i = 0;
    while (i < code.size() && std::isspace(static_cast<unsigned char>(code[i]))) ++i;
    if (i >= code.size() || code[i] != '#') return false;
    ++i;
    while (i < code.size() && std::isspace(static_cast<unsigned char>(code[i]))) ++i;
    size_t b = i;
    while (i < code.size() && (std::isalnum(static_cast<unsigned char>(code[i])) || code[i] == '_')) ++i;
    *name = code.substr(b, i - b);
    *rest = code.substr(i);
    return !name->empty();
  }

  static Reach Combine(Reach outer, Truth condition) {
    if (outer == Reach::Dead || condition == Truth::False) return Reach::Dead;
    if (condition == Truth::Unknown) return Reach::Unknown;
    return outer;
  }

  bool Directive(const std::string& d, const std::string& rest, Reach reach,
                 std::vector<Frame>* stack, const std::string& where) {
    if (d == "if" || d == "ifdef" || d == "ifndef") {
      Truth c = Truth::Unknown;
      if (d == "if") {
        c = Evaluate(rest);
      } else {
        c = IsDefined(Trim(rest));
        if (d == "ifndef") c = Not(c);
      }
      stack->push_back({reach, Combine(reach, c), c == Truth::True, c != Truth::False});
      return true;
    }
    if (d == "elif" || d == "else") {
      if (stack->empty()) {
        std::fprintf(stderr, "%s: #%s without #if\n", where.c_str(), d.c_str());
        return false;
      }
      Frame& f = stack->back();
      Truth c = d == "else" ? Truth::True : Evaluate(rest);
      if (f.taken) {
        c = Truth::False;
      } else if (f.maybe_taken && c == Truth::True) {
        c = Truth::Unknown;  // taken only when no earlier branch was
      }
      f.current = Combine(f.outer, c);
      f.taken = f.taken || c == Truth::True;
      f.maybe_taken = f.maybe_taken || c != Truth::False;
      return true;
    }
    if (d == "endif") {
      if (stack->empty()) {
        std::fprintf(stderr, "%s: #endif without #if\n", where.c_str());
        return false;
      }
      stack->pop_back();
      return true;
    }
    if (d == "define" || d == "undef") {
      std::istringstream words(rest);
      std::string name;
      words >> name;
      const size_t paren = name.find('(');
      if (paren != std::string::npos) name.resize(paren);
      if (name.empty()) return true;
      if (reach == Reach::Unknown) {
        macros.erase(name);
      } else if (reach == Reach::Live) {
        if (d == "undef") {
          macros[name] = {false, 0};
        } else {
          std::string value;
          words >> value;
          char* end = nullptr;
          const long v = value.empty() ? 1 : std::strtol(value.c_str(), &end, 0);
          macros[name] = {true, (value.empty() || (end && *end == '\0')) ? v : 1};
        }
      }
    }
    return true;
  }

  bool Include(const fs::path& from, const std::string& rest, Reach reach, const std::string& where,
               std::string* out, bool* inlined) {
    const std::string target = Trim(rest);
    if (target.size() >= 2 && target.front() == '"' && target.back() == '"') {
      const std::string name = target.substr(1, target.size() - 2);
      std::vector<fs::path> candidates{from.parent_path() / name};
      for (const fs::path& dir : include_dirs) candidates.push_back(dir / name);
      for (const fs::path& c : candidates) {
        if (fs::exists(c)) {
          *inlined = true;
          return Append(c, out);
        }
      }
    }
    if (reach == Reach::Live) {
      std::fprintf(stderr, "%s: include %s in a branch the OpenCL program compiles\n",
                   where.c_str(), target.c_str());
      return false;
    }
    return true;  // possibly skipped: left for the compiler to decide
  }

  Truth IsDefined(const std::string& name) const {
    const auto it = macros.find(name);
    if (it == macros.end()) return Truth::Unknown;
    return it->second.defined ? Truth::True : Truth::False;
  }

  // A small evaluator for the conditions the shared headers use: defined, !, &&, ||,
  // comparisons, parentheses, integers and macro names. nullopt means unknown.
  struct Parser {
    const Assembler* a;
    std::vector<std::string> tokens;
    size_t pos = 0;

    const std::string& Peek() const {
      static const std::string end;
      return pos < tokens.size() ? tokens[pos] : end;
    }
    bool Accept(const char* t) {
      if (Peek() == t) {
        ++pos;
        return true;
      }
      return false;
    }
    std::optional<long> Primary() {
      const std::string t = Peek();
      if (t.empty()) return std::nullopt;
      ++pos;
      if (t == "(") {
        std::optional<long> v = Or();
        Accept(")");
        return v;
      }
      if (t == "!") {
        std::optional<long> v = Primary();
        if (!v) return std::nullopt;
        return *v == 0 ? 1 : 0;
      }
      if (t == "defined") {
        const bool paren = Accept("(");
        const std::string name = Peek();
        ++pos;
        if (paren) Accept(")");
        const Truth d = a->IsDefined(name);
        if (d == Truth::Unknown) return std::nullopt;
        return d == Truth::True ? 1 : 0;
      }
      if (std::isdigit(static_cast<unsigned char>(t[0]))) return std::strtol(t.c_str(), nullptr, 0);
      const auto it = a->macros.find(t);
      if (it == a->macros.end()) return std::nullopt;
      return it->second.defined ? it->second.value : 0;
    }
    std::optional<long> Compare() {
      std::optional<long> l = Primary();
      for (;;) {
        const std::string op = Peek();
        if (op != "==" && op != "!=" && op != "<" && op != ">" && op != "<=" && op != ">=") return l;
        ++pos;
        const std::optional<long> r = Primary();
        if (!l || !r) {
          l.reset();
          continue;
        }
        if (op == "==") l = *l == *r;
        if (op == "!=") l = *l != *r;
        if (op == "<") l = *l < *r;
        if (op == ">") l = *l > *r;
        if (op == "<=") l = *l <= *r;
        if (op == ">=") l = *l >= *r;
      }
    }
    std::optional<long> And() {
      std::optional<long> l = Compare();
      while (Accept("&&")) {
        const std::optional<long> r = Compare();
        if ((l && *l == 0) || (r && *r == 0)) {
          l = 0;
        } else if (!l || !r) {
          l.reset();
        } else {
          l = 1;
        }
      }
      return l;
    }
    std::optional<long> Or() {
      std::optional<long> l = And();
      while (Accept("||")) {
        const std::optional<long> r = And();
        if ((l && *l != 0) || (r && *r != 0)) {
          l = 1;
        } else if (!l || !r) {
          l.reset();
        } else {
          l = 0;
        }
      }
      return l;
    }
  };

  Truth Evaluate(const std::string& expression) const {
    Parser p{this, {}, 0};
    const std::string& s = expression;
    for (size_t i = 0; i < s.size();) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (std::isspace(c)) {
        ++i;
      } else if (std::isalnum(c) || c == '_') {
        size_t j = i;
        while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
        p.tokens.push_back(s.substr(i, j - i));
        i = j;
      } else {
        static const char* two[] = {"&&", "||", "==", "!=", "<=", ">="};
        std::string t(1, s[i]);
        for (const char* op : two) {
          if (s.compare(i, 2, op) == 0) t = op;
        }
        p.tokens.push_back(t);
        i += t.size();
      }
    }
    const std::optional<long> v = p.Or();
    if (!v || p.pos != p.tokens.size()) return Truth::Unknown;
    return *v != 0 ? Truth::True : Truth::False;
  }
};

bool WriteIfChanged(const fs::path& path, const std::string& content) {
  std::ifstream old(path, std::ios::binary);
  if (old) {
    std::stringstream existing;
    existing << old.rdbuf();
    if (existing.str() == content) return true;
  }
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) {
    std::fprintf(stderr, "%s: cannot write\n", path.string().c_str());
    return false;
  }
  return true;
}

// Raw string pieces stay below the smallest literal limit of the compilers that build
// the plug-in (16380 single-byte characters a piece); adjacent pieces are joined.
constexpr size_t kPieceLimit = 16000;
const char kDelimiter[] = "TLCL";

bool WriteCpp(const std::string& text, const std::string& symbol, const fs::path& path,
              const std::vector<std::string>& sections) {
  const std::string close = std::string(")") + kDelimiter + "\"";
  if (text.find(close) != std::string::npos) {
    std::fprintf(stderr, "the program text contains the raw-string delimiter %s\n", close.c_str());
    return false;
  }
  std::ostringstream cpp;
  cpp << "// Generated at build time by tools/assemble_opencl_source from:\n";
  for (const std::string& s : sections) cpp << "//   " << s << "\n";
  cpp << "// Do not edit; edit the sources above.\n";
  cpp << "#include \"TapeloomOpenCLSource.h\"\n\n";
  // The joined text may be longer than a compiler must take in one literal (65536
  // characters), which Clang's pedantic warnings point out; the compilers here take it.
  cpp << "#if defined(__GNUC__)\n#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n#endif\n";
  cpp << "extern const char " << symbol << "[] =\n";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos + kPieceLimit;
    if (end >= text.size()) {
      end = text.size();
    } else {
      const size_t nl = text.rfind('\n', end - 1);
      end = (nl != std::string::npos && nl >= pos) ? nl + 1 : end;
    }
    cpp << "R\"" << kDelimiter << "(" << text.substr(pos, end - pos) << ")" << kDelimiter << "\"\n";
    pos = end;
  }
  if (text.empty()) cpp << "\"\"\n";
  cpp << ";\n";
  return WriteIfChanged(path, cpp.str());
}

}  // namespace


int main(int argc, char** argv) {
  Assembler assembler;
  std::string symbol, out_cpp, out_text;
  std::vector<std::string> sections;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--symbol") {
      symbol = value();
    } else if (arg == "--out-cpp") {
      out_cpp = value();
    } else if (arg == "--out-text") {
      out_text = value();
    } else if (arg == "--include-dir") {
      assembler.include_dirs.emplace_back(value());
    } else if (arg == "--define") {
      assembler.macros[value()] = {true, 1};
    } else if (arg == "--undef") {
      assembler.macros[value()] = {false, 0};
    } else {
      sections.push_back(arg);
    }
  }
  if (symbol.empty() || out_cpp.empty() || sections.empty()) {
    std::fprintf(stderr,
                 "usage: assemble_opencl_source --symbol NAME --out-cpp FILE [--out-text FILE]\n"
                 "       [--include-dir DIR]... [--define M]... [--undef M]... SECTION...\n");
    return 2;
  }
  std::string text;
  for (const std::string& s : sections) {
    if (!assembler.Append(s, &text)) return 1;
  }
  if (!out_text.empty() && !WriteIfChanged(out_text, text)) return 1;
  return WriteCpp(text, symbol, out_cpp, sections) ? 0 : 1;
}
