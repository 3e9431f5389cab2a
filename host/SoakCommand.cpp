// oruhost soak: the command line around the soak run, and its report. The
// last lines give the figures (frames, time, live GL objects and resident
// memory after the warm-up and at the end); a failure is one line naming the
// frame, the instance, the call and the seed, and the command that replays it.
#include "Commands.h"
#include "HostText.h"
#include "SoakRun.h"

#include <iostream>
#include <random>
#include <sstream>

namespace oruhost {

namespace {

constexpr long long kMaxFrames = 100000000;
constexpr long long kMaxInstances = 64;
// What may come and go between the two measurements without being a leak:
// a driver's own objects, a plug-in's per-context cache filled late, and
// the memory a software rasteriser keeps from compiling the programs of
// instances made again after the first measurement (30 to 40 MiB on llvmpipe).
constexpr size_t kObjectTolerance = 8;
constexpr size_t kResidentTolerance = 64u << 20;

std::string mebibytes(size_t bytes) { return fixedText(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) + " MiB"; }

std::string replayCommand(const SoakPlan& plan) {
    return "oruhost soak " + plan.pluginPath + " --frames " + std::to_string(plan.frames) + " --seed " +
           std::to_string(plan.seed) + " --instances " + std::to_string(plan.instances) + " --contexts " +
           std::to_string(plan.contexts) + " --size " + sizeText(plan.size) + " --check-every " +
           std::to_string(plan.checkEvery) + " --warmup " + std::to_string(plan.warmup);
}

std::optional<long long> count(const std::string& text, const char* option, long long lo, long long hi,
                               std::string& error) {
    const std::optional<long long> n = parseInteger(text);
    if (!n || *n < lo || *n > hi) {
        error = std::string("bad ") + option + " '" + printable(text) + "': expected " + std::to_string(lo) + ".." +
                std::to_string(hi);
        return std::nullopt;
    }
    return n;
}

bool makePlan(const SoakOptions& options, SoakPlan& plan, std::string& error) {
    plan.pluginPath = options.pluginPath;
    const auto frames = count(options.frames, "--frames", 1, kMaxFrames, error);
    const auto instances = count(options.instances, "--instances", 1, kMaxInstances, error);
    const auto contexts = count(options.contexts, "--contexts", 1, 2, error);
    const auto every = count(options.checkEvery, "--check-every", 1, kMaxFrames, error);
    if (!frames || !instances || !contexts || !every) return false;
    const std::optional<Size> size = parseSize(options.size, 65536, error);
    if (!size) return false;
    plan.frames = *frames;
    plan.instances = static_cast<int>(*instances);
    plan.contexts = static_cast<int>(*contexts);
    plan.checkEvery = *every;
    plan.size = *size;
    plan.warmup = plan.frames / 5;
    if (!options.warmup.empty()) {
        const auto warmup = count(options.warmup, "--warmup", 0, plan.frames - 1, error);
        if (!warmup) return false;
        plan.warmup = *warmup;
    }
    if (options.seed.empty()) {
        std::random_device device;
        plan.seed = (static_cast<uint64_t>(device()) << 32) ^ device();
    } else {
        const std::optional<long long> seed = parseInteger(options.seed);
        if (!seed || *seed < 0) {
            error = "bad --seed '" + printable(options.seed) + "': expected a whole number from 0";
            return false;
        }
        plan.seed = static_cast<uint64_t>(*seed);
    }
    return true;
}

// What grew past its tolerance between the two measurements; empty when flat.
std::string growthProblem(const SoakFigures& f) {
    if (f.objectsEnd > f.objectsStart + kObjectTolerance)
        return "live GL objects grew from " + std::to_string(f.objectsStart) + " to " + std::to_string(f.objectsEnd) +
               " (" + f.objectGrowth + "), past the tolerance of " + std::to_string(kObjectTolerance);
    if (f.residentStart && f.residentEnd > f.residentStart + kResidentTolerance)
        return "resident memory grew from " + mebibytes(f.residentStart) + " to " + mebibytes(f.residentEnd) +
               ", past the tolerance of " + mebibytes(kResidentTolerance);
    return "";
}

void printFigures(const SoakPlan& plan, const SoakFigures& f) {
    const double rate = f.seconds > 0.0 ? static_cast<double>(f.frames) / f.seconds : 0.0;
    std::cout << "frames: " << f.frames << " in " << fixedText(f.seconds, 1) << " s (" << fixedText(rate, 1)
              << " frames/s), " << f.calls << " calls, " << f.made << " instances made, " << f.refused
              << " calls refused, " << f.readBacks << " outputs read back\n";
    if (!f.measured) return;
    std::cout << "GL objects: " << f.objectsStart << " after the warm-up (frame " << plan.warmup << "), "
              << f.objectsEnd << " at the end (tolerance " << kObjectTolerance << ")\n";
    std::cout << "resident memory: " << mebibytes(f.residentStart) << " after the warm-up, " << mebibytes(f.residentEnd)
              << " at the end (tolerance " << mebibytes(kResidentTolerance) << ")\n";
}

}  // namespace

int runSoak(const SoakOptions& options) {
    SoakPlan plan;
    std::string error;
    if (!makePlan(options, plan, error)) return reportError(error, kExitUsage);
    std::cout << "soak " << plan.pluginPath << ": " << plan.frames << " frames, up to " << plan.instances
              << " instances on " << plan.contexts << " context(s), sizes up to " << sizeText(plan.size) << ", seed "
              << plan.seed << "\n"
              << std::flush;
    SoakFigures figures;
    SoakFailure failure;
    soakPlugin(plan, std::cerr, figures, failure);
    if (!failure.seen && figures.measured) {
        const std::string grew = growthProblem(figures);
        if (!grew.empty()) failure = SoakFailure{true, "between frame " + std::to_string(plan.warmup) + " and the end: " + grew};
    }
    if (failure.seen)
        std::cout << "FAIL: " << failure.text << "; seed " << plan.seed << "; replay: " << replayCommand(plan) << "\n";
    printFigures(plan, figures);
    std::cout << (failure.seen ? "result: FAIL" : "result: ok") << "\n" << std::flush;
    return failure.seen ? kExitFailure : 0;
}

}  // namespace oruhost
