// The three colour tables in one constant array: table 0 "Vintage Tape", table 1 the
// Cinematic base look, table 2 "Soft Film". Laid out [table][blue][green][red][channel]
// with TAPELOOM_LUT_SIZE points a side, so the float of table t, grid point (r, g, b),
// channel c is at 3 * ((t * 33 + b) * 33 * 33 + g * 33 + r) + c. Every backend copies the
// array to its device unchanged, in one transfer. The definition is generated at build
// time by tools/generate_color_tables.
#pragma once

// 3 tables of 33^3 RGB points: 323,433 floats, 1,293,732 bytes.
extern const float kTapeloomVintageTapeLUT[323433];
