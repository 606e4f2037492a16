/*
 * Maps a host's parameter definitions to user-facing controls: listing them, resolving a typed
 * name or index, describing each kind's range and default as text, and applying a text value.
 * ListControls skips index 0 and group markers and qualifies a name with its group only when the
 * name repeats; ResolveControl builds on that list and on the #N form. ApplyControlValue validates
 * the text against the definition before calling the host's matching Change method, and returns
 * the host's PF_Err apart from its own parse error.
 */
#include "ControlNames.h"

#include "NumberText.h"

#include <cstdio>
#include <map>

namespace {

bool IsValueParam(const PF_ParamDef& def) {
  // Group markers and layers carry no settable value; only the #N path of ResolveControl uses this
  // test.
  return def.param_type != PF_Param_GROUP_START && def.param_type != PF_Param_GROUP_END &&
         def.param_type != PF_Param_LAYER;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

std::string FormatNumber(double v) {
  char text[64];
  // %g keeps six significant digits: 0.25 prints as 0.25 and 1234567 as 1.23457e+06.
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

std::string ColorText(const PF_Pixel& c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.red, c.green, c.blue);
  return text;
}

std::string OutOfRange(const std::string& value, const PF_ParamDef& def) {
  return "value " + value + " is outside the range of " + Quote(def.name) + " (" +
         RangeText(def) + ")";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<ControlEntry> ListControls(const TestHost& host) {
  const std::vector<PF_ParamDef>& params = host.params();
  std::vector<ControlEntry> list;
  std::map<std::string, int> uses;
  std::string group;
  // Starts at 1 because entry 0 is the input layer; group holds the latest group start's name and
  // any group end clears it.
  for (int i = 1; i < static_cast<int>(params.size()); ++i) {
    const PF_ParamDef& def = params[i];
    if (def.param_type == PF_Param_GROUP_START) {
      group = def.name;
      continue;
    }
    if (def.param_type == PF_Param_GROUP_END) {
      group.clear();
      continue;
    }
    list.push_back({i, group, def.name, def.name, (def.ui_flags & PF_PUI_INVISIBLE) != 0});
    ++uses[def.name];
  }
  for (ControlEntry& entry : list) {
    // Only repeated names are qualified: two "Amount" controls in groups "Glow" and "Grain" become
    // "Glow/Amount" and "Grain/Amount", while unique names stay bare.
    if (uses[entry.name] > 1) entry.qualified = entry.group + "/" + entry.name;
  }
  return list;
}

bool ResolveControl(const TestHost& host, const std::string& text, int* index, std::string* error) {
  const std::vector<PF_ParamDef>& params = host.params();
  if (!text.empty() && text[0] == '#') {
    long long n = 0;
    // A sign after '#' is refused by its own test, so "#+3" never resolves to #3.
    if (!ParseWholeNumber(text.substr(1), &n) || text[1] == '+' || text[1] == '-') {
      *error = "no control " + Quote(text) + ": an index is # and a number";
      return false;
    }
    if (n == 0) {
      *error = "#0 is the input layer, not a control";
      return false;
    }
    if (n < 0 || n >= static_cast<long long>(params.size())) {
      *error = "no control " + text + " (controls are #1 to #" + std::to_string(params.size() - 1) + ")";
      return false;
    }
    if (!IsValueParam(params[static_cast<size_t>(n)])) {
      *error = text + " is a group marker, not a control";
      return false;
    }
    *index = static_cast<int>(n);
    return true;
  }

  const std::vector<ControlEntry> controls = ListControls(host);
  std::vector<const ControlEntry*> matches;
  // Split at the last slash, so a control matches either by bare name or as group/name; every
  // match is collected so that ambiguity can be reported.
  const size_t slash = text.rfind('/');
  for (const ControlEntry& c : controls) {
    const bool bare = c.name == text;
    const bool qualified = slash != std::string::npos && c.group == text.substr(0, slash) &&
                           c.name == text.substr(slash + 1);
    if (bare || qualified) matches.push_back(&c);
  }
  if (matches.size() == 1) {
    *index = matches[0]->index;
    return true;
  }
  if (matches.size() > 1) {
    *error = "control " + Quote(text) + " is ambiguous; name one of:";
    for (size_t k = 0; k < matches.size(); ++k) {
      *error += (k == 0 ? " " : ", ") + Quote(matches[k]->qualified) + " (#" +
                std::to_string(matches[k]->index) + ")";
    }
    return false;
  }
  // With no match, a group's name gets its own message instead of the generic one.
  for (int i = 1; i < static_cast<int>(params.size()); ++i) {
    if (params[i].param_type == PF_Param_GROUP_START && text == params[i].name) {
      *error = Quote(text) + " is a group, not a control";
      return false;
    }
  }
  *error = "no control named " + Quote(text) + " (tapeloom params lists them)";
  return false;
}

std::string KindText(const PF_ParamDef& def) {
  switch (def.param_type) {
    case PF_Param_SLIDER:
      return "slider";
    case PF_Param_FLOAT_SLIDER:
      return "float";
    case PF_Param_POPUP:
      return "popup";
    case PF_Param_CHECKBOX:
      return "checkbox";
    case PF_Param_COLOR:
      return "color";
    case PF_Param_GROUP_START:
      return "group";
    case PF_Param_GROUP_END:
      return "group end";
    default:
      return "other";
  }
}

std::vector<std::string> PopupItems(const PF_ParamDef& def) {
  std::vector<std::string> items;
  const char* names = def.u.pd.u.namesptr;
  if (def.param_type != PF_Param_POPUP || names == nullptr) return items;
  std::string item;
  for (const char* p = names;; ++p) {
    // Each '|' or the terminating NUL ends an item, so empty items are kept: "A||B" gives A, an
    // empty item and B.
    if (*p == '|' || *p == '\0') {
      items.push_back(item);
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return items;
}

std::string RangeText(const PF_ParamDef& def) {
  switch (def.param_type) {
    case PF_Param_SLIDER:
      return std::to_string(def.u.sd.valid_min) + ".." + std::to_string(def.u.sd.valid_max);
    case PF_Param_FLOAT_SLIDER:
      return FormatNumber(def.u.fs_d.valid_min) + ".." + FormatNumber(def.u.fs_d.valid_max);
    case PF_Param_POPUP: {
      std::string text;
      for (const std::string& item : PopupItems(def)) text += (text.empty() ? "" : "|") + item;
      return text;
    }
    case PF_Param_CHECKBOX:
      return "off|on";
    case PF_Param_COLOR:
      return "#RRGGBB";
    default:
      return "";
  }
}

std::string DefaultText(const PF_ParamDef& def) {
  switch (def.param_type) {
    case PF_Param_SLIDER:
      return std::to_string(def.u.sd.dephault);
    case PF_Param_FLOAT_SLIDER:
      return FormatNumber(def.u.fs_d.dephault);
    case PF_Param_POPUP: {
      const std::vector<std::string> items = PopupItems(def);
      const int k = def.u.pd.dephault;
      // Popup defaults are 1-based item numbers; an out-of-range number is shown as the number
      // itself.
      return k >= 1 && k <= static_cast<int>(items.size()) ? items[k - 1] : std::to_string(k);
    }
    case PF_Param_CHECKBOX:
      return def.u.bd.dephault ? "on" : "off";
    case PF_Param_COLOR:
      return ColorText(def.u.cd.dephault);
    default:
      return "";
  }
}

bool ApplyControlValue(TestHost* host, int index, const std::string& value, PF_Err* err,
                       std::string* error) {
  // Expects the index of a value parameter, such as ResolveControl gives.
  const PF_ParamDef& def = host->params()[index];
  const std::string name = Quote(def.name);
  switch (def.param_type) {
    case PF_Param_SLIDER: {
      long long v = 0;
      if (!ParseWholeNumber(value, &v)) {
        *error = name + " takes a whole number, not " + Quote(value);
        return false;
      }
      // Range checks happen here, before the host is asked, so an out-of-range value leaves the
      // parameter unchanged.
      if (v < def.u.sd.valid_min || v > def.u.sd.valid_max) {
        *error = OutOfRange(value, def);
        return false;
      }
      *err = host->ChangeSlider(index, static_cast<A_long>(v));
      return true;
    }
    case PF_Param_FLOAT_SLIDER: {
      double v = 0.0;
      if (!ParseFiniteNumber(value, &v)) {
        *error = name + " takes a number, not " + Quote(value);
        return false;
      }
      if (v < def.u.fs_d.valid_min || v > def.u.fs_d.valid_max) {
        *error = OutOfRange(value, def);
        return false;
      }
      *err = host->ChangeFloatSlider(index, v);
      return true;
    }
    case PF_Param_POPUP: {
      const std::vector<std::string> items = PopupItems(def);
      for (size_t k = 0; k < items.size(); ++k) {
        // Items are matched exactly and case-sensitively, the first match winning; the host's
        // popup value is 1-based, hence k + 1.
        if (items[k] == value) {
          *err = host->ChangePopup(index, static_cast<A_long>(k + 1));
          return true;
        }
      }
      *error = name + " has no item " + Quote(value) + " (items: " + RangeText(def) + ")";
      return false;
    }
    case PF_Param_CHECKBOX: {
      // Only these four spellings are accepted; "1" and "on" mean checked.
      if (value != "0" && value != "1" && value != "on" && value != "off") {
        *error = name + " takes 0, 1, on or off, not " + Quote(value);
        return false;
      }
      *err = host->ChangeCheckbox(index, value == "1" || value == "on");
      return true;
    }
    case PF_Param_COLOR: {
      // Exactly seven characters: '#' then six hex digits of either case.
      bool ok = value.size() == 7 && value[0] == '#';
      for (size_t k = 1; ok && k < 7; ++k) ok = HexDigit(value[k]) >= 0;
      if (!ok) {
        *error = name + " takes a colour #RRGGBB, not " + Quote(value);
        return false;
      }
      auto byte = [&](size_t k) {
        return static_cast<A_u_char>(HexDigit(value[k]) * 16 + HexDigit(value[k + 1]));
      };
      *err = host->ChangeColor(index, PF_Pixel{255, byte(1), byte(3), byte(5)});
      return true;
    }
    default:
      *error = name + " takes no value";
      return false;
  }
}
