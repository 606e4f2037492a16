// The editing host's uniform record: every control read by position at the frame's
// clip time, converted from the host's value forms into the compositing host's
// snapshot, then the record built by the one builder of every road.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "TapeloomControlTable.h"
#include "TapeloomParams.h"
#include "TapeloomPrGPU.h"

namespace {

// A parameter value as a double, by its type code; a read that filled nothing is 0.
double ValueOf(const PrParam& p) {
  switch (p.type) {
    case kPrParamType_Int8:
      return p.value.i8;
    case kPrParamType_Int16:
      return p.value.i16;
    case kPrParamType_Int32:
      return p.value.i32;
    case kPrParamType_Int64:
      return static_cast<double>(p.value.i64);
    case kPrParamType_Float32:
      return p.value.f32;
    case kPrParamType_Float64:
      return p.value.f64;
    case kPrParamType_Bool:
      return p.value.b != 0 ? 1.0 : 0.0;
    default:
      return 0.0;
  }
}

// Truncation toward zero that saturates at the type's ends; NaN gives 0.
template <typename Int>
Int Truncated(double v) {
  if (std::isnan(v)) return 0;
  // Both limits are exact doubles for 32-bit types; for 64-bit the upper one rounds up
  // to 2^63, so anything at or beyond it saturates.
  const double lo = static_cast<double>(std::numeric_limits<Int>::min());
  const double hi = static_cast<double>(std::numeric_limits<Int>::max());
  if (v <= lo) return std::numeric_limits<Int>::min();
  if (v >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(v);
}

// The editing host's forms of the control table.
int32_t CountOf(double v, double) { return Truncated<int32_t>(v); }
float ScaledOf(double v, double divisor) { return static_cast<float>(v / divisor); }
float RawOf(double v, double) { return static_cast<float>(v); }
bool CheckboxOf(double v, double) { return v != 0.0; }
// The host counts the choices from 0.
int32_t PopupOf(double v, double) {
  const int32_t choice = Truncated<int32_t>(v);
  return choice == std::numeric_limits<int32_t>::max() ? choice : choice + 1;
}

}  // namespace

void TapeloomPremiereGPU::BuildUniforms(const PrGPUFilterRenderParams* params, int32_t width,
                                        int32_t height, TapeloomUniforms* u) const {
  // The host's list has no input layer: control N is the host's parameter N - 1.
  auto read = [&](int32_t control) {
    PrParam p;
    std::memset(&p, 0, sizeof p);
    videoSegmentSuite->GetParam(nodeId, control - 1, params->inClipTime, &p);
    return ValueOf(p);
  };

  RenderContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  TapeloomInfo& info = ctx.info;
#define TL_READ_CONTROL(field, control, form, divisor) \
  info.field = form##Of(read(kParam##control), divisor);
  TAPELOOM_CONTROL_TABLE(TL_READ_CONTROL)
#undef TL_READ_CONTROL

  // The colour arrives packed as 0x..RRGGBB; bits above red are not read.
  const int64_t tint = Truncated<int64_t>(read(kParamTint));
  info.add_color_red = TintChannel(static_cast<uint32_t>((tint >> 16) & 0xFF));
  info.add_color_green = TintChannel(static_cast<uint32_t>((tint >> 8) & 0xFF));
  info.add_color_blue = TintChannel(static_cast<uint32_t>(tint & 0xFF));

  SetGradeGains(&info, static_cast<float>(read(kParamGradeExposure)),
                ScaledOf(read(kParamGradeTemperature), kGradeTemperatureDivisor),
                ScaledOf(read(kParamGradeTint), kGradeTintDivisor));

  ctx.width = static_cast<float>(width);
  ctx.height = static_cast<float>(height);
  ctx.inv_width = 1.0f / ctx.width;
  ctx.inv_height = 1.0f / ctx.height;
  ctx.time = static_cast<float>(static_cast<double>(params->inClipTime) /
                                static_cast<double>(ticksPerSecond));
  ctx.render_scale_avg = (params->inDownsampleFactorX + params->inDownsampleFactorY) * 0.5f;
  ctx.high_quality = params->inRenderQuality == 4;
  ::BuildUniforms(&ctx, u);
}
