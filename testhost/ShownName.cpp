#include "ShownName.h"

#include <cstring>

namespace {

// The length of the UTF-8 sequence that starts at text[at], or 0 when none does.
size_t SequenceLength(const std::string& text, size_t at) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  const size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  // No overlong form, no surrogate, nothing past U+10FFFF.
  const unsigned second = byte(at + 1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second >= 0x90)) {
    return 0;
  }
  return length;
}

// The control characters a terminal acts on: C0, DEL, and C1 (U+0080 to U+009F, or a
// byte 0x80 to 0x9F that is not part of a UTF-8 character, which an 8-bit terminal takes
// for one). Each is the bytes it is made of, from at; 0 for none.
size_t ControlLength(const std::string& text, size_t at) {
  const unsigned byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return 1;
  if (byte < 0x80) return 0;
  const size_t sequence = SequenceLength(text, at);
  if (sequence == 0) return byte <= 0x9F ? 1 : 0;
  return byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F ? 2 : 0;
}

bool HasControl(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    if (ControlLength(text, at) != 0) return true;
    const size_t sequence = SequenceLength(text, at);
    at += sequence != 0 ? sequence : 1;
  }
  return false;
}

// Text with its control characters as C escapes, and, in a quoted text, its quotes and
// backslashes too.
std::string Escaped(const std::string& text, bool quoted) {
  static const char kEscaped[] = "\a\b\t\n\v\f\r\"\\";
  static const char kLetters[] = "abtnvfr\"\\";
  std::string shown;
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    const size_t control = ControlLength(text, at);
    const char* escaped = c != '\0' ? std::strchr(kEscaped, c) : nullptr;
    if (escaped != nullptr && (quoted || control != 0)) {
      shown += {'\\', kLetters[escaped - kEscaped]};
      ++at;
    } else if (control != 0) {
      for (const size_t end = at + control; at < end; ++at) {
        const unsigned value = static_cast<unsigned char>(text[at]);
        shown += {'\\', static_cast<char>('0' + (value >> 6)), static_cast<char>('0' + (value >> 3 & 7)),
                  static_cast<char>('0' + (value & 7))};
      }
    } else {
      const size_t sequence = SequenceLength(text, at);
      const size_t length = sequence != 0 ? sequence : 1;
      shown.append(text, at, length);
      at += length;
    }
  }
  return shown;
}

}  // namespace

std::string ShownName(const std::string& name) {
  const bool plain = !HasControl(name) && (name.empty() || name[0] != '"');
  return plain ? name : "\"" + Escaped(name, true) + "\"";
}

std::string OneLine(const std::string& text) { return Escaped(text, false); }
