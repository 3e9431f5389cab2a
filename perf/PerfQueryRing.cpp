/*
 * Times frames on the GPU with pairs of timestamp queries that are read back later instead of
 * waited for. beginFrame stamps a start, endFrame stamps its end and marks the slot pending, and
 * collect hands over finished pairs and frees their slots. Without collect the ring is full after
 * four timed frames and timing stops.
 */
#include "PerfQueryRing.h"

namespace perf {

void PerfQueryRing::collect(const std::function<void(uint64_t, uint64_t)>& sample) {
    if (!made_ || ffglex::currentContext() != owner_) return;
    for (int i = 0; i < kSlots; ++i) {
        if (!pending_[i]) continue;
        GLint available = 0;
        glGetQueryObjectiv(ids_[i][1], GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) continue;
        // The end is done, so the start before it is too: neither read waits.
        GLuint64 start = 0, end = 0;
        glGetQueryObjectui64v(ids_[i][0], GL_QUERY_RESULT, &start);
        glGetQueryObjectui64v(ids_[i][1], GL_QUERY_RESULT, &end);
        pending_[i] = false;
        sample(start, end);
    }
}

bool PerfQueryRing::beginFrame() {
    // Drops a start whose frame did not reach endFrame; its slot is not pending, so it is stamped
    // again.
    started_ = false;
    if (!made_) {
        // A context without timer queries is simply not GPU-timed.
        if (!glGenQueries || !glQueryCounter || !glGetQueryObjectui64v) return false;
        owner_ = ffglex::currentContext();
        glGenQueries(kSlots * 2, &ids_[0][0]);
        for (bool& p : pending_) p = false;
        position_ = 0;
        made_ = true;
    }
    // A busy slot is not skipped for a free one: position_ stays until collect frees it.
    if (pending_[position_] || ffglex::currentContext() != owner_) return false;
    glQueryCounter(ids_[position_][0], GL_TIMESTAMP);
    started_ = true;
    return true;
}

void PerfQueryRing::endFrame() {
    if (!started_) return;
    started_ = false;
    glQueryCounter(ids_[position_][1], GL_TIMESTAMP);
    pending_[position_] = true;
    position_ = (position_ + 1) % kSlots;
}

void PerfQueryRing::release() {
    if (made_) {
        // Copied by value because ids_ is zeroed below, perhaps before the deletion runs; ids[5]
        // is ids_[2][1].
        GLuint ids[kSlots * 2];
        for (int i = 0; i < kSlots * 2; ++i) ids[i] = ids_[i / 2][i % 2];
        ffglex::deleteOnContext(owner_, [ids] { glDeleteQueries(kSlots * 2, ids); });
    }
    owner_ = 0;
    for (auto& pair : ids_) pair[0] = pair[1] = 0;
    for (bool& p : pending_) p = false;
    position_ = 0;
    started_ = false;
    made_ = false;
}

}  // namespace perf
