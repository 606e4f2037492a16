// The effect's controls as a user names them on the command line: by display name, by
// "Group/Name" where two controls share a name, or by index as "#88"; and their values
// as text. Names, kinds and ranges come from the registration the test host kept.
#pragma once

#include <string>
#include <vector>

#include "TestHost.h"

struct ControlEntry {
  int index;
  std::string group;      // "" at the top level
  std::string name;       // the display name
  std::string qualified;  // "Group/Name" where the name is shared, else the name
  bool hidden;
};

// Every control of the registration (the input layer and the group markers excluded).
std::vector<ControlEntry> ListControls(const TestHost& host);

// The index of the control that text names; false with a one-line reason otherwise.
bool ResolveControl(const TestHost& host, const std::string& text, int* index, std::string* error);

// The kind of a registered parameter ("slider", "popup", ...).
std::string KindText(const PF_ParamDef& def);
// Its range ("0..100", "Off|Vintage Tape|Soft Film", "off|on", "#RRGGBB").
std::string RangeText(const PF_ParamDef& def);
// Its registered default, as a value text the command line accepts.
std::string DefaultText(const PF_ParamDef& def);

// The popup items of a registered popup.
std::vector<std::string> PopupItems(const PF_ParamDef& def);

// Applies value text to a control as a user change: slider integers, float numbers,
// popup item texts, checkbox 0/1/on/off, colours #RRGGBB. False with a reason when
// the text is not a value of the control; otherwise err is the effect's result.
bool ApplyControlValue(TestHost* host, int index, const std::string& value, PF_Err* err,
                       std::string* error);
