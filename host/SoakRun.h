// oruhost soak: hours of a careless host in minutes. Instances come and go
// on one or more contexts, parameters get any value (NaN, infinities, options
// past their labels), outputs and inputs change size, the clock jumps both
// ways; after every call the context contract holds and no GL error is left,
// outputs are read back as valid premultiplied colour, and the live GL objects
// and memory are measured with every instance deleted after a warm-up, at
// even steps after it and at the end. Everything random comes from the seed,
// so a failure replays.
#pragma once

#include "GLObjectCensus.h"
#include "HostImage.h"
#include "HostText.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace oruhost {

struct SoakPlan {
    std::string pluginPath;
    long long frames = 0;
    long long warmup = 0;      // frames before the first measurement
    int checkpoints = 0;       // steps between the first measurement and the last, at the end
    int steadyWarmup = 4;      // then frames of one unchanging instance, drawn before
    int steadyFrames = 0;      // and between two measurements of the heap
    long long checkEvery = 1;  // read the outputs back every so many frames
    uint64_t seed = 0;
    int instances = 1;  // most alive at once
    int contexts = 1;
    Size size;  // largest output and input
    std::string inputPath;  // --in, scaled to each input's size; empty: the test card
    std::string inputPath2;  // --in2, a mixer's second input
    std::optional<Image> picture;
    std::optional<Image> picture2;
};

// The figures taken with every instance deleted: after the warm-up, at even
// steps after it, and at the end.
struct SoakCheckpoint {
    long long frame = 0;
    size_t objects = 0;  // live GL objects on every context
    GLObjectCensus census;
    size_t heap = 0;      // C heap in use; 0 when unknown
    size_t resident = 0;  // after the heap's free pages went back
};

struct SoakFigures {
    long long frames = 0;
    long long calls = 0;
    long long made = 0;       // instances
    long long refused = 0;    // calls the plug-in answered with failure, as it may for wild values
    long long readBacks = 0;
    double seconds = 0.0;
    std::vector<SoakCheckpoint> checkpoints;
    int steadyFrames = 0;        // measured, of one unchanging instance
    long long steadyGrowth = 0;  // heap bytes in use gained over them
    bool measured() const { return checkpoints.size() >= 2; }
};

// Where a failure happened and what it was, one line: frame, instance, call, what.
struct SoakFailure {
    bool seen = false;
    std::string text;
    bool usage = false;  // not the plug-in's fault: it does not take what was given
};

// Runs the plan; progress and plug-in log lines go to log. False with the
// failure when the plug-in broke anything (or the host could not go on).
bool soakPlugin(const SoakPlan& plan, std::ostream& log, SoakFigures& figures, SoakFailure& failure);

}  // namespace oruhost
