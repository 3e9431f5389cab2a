// oruhost bench --startup: what a show sees of a plug-in starting up, in this
// process, which has drawn nothing before: initialise, the first instance and
// its first frames, the first frame after each single parameter change and
// after a resize, each against the steady frame of its own setting, and a
// second instance. A driver that compiles a program's machine code when it is
// first drawn shows it here as a slow first frame; its shader cache decides
// whether that happens once per machine or every start.
#pragma once

#include "HostImage.h"
#include "HostText.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace oruhost {

struct StartupPlan {
    std::string pluginPath;
    std::optional<Image> picture;  // --in; without it the host's test card
    std::optional<Image> picture2;  // --in2, a mixer's second input; without it --in's picture
    Size size{1920, 1080};
    std::vector<std::string> settings;  // --set, the setting every change starts from
    int steadyFrames = 4;               // after two settling frames, the median is the steady frame
};

// Writes the report to `out`; false with the reason (`usage` for the user's
// mistakes: a wrong --set, a size the context cannot take).
bool runStartupReport(const StartupPlan& plan, std::ostream& out, std::string& error, bool& usage);

// What the report says of the driver's shader cache, from the environment:
// the Mesa and NVIDIA switches that turn it off.
std::string shaderCacheNote();

}  // namespace oruhost
