/* The pixel arithmetic of the Classic look: hash and value noise, colour conversions, the
 * source and stage reads, the spiral blurs, and the encode, decode and finish of one pixel.
 * Written once for four compilers: the processor passes (C++17), OpenCL C 1.2, the Metal
 * Shading Language and HLSL. The branch is chosen by which macro is defined when the text
 * is read: __METAL_VERSION__, then TAPELOOM_GRADE_OPENCL, then TAPELOOM_GRADE_HLSL,
 * otherwise the processor.
 *
 * This header is the one include point: it takes in the parts below, one concern each, in
 * this order, and no other file includes them.
 *   TapeloomPixelBindings{Metal,OpenCL,HLSL,Processor}.h  the macros below, for the backend
 *                                   that reads the text (TapeloomPixelBindingsGPU.h holds
 *                                   what the three GPU ones share)
 *   TapeloomPixelMath.h             the written-out math of the processor and of OpenCL on
 *                                   a processor; clamps and steps
 *   TapeloomPixelNoise.h            hashes, value noise, fractal sums, analog noise
 *   TapeloomPixelColor.h            RGB to YUV and back
 *   TapeloomPixelReads.h            source and stage reads, spiral blurs
 *   TapeloomPixelEncode.h, TapeloomPixelDecode.h, TapeloomPixelFinish.h   one pixel of a pass
 *   TapeloomPixelBatch.h            the processor's batch form of the passes (processor only)
 *
 * The GPU program texts carry this file after TapeloomRecordsShared.h and before the
 * Cinematic header, so outside the processor branch it and its parts include nothing
 * else. Portable subset only: static inline functions, records by value, 'f' on every
 * float literal, no references, templates, overloads, swizzles or doubles in shared code.
 * Everything a backend does differently sits behind the macros of its bindings:
 *
 *   VHS_FUNC                        storage of every pixel function
 *   VHSFloat4, VHSFloat3            an RGBA value and three floats; VHS_F4, VHS_F3 make them
 *   VHS_UNIFORM_ARGS/_PASS          leading parameters of a function that reads look values
 *   VHS_SRC_ARGS/_PASS              ... that also reads the source image
 *   VHS_STAGE0_ARGS/_PASS           ... that also reads stage 0 (one float a pixel)
 *   VHS_STAGE1_ARGS/_PASS           ... that also reads stage 1 (RGB, alpha 1)
 *   VHS_FIELD(n)                    the look value named n
 *   VHS_WIDTH, VHS_HEIGHT, VHS_INV_WIDTH, VHS_INV_HEIGHT, VHS_TIME, VHS_RENDER_SCALE
 *                                   frame values (floats)
 *   VHS_WIDTH_PX, VHS_HEIGHT_PX     the frame size in pixels (ints)
 *   VHS_SRC_INSIDE(x, y)            whether the source has a pixel at (x, y)
 *   VHS_SRC_READ, VHS_STAGE0_READ, VHS_STAGE1_READ (x, y)   one pixel of an image
 *   VHS_ENCODE_TAP_CAP              the encode tap cap; VHS_HISTORY_TAPS the decode's tap count
 *   VHS_FLOOR, VHS_SIN, VHS_COS, VHS_EXP, VHS_POW, VHS_SQRT, VHS_FMOD, VHS_ABS, VHS_FMAX,
 *   VHS_FMIN, VHS_CLAMP, VHS_MIX    the math functions
 *   VHS_UNROLL_OCTAVES              before the noise's octave loop (the processor's batch
 *                                   form unrolls it)
 *   VHS_GOLDEN_DECL, VHS_GOLDEN_COS(i), VHS_GOLDEN_SIN(i)
 *                                   cosine and sine of the spiral's tap angle i (the
 *                                   processor keeps a table; DECL opens it in a function)
 *   VHS_GLOW_THRESHOLD              the glow runs when bloom_mix exceeds it (processor 0.0001)
 *   VHS_STAGE_CORNER_ALIGNED        stage reads map u to u * (size - 1) (Windows processor)
 *   VHS_DECODE_CACHE_PARAM, VHS_DECODE_CACHE_PASS, VHS_DECODE_ROW_*, VHS_DECODE_TAP_*,
 *   VHS_DECODE_HASH_*
 *                                   the processor's decode cache: the row terms, the tap
 *                                   weights and the tap hashes of a scan line
 *
 * Shared helpers built on them: VHS_MIX4 (per-component mix), VHS_CLAMP_ORDERED (a clamp
 * that turns NaN into the low bound), VHS_CLAMP_INDEX, VHS_STAGE_CELL (the cell of a stage
 * read), VHS_BLUR_CONTRIB (one spiral-blur contribution).
 * All of these are undefined again at the end; VHS_PI and TAPELOOM_GPU_HOST_BGRA stay for
 * the kernels. */
