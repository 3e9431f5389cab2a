// Measuring for oruhost bench: the plug-in and its baseline on one GL context,
// frame by frame, with the GL calls counted where the platform allows, and
// the plug-in's own pass timers read in a separate process.
#pragma once

#include "ColourRule.h"
#include "Figures.h"
#include "GLCallCounter.h"
#include "HostImage.h"
#include "HostText.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oruhost {

struct BenchPlan {
    std::string pluginPath;
    std::string baselinePath;  // empty: no baseline
    std::optional<Image> picture;  // --in; without it the host's test card at each size
    std::optional<Image> picture2;  // --in2, a mixer's second input; without it --in's picture
    std::vector<Size> sizes;
    long long warmup = 3;
    long long frames = 30;
    std::vector<std::string> settings;
    bool listCalls = false;
};

// Everything measured for one module.
struct Measurement {
    std::string name;
    std::string glVersion;
    uint32_t inputCount = 0;
    OutputColour colour = OutputColour::Premultiplied;  // not timed: a host's premultiply of a straight source
    std::string colourWhy;
    std::vector<double> wallMs;
    std::vector<double> gpuMs;
    std::vector<double> cpuMs;
    std::vector<std::array<double, kStageCount>> stageMs;  // stage runs only
    int stagesReported = 0;
#if ORU_GL_CALL_COUNTER
    std::vector<std::vector<uint64_t>> calls;  // per timed frame, by entry id
    std::vector<uint64_t> resultWaits;
    uint64_t repeatedLookups = 0;
    std::vector<std::string> imports;
    bool importsKnown = false;
#endif
};

// The plug-in and, when given, the baseline on one context at `size`: warm-up
// and timed frames, the two taking turns frame by frame (and going first by
// turns), so that both see the machine in the same state whatever else runs
// on it. With `stages` the plug-in's pass timers are read (they are only on
// when FX_PASS_TIMES was set before the module loaded). A wrong --set or size
// is the user's mistake, not the plug-in's: `usage` tells.
bool measureSize(const BenchPlan& plan, const Size& size, const std::string& baselinePath, bool stages,
                 Measurement& plugin, Measurement& baseline, std::string& error, bool& usage);

#if ORU_GL_CALL_COUNTER
// The stage run, in a child process: FX_PASS_TIMES is read when a module
// loads, and once on, the timers wait for the GPU after every frame. Runs
// before this process makes a GL context of its own: a fork does not take a
// driver's threads along.
bool measureStagesApart(const BenchPlan& plan, const Size& size, Measurement& out, std::string& error, bool& usage);
#endif

}  // namespace oruhost
