// The frame log: with FX_PERF in the environment or a "perf_on" marker in an
// OruFX folder, each instance appends one line every 5 seconds to "perf.log"
// beside the marker: frame rate, GPU and CPU time of its render calls,
// averages and maxima. Both switches are looked at again every 3 seconds, so
// the log follows the marker while the host runs. Off, a frame costs one
// clock read and one comparison; on, it never waits for the GPU. Every
// failure is silent and leaves the frame alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PerfQueryRing.h"

namespace perf {

// What the frame log reads from the world, replaceable in tests.
struct PerfServices {
    std::function<double()> now;                                   // monotonic, seconds
    std::function<bool()> perfVariable;                            // FX_PERF exists
    std::function<const std::vector<std::string>&()> candidates;  // OruFX folders, in order
    std::function<bool(const std::string&)> exists;
    std::function<bool(const std::string& path, const std::string& line)> append;
    std::function<std::string()> timeStamp;  // local time, "%Y-%m-%d %H:%M:%S"
    std::function<std::string()> name;      // the plug-in's name, at most 16 characters
    bool gpu = true;                         // time the GPU with queries (needs a context)
};

// The real clock, environment, folders, files and plug-in name.
PerfServices systemPerfServices();
// The services the render calls use: the system's until a test replaces them.
PerfServices& perfServices();

// Shared by every instance of the process: whether the log is on and where
// it goes, looked up at most every 3 seconds across the process.
struct PerfSwitch {
    bool enabled = false;
    std::string folder;
    double nextScan = 0.0;
};
PerfSwitch& perfSwitch();

// The figures of one log window.
struct PerfWindow {
    double start = 0.0;  // seconds
    int frames = 0;
    double cpuTotal = 0.0, cpuMax = 0.0;  // ms
    int gpuSamples = 0;
    double gpuTotal = 0.0, gpuMax = 0.0;  // ms

    void reset(double now);
    void addCpu(double ms);
    // Timestamps in ns; an interval whose end is not after its start is
    // dropped (false).
    bool addGpu(uint64_t startNs, uint64_t endNs);
};

// One line of "perf.log", newline included. span is the window's length in
// seconds (at least 1 ms is used).
std::string formatPerfLine(const std::string& stamp, const std::string& name, int width, int height, float scale,
                           const PerfWindow& window, double span);

// The name field of a plug-in information record: 16 characters, ended by
// NUL only when shorter.
std::string perfPluginName(const char (&field)[16]);

class PerfSampler {
public:
    // Once the host viewport is read, before any pass.
    void beginFrame(PerfSwitch& sw, const PerfServices& services);
    // The last step of a successful render call.
    void endFrame(const PerfServices& services, int width, int height, float scale);
    // GL clean-up: the queries go; the next frame makes new ones.
    void releaseGL() { ring_.release(); }

    bool on() const { return on_; }
    const std::string& folder() const { return folder_; }
    const PerfWindow& window() const { return window_; }
    const PerfQueryRing& ring() const { return ring_; }

private:
    void startWindow(double now);

    bool on_ = false;
    PerfQueryRing ring_;
    double nextCheck_ = 0.0;
    double nextLog_ = 0.0;
    double frameStart_ = 0.0;
    PerfWindow window_;
    std::string folder_;
};

// What the render call calls, with the process's switch and services.
void perfBeginFrame(PerfSampler& sampler);
void perfEndFrame(PerfSampler& sampler, int width, int height, float scale);
void perfReleaseGL(PerfSampler& sampler);

}  // namespace perf
