// Global set-up: the version and flag words, and in the editing host the declaration
// that makes it hand its processor frames over in 8-bit BGRA.
#include "EffectCommands.h"
#include "EntryRules.h"
#include "HostSuite.h"
#include "TapeloomIdentity.h"

PF_Err GlobalSetupCommand(PF_InData* in_data, PF_OutData* out_data) {
  if (in_data == nullptr || out_data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  out_data->my_version = kTapeloomVersionWord;
  out_data->out_flags = kTapeloomGlobalOutFlags;
  out_data->out_flags2 = kTapeloomOutFlags2Premiere;
  if (!IsPremiereHost(in_data)) {
    out_data->out_flags2 = kTapeloomGlobalOutFlags2;
    return PF_Err_NONE;
  }
  HostSuite suite(in_data, out_data, kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1);
  const PF_PixelFormatSuite1* formats = suite.As<PF_PixelFormatSuite1>();
  PF_Err err = formats->ClearSupportedPixelFormats(in_data->effect_ref);
  if (err == PF_Err_NONE) {
    err = formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_8u);
  }
  return err;
}
