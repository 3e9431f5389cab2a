// Per-stage GPU times of the frame pipeline, on when FX_PASS_TIMES is in the
// environment at load: every 30 frames one "passes ms:" line of averages goes
// to the standard error stream. Waits for the GPU at the end of each frame,
// so it is for measuring, never for shows.
#pragma once

namespace perf {

// Stages are the caller's: numbered from 0, at most this many.
constexpr int kMaxPassStages = 16;

bool passTimersEnabled();
// Starts stage k's timer, closing the one that is open: a stage's figure runs
// to the start of the next timed stage. `name` labels its figure in the
// report, in the order of k; it must outlive the timers (a literal).
void passTimerBegin(int stage, const char* name);
// Closes the open timer, adds up the results and reports every 30 frames.
void passTimesEndFrame();

}  // namespace perf
