// The effect's texts: the string table and the About command.
#include <cstdio>

#include "EffectCommands.h"
#include "EffectMain.h"
#include "TapeloomIdentity.h"

namespace {

// A row holds at most 255 characters and the terminator.
constexpr TapeloomStringRow MakeRow(const char* text) {
  TapeloomStringRow row{};
  for (int i = 0; i < 255 && text[i] != '\0'; ++i) row.str[i] = text[i];
  return row;
}

}  // namespace

const TapeloomStringRow g_strs[StrID_NUMTYPES] = {
    MakeRow(""),
    MakeRow(kTapeloomEffectName),
    MakeRow(kTapeloomEffectDescription),
};

const char* GetStringPtr(int index) {
  if (index < 0 || index >= StrID_NUMTYPES) return g_strs[StrID_NONE].str;
  return g_strs[index].str;
}

PF_Err AboutCommand(PF_OutData* out_data) {
  if (out_data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // The host shows the carriage return as a line break.
  std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s v%s\r%s",
                GetStringPtr(StrID_Name), kTapeloomVersionText, GetStringPtr(StrID_Description));
  return PF_Err_NONE;
}
