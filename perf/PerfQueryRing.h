// GPU time of a frame without waiting for the GPU: four pairs of timestamp
// queries used in turn, each read back only once its result is available.
// A frame whose pair is still in flight goes untimed, and a figure arrives
// up to four frames after its frame.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <functional>

#include "ffgl/ffglex/GLObjects.h"

namespace perf {

class PerfQueryRing {
public:
    static constexpr int kSlots = 4;

    // Reads every pending pair whose end result is available, never waiting,
    // and hands each (start, end) in nanoseconds to sample.
    void collect(const std::function<void(uint64_t start, uint64_t end)>& sample);
    // Makes the queries on first use and stamps the frame's start in the
    // current slot when that slot is free; false leaves the frame untimed.
    bool beginFrame();
    // Stamps the end of a frame whose start was stamped, and moves on.
    void endFrame();
    // Queries belong to the context that made them: on any other the frame
    // is not timed, and their deletion waits for their own (GLContexts).
    // Deletes the queries; the next frame makes new ones.
    void release();

    bool made() const { return queries_.valid(); }
    bool pending(int slot) const { return pending_[slot]; }
    int position() const { return position_; }
    // `which` 0 is the start, 1 the end.
    GLuint query(int slot, int which) const { return queries_.id(slot * 2 + which); }

private:
    ffglex::Queries<kSlots * 2> queries_;
    bool pending_[kSlots] = {};
    int position_ = 0;
    bool started_ = false;
};

}  // namespace perf
