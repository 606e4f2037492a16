// Names and texts quoted in messages, which must stay one line whatever they quote.
#pragma once

#include <string>

// A file's name as a message shows it: as it is, or, when it holds a control character
// (or starts with a double quote), in double quotes with C escapes.
std::string ShownName(const std::string& name);

// Text with its control characters (C0, DEL and C1, as UTF-8 or as lone bytes) shown as
// C escapes (\n, \t, \033, \302\205).
std::string OneLine(const std::string& text);
