// oruhost soak: hours of a careless host in minutes. Instances come and go
// on one or more contexts, parameters get any value (NaN, infinities, options
// past their labels), outputs and inputs change size, the clock jumps both
// ways; after every call the context contract holds and no GL error is left,
// outputs are read back as valid premultiplied colour, and the live GL objects
// and resident memory are measured after a warm-up and at the end. Everything
// random comes from the seed, so a failure replays.
#pragma once

#include "HostText.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace oruhost {

struct SoakPlan {
    std::string pluginPath;
    long long frames = 0;
    long long warmup = 0;      // frames before the first measurement
    long long checkEvery = 1;  // read the outputs back every so many frames
    uint64_t seed = 0;
    int instances = 1;  // most alive at once
    int contexts = 1;
    Size size;  // largest output and input
};

struct SoakFigures {
    long long frames = 0;
    long long calls = 0;
    long long made = 0;       // instances
    long long refused = 0;    // calls the plug-in answered with failure, as it may for wild values
    long long readBacks = 0;
    double seconds = 0.0;
    bool measured = false;  // both measurements taken
    size_t objectsStart = 0;
    size_t objectsEnd = 0;
    std::string objectGrowth;  // "2 textures" and the like
    size_t residentStart = 0;
    size_t residentEnd = 0;
};

// Where a failure happened and what it was, one line: frame, instance, call, what.
struct SoakFailure {
    bool seen = false;
    std::string text;
};

// Runs the plan; progress and plug-in log lines go to log. False with the
// failure when the plug-in broke anything (or the host could not go on).
bool soakPlugin(const SoakPlan& plan, std::ostream& log, SoakFigures& figures, SoakFailure& failure);

}  // namespace oruhost
