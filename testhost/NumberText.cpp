#include "NumberText.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>

bool ParseWholeNumber(const std::string& text, long long* value) {
  const size_t first = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (first == text.size() || text.size() - first > 18) return false;
  for (size_t k = first; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  *value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

bool ParseFiniteNumber(const std::string& text, double* value) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // strtod flags an underflow (a denormal, or a number too small to be one) as a range
  // error, yet it is a number the user typed: take the nearest value it has, which is
  // what a time or a control can use. An overflow is not finite and is refused.
  const bool underflow = errno == ERANGE && std::fabs(v) <= DBL_MIN;
  if (end == text.c_str() || *end != '\0' || (errno != 0 && !underflow) || !std::isfinite(v)) {
    return false;
  }
  *value = v;
  return true;
}
