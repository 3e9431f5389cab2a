// Per-stage GPU times of the frame pipeline, on when FX_PASS_TIMES is in the
// environment at load: every 30 frames one "passes ms:" line of averages goes
// to the standard error stream. Waits for the GPU at the end of each frame,
// so it is for measuring, never for shows.
#pragma once

namespace runtime {

enum PassStage { kStab = 0, kFields, kHist, kPre, kState, kMain, kBlit, kDebris, kPassStageCount };

bool passTimersEnabled();
// Starts stage k's timer, closing the one that is open: a stage's figure runs
// to the start of the next timed stage.
void passTimerBegin(int stage);
// Closes the open timer, adds up the results and reports every 30 frames.
void passTimesEndFrame();

}  // namespace runtime
