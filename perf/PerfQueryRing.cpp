/*
 * Times frames on the GPU by stamping a start and an end into one slot per frame and reading them
 * back later. beginFrame and endFrame bracket a frame and hand over through started_ and
 * position_. A stamped slot stays pending until collect reads it, so without regular collect calls
 * the ring fills up and frames go untimed.
 */
#include "PerfQueryRing.h"

namespace perf {

void PerfQueryRing::collect(const std::function<void(uint64_t, uint64_t)>& sample) {
    if (!made() || ffglex::currentContext() != queries_.context()) return;
    // Goes by slot, not by age: with position_ at 2 and all four pending, slots 0 and 1 are handed
    // out before the older 2 and 3.
    for (int i = 0; i < kSlots; ++i) {
        if (!pending_[i]) continue;
        GLint available = 0;
        glGetQueryObjectiv(query(i, 1), GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) continue;
        // The end is done, so the start before it is too: neither read waits.
        GLuint64 start = 0, end = 0;
        glGetQueryObjectui64v(query(i, 0), GL_QUERY_RESULT, &start);
        glGetQueryObjectui64v(query(i, 1), GL_QUERY_RESULT, &end);
        pending_[i] = false;
        sample(start, end);
    }
}

bool PerfQueryRing::beginFrame() {
    // Cleared first, so after any early return endFrame does nothing.
    started_ = false;
    if (!made()) {
        // A context without timer queries is simply not GPU-timed.
        if (!glGenQueries || !glQueryCounter || !glGetQueryObjectui64v || !queries_.create()) return false;
        for (bool& p : pending_) p = false;
        position_ = 0;
    }
    if (pending_[position_] || ffglex::currentContext() != queries_.context()) return false;
    glQueryCounter(query(position_, 0), GL_TIMESTAMP);
    started_ = true;
    return true;
}

void PerfQueryRing::endFrame() {
    if (!started_) return;
    started_ = false;
    glQueryCounter(query(position_, 1), GL_TIMESTAMP);
    pending_[position_] = true;
    position_ = (position_ + 1) % kSlots;
}

void PerfQueryRing::release() {
    queries_.release();
    for (bool& p : pending_) p = false;
    position_ = 0;
    started_ = false;
}

}  // namespace perf
