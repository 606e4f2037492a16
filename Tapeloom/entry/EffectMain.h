// The effect's single entry point for the hosts' effect commands, and what the host
// reaches through it: the string table and the pre-render block's delete callback.
#pragma once

#include "EntryExport.h"
#include "HostSDK.h"

// Dispatches one host command; returns the host error code. No exception leaves it.
extern "C" TAPELOOM_ENTRY_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data,
                                                   PF_OutData* out_data, PF_ParamDef* params[],
                                                   PF_LayerDef* output, void* extra);

// The string table: row 0 empty, row 1 the effect's name, row 2 its description.
enum TapeloomStringId : int { StrID_NONE = 0, StrID_Name = 1, StrID_Description = 2, StrID_NUMTYPES };

struct TapeloomStringRow {
  char str[256];
};
extern const TapeloomStringRow g_strs[StrID_NUMTYPES];

// The text of a row of g_strs.
const char* GetStringPtr(int index);

// Frees a pre-render block; the host calls it when it no longer needs the block.
void DeletePreRenderData(void* block);
