// Numbers as a user types them on the command line: the whole text must be the number.
#pragma once

#include <string>

// A whole number with an optional sign, at most 18 digits.
bool ParseWholeNumber(const std::string& text, long long* value);

// A finite decimal number (no leading blanks, nothing after it); one too small for a
// double reads as the nearest one it has (a denormal or zero).
bool ParseFiniteNumber(const std::string& text, double* value);
