// The five compute shaders of the Direct3D 12 renderer and what each binds: one list that
// the pipelines, the stand-in's checks and the tests read. The shader text
// (TapeloomShaders.hlsl) declares the same names at the same registers; CI compares its
// reflection with this list.
#pragma once

// X(index, entry): pipeline order.
#define TAPELOOM_DX_SHADERS(X)   \
  X(0, tapeloom_dx_pr_load)      \
  X(1, tapeloom_dx_encode)       \
  X(2, tapeloom_dx_decode)       \
  X(3, tapeloom_dx_finish)       \
  X(4, tapeloom_dx_pr_store)

// X(name, register class t or u, register, raw, element bytes): every buffer view.
#define TAPELOOM_DX_VIEWS(X)        \
  X(Src, t, 0, 0, 16)               \
  X(Stage0In, t, 1, 0, 4)           \
  X(Stage1In, t, 2, 0, 16)          \
  X(GradeLUT, t, 3, 0, 4)           \
  X(PrInput, t, 4, 1, 4)            \
  X(Stage0Out, u, 0, 0, 4)          \
  X(Stage1Out, u, 1, 0, 16)         \
  X(Dst, u, 2, 0, 16)               \
  X(PrOutput, u, 3, 1, 4)           \
  X(PrRGBA, u, 4, 0, 16)

// X(name, register, bytes): the two constant blocks.
#define TAPELOOM_DX_CONSTANT_BLOCKS(X) \
  X(TapeloomConstants, 0, 352)         \
  X(PrFrameConstants, 1, 16)

// X(entry, resource, writes): each view or constant block an entry reads (writes 0) or
// writes (1). The store shader reads u2.
#define TAPELOOM_DX_SHADER_USES(X)                  \
  X(tapeloom_dx_pr_load, TapeloomConstants, 0)      \
  X(tapeloom_dx_pr_load, PrFrameConstants, 0)       \
  X(tapeloom_dx_pr_load, PrInput, 0)                \
  X(tapeloom_dx_pr_load, PrRGBA, 1)                 \
  X(tapeloom_dx_encode, TapeloomConstants, 0)       \
  X(tapeloom_dx_encode, Src, 0)                     \
  X(tapeloom_dx_encode, Stage0Out, 1)               \
  X(tapeloom_dx_decode, TapeloomConstants, 0)       \
  X(tapeloom_dx_decode, Stage0In, 0)                \
  X(tapeloom_dx_decode, Stage1Out, 1)               \
  X(tapeloom_dx_finish, TapeloomConstants, 0)       \
  X(tapeloom_dx_finish, Src, 0)                     \
  X(tapeloom_dx_finish, Stage1In, 0)                \
  X(tapeloom_dx_finish, GradeLUT, 0)                \
  X(tapeloom_dx_finish, Dst, 1)                     \
  X(tapeloom_dx_pr_store, TapeloomConstants, 0)     \
  X(tapeloom_dx_pr_store, PrFrameConstants, 0)      \
  X(tapeloom_dx_pr_store, Dst, 0)                   \
  X(tapeloom_dx_pr_store, PrOutput, 1)

// Threads a group along x and y.
#define TAPELOOM_DX_GROUP_SIDE 16
