/* The compute functions of the Metal library, in pipeline order: the device resources
 * build one pipeline per row, in this order, and index them by TapeloomMetalFunction. */
#ifndef TAPELOOM_METAL_FUNCTIONS_H
#define TAPELOOM_METAL_FUNCTIONS_H

#define TAPELOOM_METAL_FUNCTIONS(X) \
  X(tapeloom_host_load_bgra)        \
  X(tapeloom_host_load_bgra16)      \
  X(tapeloom_encode)                \
  X(tapeloom_decode)                \
  X(tapeloom_finish_bgra)           \
  X(tapeloom_finish_bgra16)         \
  X(tapeloom_finish_rgba)           \
  X(tapeloom_host_copy128)          \
  X(tapeloom_host_copy64)

#endif
