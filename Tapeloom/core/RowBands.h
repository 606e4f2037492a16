// Splitting a pass into row bands that run on threads of their own.
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "RenderContext.h"

// The band ends of a pass over `rows` rows on a machine reporting `hardware_threads`
// (0 when it can't tell). A single entry means the pass runs whole on the calling thread.
std::vector<int> RowBandEnds(int rows, unsigned hardware_threads);

// Starts one band thread; the default makes a std::thread. A starter that throws
// stands for a thread the system refused.
using BandThreadStarter = std::function<std::thread(std::function<void()>)>;

// Runs fn over the bands: all but the last on new threads, the last on the calling
// thread, then joins in start order. If a thread can't be started, the bands already
// running are joined before the failure leaves.
void RenderRowsParallelWith(const RenderContext* ctx, TapeloomRowFunction fn,
                            unsigned hardware_threads, const BandThreadStarter& start);

void RenderRowsParallel(const RenderContext* ctx, TapeloomRowFunction fn);
