// The processor render without the smart-render protocol: the editing host renders its
// processor frames through it, in the 8-bit BGRA it was told to use.
#include <cstring>

#include "EffectCommands.h"
#include "EntryRules.h"
#include "FrameDriver.h"
#include "PixelFormats.h"
#include "TapeloomParams.h"

PF_Err RenderCommand(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output) {
  if (in_data == nullptr || params == nullptr || params[kParamInputLayer] == nullptr ||
      !IsWritableWorld(output)) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const double t0 = TapeloomPerformanceNowMs();
  RenderContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ReadInfoFromParams(&ctx.info, params);
  ctx.input = &params[kParamInputLayer]->u.ld;
  ctx.output = output;
  if (IsPremiereHost(in_data)) {
    ctx.pixel_format = kPixelFormatBGRA8;
  } else {
    ctx.pixel_format = (output->world_flags & PF_WorldFlag_DEEP) ? kPixelFormatARGB16
                                                                 : kPixelFormatARGB8;
  }
  ApplyHostFrameRules(in_data, &ctx);
  ApplyGeometryRule(output, &ctx);

  TapeloomPerformanceRecord perf =
      StartPerformanceRecord(in_data, "CPU", output, ctx.pixel_format, ctx.time, t0);
  RenderWithContext(&ctx, &perf);
  perf.total = TapeloomPerformanceNowMs() - t0;
  ReportFramePerformance(&perf);
  return PF_Err_NONE;
}
