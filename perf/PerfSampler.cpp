/*
 * Measures the render calls of each instance and, while a shared switch is on, appends a line of
 * averages and maxima to a log. beginFrame refreshes the switch, gathers finished GPU timings and
 * notes the start; endFrame adds the CPU time and, once the window is over, writes the line and
 * starts the next window. One instance's scan of the environment and folders serves the others,
 * while windows, queries and log times belong to each sampler.
 */
#include "PerfSampler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "PerfFolders.h"
#include "ffgl/FFGLPluginInfo.h"
#include "platform/Platform.h"

namespace perf {

namespace {

constexpr double kCheckInterval = 3.0;  // seconds between looks at the switch, per instance
constexpr double kScanInterval = 3.0;   // seconds between looks at the environment and folders
constexpr double kScanSkew = 10.0;      // a next scan further ahead than this is stale
constexpr double kLogInterval = 5.0;    // seconds between lines
constexpr const char* kMarker = "perf_on";
constexpr const char* kLogFile = "perf.log";

std::string localTimeStamp() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    if (localtime_s(&local, &t) != 0) return std::string();
#else
    if (!localtime_r(&t, &local)) return std::string();
#endif
    char text[64];
    const size_t n = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}

std::string registeredName() {
    const ffgl::CFFGLPluginInfo* info = ffgl::CFFGLPluginInfo::Registered();
    return info ? perfPluginName(info->GetPluginInfo()->PluginName) : std::string();
}

// Rescans when its time has come: FX_PERF, then the marker in each
// candidate folder in turn; the first marker found decides the folder.
void refreshSwitch(PerfSwitch& sw, double now, const PerfServices& services) {
    // With now at 101, a nextScan of 103 is still ahead and the scan is skipped. A nextScan of 500
    // lies beyond 111, so it counts as stale and the scan runs at once.
    if (now < sw.nextScan && sw.nextScan <= now + kScanSkew) return;
    sw.nextScan = now + kScanInterval;
    sw.enabled = services.perfVariable();
    sw.folder.clear();
    const std::vector<std::string>& candidates = services.candidates();
    for (const std::string& folder : candidates) {
        if (services.exists(folder + kMarker)) {
            sw.enabled = true;
            sw.folder = folder;
            return;
        }
    }
    // FX_PERF alone: the first candidate, or the host's current folder when
    // there is none.
    if (sw.enabled && !candidates.empty()) sw.folder = candidates.front();
}

}  // namespace

PerfServices systemPerfServices() {
    PerfServices s;
    s.now = [] { return static_cast<double>(platform::monotonicNs()) / 1e9; };
    s.perfVariable = [] { return platform::getEnv("FX_PERF"); };
    s.candidates = []() -> const std::vector<std::string>& { return perfFolderCandidates(); };
    s.exists = perfPathExists;
    s.append = perfAppendLine;
    s.timeStamp = localTimeStamp;
    s.name = registeredName;
    return s;
}

// Returned by reference, so a service replaced here stays replaced for later calls.
PerfServices& perfServices() {
    static PerfServices services = systemPerfServices();
    return services;
}

PerfSwitch& perfSwitch() {
    static PerfSwitch sw;
    return sw;
}

// Only start is given; the other figures go back to their zero defaults.
void PerfWindow::reset(double now) { *this = PerfWindow{now}; }

void PerfWindow::addCpu(double ms) {
    frames += 1;
    cpuTotal += ms;
    cpuMax = std::max(cpuMax, ms);
}

bool PerfWindow::addGpu(uint64_t startNs, uint64_t endNs) {
    if (endNs <= startNs) return false;
    const double ms = static_cast<double>(endNs - startNs) / 1e6;
    gpuSamples += 1;
    gpuTotal += ms;
    gpuMax = std::max(gpuMax, ms);
    return true;
}

std::string formatPerfLine(const std::string& stamp, const std::string& name, int width, int height, float scale,
                           const PerfWindow& w, double span) {
    span = std::max(span, 0.001);
    // -1 marks a window without GPU samples, which an average of 0 would hide.
    const double gpuAverage = w.gpuSamples > 0 ? w.gpuTotal / w.gpuSamples : -1.0;
    const double cpuAverage = w.cpuTotal / std::max(w.frames, 1);
    const char* format =
        "%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  cpu %5.2f ms (max %5.2f)\n";
    const auto print = [&](char* out, size_t size) {
        return std::snprintf(out, size, format, stamp.c_str(), name.c_str(), width, height,
                             static_cast<double>(scale) * 100.0, w.frames / span, gpuAverage, w.gpuMax, cpuAverage,
                             w.cpuMax);
    };
    // The first pass only measures. The extra byte is for the terminating NUL, which the resize
    // below cuts off again.
    const int n = print(nullptr, 0);
    if (n <= 0) return std::string();
    std::string line(static_cast<size_t>(n) + 1, '\0');
    print(&line[0], line.size());
    line.resize(static_cast<size_t>(n));
    return line;
}

std::string perfPluginName(const char (&field)[16]) {
    // One zeroed byte more than the field, so a name that fills all 16 characters still ends in
    // NUL.
    char name[17] = {};
    std::memcpy(name, field, sizeof(field));
    return std::string(name);
}

void PerfSampler::startWindow(double now) {
    window_.reset(now);
    nextLog_ = now + kLogInterval;
}

void PerfSampler::beginFrame(PerfSwitch& sw, const PerfServices& services) {
    const double now = services.now();
    if (now >= nextCheck_) {
        nextCheck_ = now + kCheckInterval;
        refreshSwitch(sw, now, services);
        // A copy: this instance keeps its folder until its own next check, even if another
        // instance's scan changes the switch sooner.
        folder_ = sw.folder;
        if (!sw.enabled) {
            on_ = false;
            return;
        }
        // Just on the change from off to on: a restart at every 3 second check would keep the 5
        // second log time out of reach.
        if (!on_) startWindow(now);
        on_ = true;
    } else if (!on_) {
        return;
    }
    frameStart_ = now;
    if (!services.gpu) return;
    // Collected before the new start is stamped, since this may free the slot beginFrame needs.
    // The results are from earlier frames, so gpuSamples can differ from frames.
    ring_.collect([this](uint64_t start, uint64_t end) { window_.addGpu(start, end); });
    ring_.beginFrame();
}

void PerfSampler::endFrame(const PerfServices& services, int width, int height, float scale) {
    if (!on_) return;
    const double now = services.now();
    if (services.gpu) ring_.endFrame();
    window_.addCpu((now - frameStart_) * 1000.0);
    // The line waits for the first frame that ends at or after nextLog_, so the rate uses the real
    // span: 301 frames in 5.02 s give 60.0 fps.
    if (now < nextLog_) return;
    const std::string line = formatPerfLine(services.timeStamp(), services.name(), width, height, scale, window_,
                                            now - window_.start);
    // Unwritten lines are not retried: the window starts again either way.
    services.append(folder_ + kLogFile, line);
    startWindow(now);
}

void perfBeginFrame(PerfSampler& sampler) { sampler.beginFrame(perfSwitch(), perfServices()); }

void perfEndFrame(PerfSampler& sampler, int width, int height, float scale) {
    sampler.endFrame(perfServices(), width, height, scale);
}

// The window and the on state stay, so logging goes on with the next frame.
void perfReleaseGL(PerfSampler& sampler) { sampler.releaseGL(); }

}  // namespace perf
