#include "FrameClock.h"

#include <cmath>
#include <mutex>

#include "platform/Platform.h"

namespace runtime {

bool demoClockEnabled() {
    static std::once_flag once;
    static bool enabled = false;
    std::call_once(once, [] { enabled = platform::getEnv("FX_DEMO_CLOCK"); });
    return enabled;
}

FrameClock::FrameClock() : startNs_(platform::systemTimeNs()) {}

void FrameClock::update() {
    // Frame first: the environment is read on the first update of the process.
    const bool hostClock = demoClockEnabled();
    update(hostClock, hostClock ? 0 : platform::systemTimeNs());
}

void FrameClock::update(bool hostClock, int64_t systemNowNs) {
    frameHostTime_ = hostTime_.load(std::memory_order_relaxed);
    frameBpm_ = bpm_.load(std::memory_order_relaxed);
    framePhase_ = phase_.load(std::memory_order_relaxed);
    frame_ += 1;
    if (hostClock) {
        // Wrap so single precision keeps sub-millisecond steps; fmod keeps the sign.
        const float t = static_cast<float>(std::fmod(frameHostTime_, kTimeWrap));
        const float d = t - previousTime_;
        if (d > 0.25f)
            deltaTime_ = 0.25f;
        else if (d > 0.0f)
            deltaTime_ = d;
        else
            deltaTime_ = 0.0f;  // standing still, going back, wrapping, or NaN
        time_ = t;
        previousTime_ = t;
    } else {
        // Seconds in double, wrapped only for "time"; the step is the true
        // one, across the wrap too, and not clamped (a clock set back shows).
        const double e = static_cast<double>(systemNowNs - startNs_) * 1e-9;
        deltaTime_ = static_cast<float>(e - previousElapsed_);
        time_ = static_cast<float>(std::fmod(e, kTimeWrap));
        previousElapsed_ = e;
    }
}

float BarCounter::advance(float phase) {
    if (phase < lastPhase_ - 0.5f) bars_ = std::fmod(bars_ + 1.0f, kBarWrap);
    lastPhase_ = phase;
    return bars_ + phase;
}

}  // namespace runtime
