// The clock behind the host uniforms "time", "deltaTime" and "frame", and the
// bar counter behind "beatClock".
#pragma once

#include <atomic>
#include <cstdint>

namespace runtime {

// FX_DEMO_CLOCK present in the environment at the first ask in the process
// (any value): the host's time drives "time" instead of the system clock.
// The answer never changes afterwards.
bool demoClockEnabled();

// "time" wraps at this many seconds, for either source, so single precision
// resolves it to well under a millisecond however long an instance lives.
constexpr double kTimeWrap = 4096.0;

class FrameClock {
public:
    FrameClock();  // the system-clock origin is the moment of construction

    // A host may call these from any thread, also while a frame renders;
    // the frame takes what they stored once, in update.
    void setHostTime(double seconds) { hostTime_.store(seconds, std::memory_order_relaxed); }
    void setBeatInfo(float bpm, float phase) {
        bpm_.store(bpm, std::memory_order_relaxed);
        phase_.store(phase, std::memory_order_relaxed);
    }

    // Once per frame, before any uniform upload.
    void update();
    // The same step with its inputs spelled out, for tests.
    void update(bool hostClock, int64_t systemNowNs);

    // The host's time, tempo and bar phase as the last update took them.
    double hostTime() const { return frameHostTime_; }
    float bpm() const { return frameBpm_; }
    float phase() const { return framePhase_; }
    float time() const { return time_; }
    float deltaTime() const { return deltaTime_; }
    int32_t frame() const { return frame_; }
    int64_t startStampNs() const { return startNs_; }

private:
    std::atomic<double> hostTime_{0.0};
    std::atomic<float> bpm_{120.0f};
    std::atomic<float> phase_{0.0f};
    double frameHostTime_ = 0.0;
    float frameBpm_ = 120.0f;
    float framePhase_ = 0.0f;
    int64_t startNs_;
    float time_ = 0.0f;
    float deltaTime_ = 0.0f;
    float previousTime_ = 0.0f;     // the host clock's, wrapped
    double previousElapsed_ = 0.0;  // the system clock's, unwrapped
    int32_t frame_ = 0;
};

// Whole bars counted from the host's bar phase wrapping around, modulo
// kBarWrap: "beatClock" keeps the bar's fraction precise over days of beats,
// and a layout shuffled by beats steps no further than one shuffled by time.
constexpr float kBarWrap = 1024.0f;

class BarCounter {
public:
    // Advances on a wrap (phase dropping by more than half a bar) and returns
    // bars + phase. Called once per frame, when the main pass is set up.
    float advance(float phase);
    // bars + phase without advancing, for passes that run before the main one.
    float peek(float phase) const { return bars_ + phase; }
    float bars() const { return bars_; }

private:
    float bars_ = 0.0f;
    float lastPhase_ = 0.0f;
};

}  // namespace runtime
