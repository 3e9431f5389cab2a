/*
 * Turns a random generator into the steps of a careless host: formats, sizes, parameter values and
 * frame clocks. The functions keep no state of their own; the generator, and for nextTiming() the
 * time and tempo, belong to the caller and are advanced in place. Because some branches draw more
 * numbers than others, the order of calls and draws decides what a seed replays.
 */
#include "SoakSteps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace oruhost {

using namespace ffgl;

int SoakRng::below(int n) {
    // Gives 0 to n - 1. For n below 2 it returns without drawing, so the generator does not
    // advance.
    if (n < 2) return 0;
    return static_cast<int>(engine_() % static_cast<uint64_t>(n));
}

double SoakRng::unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

HostTarget::Format randomFormat(SoakRng& rng) {
    static const HostTarget::Format kFormats[] = {HostTarget::Format::RGBA8, HostTarget::Format::RGBA16F,
                                                  HostTarget::Format::RGBA32F};
    return kFormats[rng.below(3)];
}

Size randomSize(SoakRng& rng, const Size& largest) {
    const int w = largest.width;
    const int h = largest.height;
    switch (rng.below(16)) {
    case 0: return Size{1, 1};
    case 1: return Size{std::min(w, 1 + rng.below(8)), h};  // an LED strip
    case 2: return Size{w, std::min(h, 1 + rng.below(8))};
    case 3: return largest;
    default: break;
    }
    // Other sizes run from a quarter of the largest up to the whole: a width of 1920 gives 480
    // plus 0 to 1440, so 480 to 1920.
    const int minW = std::max(1, w / 4);
    const int minH = std::max(1, h / 4);
    return Size{minW + rng.below(w - minW + 1), minH + rng.below(h - minH + 1)};
}

namespace {

float wildNumber(const ParameterInfo& p, SoakRng& rng) {
    const RangeStruct range = p.hostRange();
    // A range may come with its ends swapped; they are sorted so that below and above mean the
    // same for each parameter.
    const float lo = std::min(range.min, range.max);
    const float hi = std::max(range.min, range.max);
    const float span = hi - lo;
    const bool option = p.type == FF_TYPE_OPTION && p.elementCount && *p.elementCount > 0;
    switch (rng.below(12)) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return rng.chance(0.5) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    case 2: return lo - static_cast<float>(rng.unit() * 1e6) - 1.0f;
    case 3: return hi + static_cast<float>(rng.unit() * 1e6) + 1.0f;
    case 4: return rng.chance(0.5) ? lo : hi;
    case 5:
        // An option index past the labels, below them, or between two.
        if (option) {
            // With 4 labels the three picks give 4 to 103, -1 to -100, and 0.5 to 3.5.
            const float count = static_cast<float>(*p.elementCount);
            const int pick = rng.below(3);
            if (pick == 0) return count + static_cast<float>(rng.below(100));
            if (pick == 1) return -1.0f - static_cast<float>(rng.below(100));
            return static_cast<float>(rng.below(static_cast<int>(count))) + 0.5f;
        }
        return std::numeric_limits<float>::denorm_min();
    default: break;
    }
    if (option) return static_cast<float>(rng.below(static_cast<int>(*p.elementCount)));
    return lo + span * static_cast<float>(rng.unit());
}

std::string wildText(SoakRng& rng) {
    switch (rng.below(4)) {
    case 0: return "";
    case 1: return std::string(static_cast<size_t>(1 + rng.below(4096)), 'x');
    case 2: return "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 \x01\x7f";
    default: return "soak " + std::to_string(rng.below(1000));
    }
}

}  // namespace

WildSetting wildSetting(const std::vector<ParameterInfo>& parameters, SoakRng& rng) {
    WildSetting s;
    const int count = static_cast<int>(parameters.size());
    if (count == 0 || rng.chance(0.03)) {
        // An index at or past the parameter count, with the kind left at its default.
        s.index = static_cast<uint32_t>(count + rng.below(1000));
        s.value = static_cast<float>(rng.unit());
        return s;
    }
    const ParameterInfo& p = parameters[static_cast<size_t>(rng.below(count))];
    s.index = p.index;
    s.kind = p.kind();
    if (s.kind == ValueKind::Text) {
        s.text = wildText(rng);
        return s;
    }
    s.value = wildNumber(p, rng);
    if (s.kind == ValueKind::Buffer) {
        // Two indices past the end are possible: 8 elements give 0 to 9.
        const int elements = static_cast<int>(p.elementCount.value_or(0));
        s.element = static_cast<uint32_t>(rng.below(elements + 2));
    }
    return s;
}

FrameTiming nextTiming(SoakRng& rng, double& time, float& bpm, double step) {
    time += step;
    FrameTiming t;
    if (rng.chance(0.02)) {
        switch (rng.below(5)) {
        case 0: time += rng.unit() * 3600.0; break;
        case 1: time -= rng.unit() * std::min(time, 3600.0); break;
        case 2: time = 0.0; break;
        case 3: time = 1e7 + rng.unit() * 1e7; break;  // a host up for months
        default: time -= 10.0 + rng.unit() * 100.0; break;  // before the start
        }
    }
    if (rng.chance(0.01)) {
        static const float kTempos[] = {0.0f, 1.0f, 60.0f, 120.0f, 174.0f, 999.0f};
        bpm = kTempos[rng.below(6)];
    }
    // A NaN goes into this frame's timing only; time itself keeps its value, so the next frame
    // carries on and the phase below stays a number.
    t.time = rng.chance(0.005) ? std::numeric_limits<double>::quiet_NaN() : time;
    t.bpm = bpm;
    // Four beats a bar: 3 s at 120 bpm is 360 / 240 = 1.5 bars, phase 0.5. Taking the floor also
    // serves times before the start: -1 s is -0.5 bars, whose floor is -1, giving 0.5.
    const double bars = time * bpm / 240.0;
    t.barPhase = static_cast<float>(bars - std::floor(bars));
    return t;
}

}  // namespace oruhost
