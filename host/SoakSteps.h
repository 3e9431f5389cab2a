// The random choices of a soak, each drawn from one generator so that a seed
// replays a run exactly, on any platform (no standard distributions, whose
// results differ between libraries).
#pragma once

#include "HostImage.h"
#include "HostSession.h"
#include "HostText.h"
#include "Parameters.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace oruhost {

class SoakRng {
public:
    explicit SoakRng(uint64_t seed) : engine_(seed) {}
    // 0 .. n-1; 0 when n < 2.
    int below(int n);
    // [0, 1)
    double unit();
    bool chance(double p) { return unit() < p; }

private:
    std::mt19937_64 engine_;
};

HostTarget::Format randomFormat(SoakRng& rng);

// Mostly a share of `largest` at any aspect; now and then 1x1, a strip a few
// pixels wide or high, or the largest itself.
Size randomSize(SoakRng& rng, const Size& largest);

// One parameter value as a careless or broken host sends it.
struct WildSetting {
    uint32_t index = 0;  // now and then past the last parameter
    ValueKind kind = ValueKind::Number;
    float value = 0.0f;  // in range, at its ends, far outside, NaN, infinite
    uint32_t element = 0;  // buffers; options get indices past their labels through value
    std::string text;
};
WildSetting wildSetting(const std::vector<ParameterInfo>& parameters, SoakRng& rng);

// The host clock for an instance's next frame: a step forward, now and then a
// jump forwards or backwards, to zero or far ahead, or a time that is not a
// number at all (sent, never kept); the tempo now and then changes.
FrameTiming nextTiming(SoakRng& rng, double& time, float& bpm, double step);

}  // namespace oruhost
