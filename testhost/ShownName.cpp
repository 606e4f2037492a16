#include "ShownName.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Text with its control characters as C escapes, and, in a quoted text, its quotes and
// backslashes too.
std::string Escaped(const std::string& text, bool quoted) {
  static const char kEscaped[] = "\a\b\t\n\v\f\r\"\\";
  static const char kLetters[] = "abtnvfr\"\\";
  std::string shown;
  for (const char c : text) {
    const char* escaped = c != '\0' ? std::strchr(kEscaped, c) : nullptr;
    if (escaped != nullptr && (quoted || IsControl(c))) {
      shown += {'\\', kLetters[escaped - kEscaped]};
    } else if (IsControl(c)) {
      const unsigned value = static_cast<unsigned char>(c);
      shown += {'\\', static_cast<char>('0' + (value >> 6)), static_cast<char>('0' + (value >> 3 & 7)),
                static_cast<char>('0' + (value & 7))};
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

std::string ShownName(const std::string& name) {
  const bool plain = std::none_of(name.begin(), name.end(), IsControl) && (name.empty() || name[0] != '"');
  return plain ? name : "\"" + Escaped(name, true) + "\"";
}

std::string OneLine(const std::string& text) { return Escaped(text, false); }