#ifndef TAPELOOM_PIXEL_SHARED_H
#define TAPELOOM_PIXEL_SHARED_H

#define VHS_PI 3.14159265358979323846f
#ifndef TAPELOOM_GPU_HOST_BGRA
#define TAPELOOM_GPU_HOST_BGRA 0
#endif

/* The bindings of the backend that reads this text, then the pixel functions, each group
 * over the ones before it, in the order of the GPU program text. */
#if defined(__METAL_VERSION__)
#include "TapeloomPixelBindingsMetal.h"
#elif defined(TAPELOOM_GRADE_OPENCL)
#include "TapeloomPixelBindingsOpenCL.h"
#elif defined(TAPELOOM_GRADE_HLSL)
#include "TapeloomPixelBindingsHLSL.h"
#else /* processor */
#include "TapeloomPixelBindingsProcessor.h"
#endif
#include "TapeloomPixelMath.h"
#include "TapeloomPixelNoise.h"
#include "TapeloomPixelColor.h"
#include "TapeloomPixelReads.h"
#include "TapeloomPixelEncode.h"
#include "TapeloomPixelDecode.h"
#include "TapeloomPixelFinish.h"

#if defined(TAPELOOM_PROCESSOR_BATCH) && !defined(VHS_GPU_MATH)
#include "TapeloomPixelBatch.h"
#endif /* processor batch form */

/* ---------------------------------------------------------------------------------------
 * The backend macros end with this header.
 * ------------------------------------------------------------------------------------- */
#undef VHS_FUNC
#undef VHS_F4
#undef VHS_F3
#undef VHS_UNIFORM_ARGS
#undef VHS_UNIFORM_PASS
#undef VHS_SRC_ARGS
#undef VHS_SRC_PASS
#undef VHS_STAGE0_ARGS
#undef VHS_STAGE0_PASS
#undef VHS_STAGE1_ARGS
#undef VHS_STAGE1_PASS
#undef VHS_FIELD
#undef VHS_WIDTH
#undef VHS_HEIGHT
#undef VHS_INV_WIDTH
#undef VHS_INV_HEIGHT
#undef VHS_TIME
#undef VHS_RENDER_SCALE
#undef VHS_WIDTH_PX
#undef VHS_HEIGHT_PX
#undef VHS_SRC_INSIDE
#undef VHS_SRC_READ
#undef VHS_STAGE0_READ
#undef VHS_STAGE1_READ
#undef VHS_ENCODE_TAP_CAP
#undef VHS_HISTORY_TAPS
#undef VHS_RECORD_HISTORY_TAPS
#undef VHS_FLOOR
#undef VHS_SIN
#undef VHS_COS
#undef VHS_EXP
#undef VHS_POW
#undef VHS_SQRT
#undef VHS_FMOD
#undef VHS_ABS
#undef VHS_FMAX
#undef VHS_FMIN
#undef VHS_CLAMP
#undef VHS_MIX
#undef VHS_MIX4
#undef VHS_CLAMP_ORDERED
#undef VHS_CLAMP_INDEX
#undef VHS_STAGE_CELL
#undef VHS_SRC_CELL
#undef VHS_POSITION_LIMIT
#undef VHS_BLUR_CONTRIB
#undef VHS_GOLDEN_DECL
#undef VHS_UNROLL_OCTAVES
#undef VHS_PROCESSOR_INLINE
#undef VHS_CL_INLINE
#undef VHS_CL_BUILTIN_ROUNDING
#undef VHS_GOLDEN_COS
#undef VHS_GOLDEN_SIN
#undef VHS_GLOW_THRESHOLD
#undef VHS_STAGE_CORNER_ALIGNED
#undef VHS_DECODE_CACHE_PARAM
#undef VHS_DECODE_CACHE_PASS
#undef VHS_DECODE_ROW_CACHED
#undef VHS_DECODE_ROW_LOAD
#undef VHS_DECODE_ROW_STORE
#undef VHS_DECODE_TAP_CACHED
#undef VHS_DECODE_TAP_LOAD
#undef VHS_DECODE_TAP_STORE
#undef VHS_DECODE_HASH_FIND
#undef VHS_DECODE_HASH_CACHED
#undef VHS_DECODE_HASH_LOAD
#undef VHS_DECODE_HASH_STORE
#undef VHS_DECODE_WOBBLE
#undef VHS_DECODE_WOBBLE_SELECT
#undef VHS_DECODE_HISTORY
#undef VHS_GPU_MATH

#endif /* TAPELOOM_PIXEL_SHARED_H */
