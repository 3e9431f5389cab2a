// oruhost soak: the command line around the soak run, and its report. The
// last lines give the figures (frames, time, live GL objects and resident
// memory after the warm-up and at the end); a failure is one line naming the
// frame, the instance, the call and the seed, and the command that replays it.
#include "Commands.h"
#include "CrashLine.h"
#include "HostText.h"
#include "JsonOut.h"
#include "SoakRun.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <utility>
#include <random>
#include <sstream>

namespace oruhost {

namespace {

constexpr long long kMaxFrames = 100000000;
constexpr long long kMaxInstances = 64;
// What may come and go between the measurements with every instance
// deleted, without being a leak: a driver's own objects and a plug-in's
// per-context cache filled late; and the memory a software rasteriser holds
// after instances of other sizes and formats (on llvmpipe Oru Print's heap in
// use wanders over a band 50 MiB wide from one such measurement to the next,
// with no trend over thousands of frames). So these catch what each instance
// leaves behind; a leak in every frame is judged by the steady frames.
constexpr size_t kObjectTolerance = 8;
constexpr size_t kMemoryTolerance = 64u << 20;
// One instance drawing frame after frame with nothing changing keeps the
// heap exactly flat (0 bytes over 16 frames for Oru Print, Oru Copy and
// the test plug-in): allow what a late lazy allocation may take.
constexpr int kSteadyFrames = 16;
constexpr long long kSteadyTolerance = 64 << 10;
constexpr long long kMaxCheckpoints = 1000;

std::string mebibytes(size_t bytes) { return fixedText(static_cast<double>(bytes) / (1024.0 * 1024.0), 1) + " MiB"; }

std::string replayCommand(const SoakPlan& plan) {
    return "oruhost soak " + plan.pluginPath + " --frames " + std::to_string(plan.frames) + " --seed " +
           std::to_string(plan.seed) + " --instances " + std::to_string(plan.instances) + " --contexts " +
           std::to_string(plan.contexts) + " --size " + sizeText(plan.size) + " --check-every " +
           std::to_string(plan.checkEvery) + " --warmup " + std::to_string(plan.warmup) +
           " --checkpoints " + std::to_string(plan.checkpoints) +
           (plan.inputPath.empty() ? "" : " --in " + plan.inputPath) +
           (plan.inputPath2.empty() ? "" : " --in2 " + plan.inputPath2);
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
    const auto checkpoints = count(options.checkpoints, "--checkpoints", 1, kMaxCheckpoints, error);
    if (!checkpoints) return false;
    plan.checkpoints = static_cast<int>(*checkpoints);
    plan.steadyFrames = kSteadyFrames;
    if (!options.warmup.empty()) {
        const auto warmup = count(options.warmup, "--warmup", 0, plan.frames - 1, error);
        if (!warmup) return false;
        plan.warmup = *warmup;
    }
    for (const auto& [path, picture] : {std::pair{&options.inputPath, &plan.picture},
                                        std::pair{&options.inputPath2, &plan.picture2}}) {
        if (path->empty()) continue;
        Image image;
        if (!loadImage(*path, image, error)) return false;
        *picture = std::move(image);
    }
    plan.inputPath = options.inputPath;
    plan.inputPath2 = options.inputPath2;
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
// The least of a figure over the first half of the measurements and over the
// second: what a driver holds for a while lifts single measurements, never
// the floor, while a leak lifts the floor too.
std::pair<size_t, size_t> floors(const std::vector<SoakCheckpoint>& points, size_t SoakCheckpoint::*figure) {
    const size_t half = (points.size() + 1) / 2;
    size_t early = SIZE_MAX;
    size_t late = SIZE_MAX;
    for (size_t k = 0; k < points.size(); ++k) {
        size_t& floor = k < half ? early : late;
        floor = std::min(floor, points[k].*figure);
    }
    return {early, late};
}

std::string growthProblem(const SoakFigures& f) {
    const SoakCheckpoint& a = f.checkpoints.front();
    const SoakCheckpoint& b = f.checkpoints.back();
    if (b.objects > a.objects + kObjectTolerance)
        return "live GL objects grew from " + std::to_string(a.objects) + " to " + std::to_string(b.objects) + " (" +
               GLObjectCensus::growth(a.census, b.census) + "), past the tolerance of " +
               std::to_string(kObjectTolerance);
    for (const auto& [figure, name] : {std::pair{&SoakCheckpoint::heap, "heap in use"},
                                       std::pair{&SoakCheckpoint::resident, "resident memory"}}) {
        const auto [early, late] = floors(f.checkpoints, figure);
        if (early && late > early + kMemoryTolerance)
            return std::string(name) + " with every instance deleted grew from at least " + mebibytes(early) +
                   " to at least " + mebibytes(late) + ", past the tolerance of " + mebibytes(kMemoryTolerance);
    }
    return "";
}

// A leak in every frame, found by the steady frames after the run; said as
// what each frame kept, which is what a developer goes looking for.
std::string steadyProblem(const SoakFigures& f) {
    if (f.steadyFrames <= 0 || f.steadyGrowth <= kSteadyTolerance) return "";
    const double perFrame = static_cast<double>(f.steadyGrowth) / 1024.0 / f.steadyFrames;
    return "heap in use grew by " + fixedText(perFrame, 1) + " KiB per frame over " + std::to_string(f.steadyFrames) +
           " steady frames of one unchanging instance (" + std::to_string(f.steadyGrowth / 1024) +
           " KiB in all, past the tolerance of " + std::to_string(kSteadyTolerance / 1024) + " KiB)";
}

void printFigures(const SoakPlan& plan, const SoakFigures& f) {
    const double rate = f.seconds > 0.0 ? static_cast<double>(f.frames) / f.seconds : 0.0;
    std::cout << "frames: " << f.frames << " in " << fixedText(f.seconds, 1) << " s (" << fixedText(rate, 1)
              << " frames/s), " << f.calls << " calls, " << f.made << " instances made, " << f.refused
              << " calls refused, " << f.readBacks << " outputs read back\n";
    if (!f.measured()) return;
    const SoakCheckpoint& a = f.checkpoints.front();
    const SoakCheckpoint& b = f.checkpoints.back();
    std::cout << "GL objects: " << a.objects << " after the warm-up (frame " << plan.warmup << "), " << b.objects
              << " at the end (tolerance " << kObjectTolerance << ")\n";
    std::cout << "heap in use: " << mebibytes(a.heap) << " after the warm-up, " << mebibytes(b.heap)
              << " at the end (tolerance " << mebibytes(kMemoryTolerance) << " on the least of each half)\n";
    std::cout << "resident memory: " << mebibytes(a.resident) << " after the warm-up, " << mebibytes(b.resident)
              << " at the end (tolerance " << mebibytes(kMemoryTolerance) << " on the least of each half)\n";
    if (f.steadyFrames > 0)
        std::cout << "steady frames: heap in use changed by " << f.steadyGrowth / 1024 << " KiB over " << f.steadyFrames
                  << " frames of one unchanging instance (tolerance " << kSteadyTolerance / 1024 << " KiB)\n";
}

JsonValue sizeJson(const Size& size) { return JsonValue::string(sizeText(size)); }

// The run as a CI keeps it: the plan, the result, the failure with its
// replay line, and the figures the last lines print, in bytes and seconds.
JsonValue soakJson(const SoakPlan& plan, const SoakFigures& f, const SoakFailure& failure, const std::string& replay) {
    JsonValue json = JsonValue::object();
    json.set("command", JsonValue::string("soak"));
    json.set("plugin", JsonValue::string(plan.pluginPath));
    // As text: a 64-bit seed does not fit a JSON reader's double.
    json.set("seed", JsonValue::string(std::to_string(plan.seed)));
    JsonValue& p = json.set("plan", JsonValue::object());
    p.set("frames", JsonValue::integer(plan.frames));
    p.set("instances", JsonValue::integer(plan.instances));
    p.set("contexts", JsonValue::integer(plan.contexts));
    p.set("size", sizeJson(plan.size));
    p.set("checkEvery", JsonValue::integer(plan.checkEvery));
    p.set("warmup", JsonValue::integer(plan.warmup));
    p.set("checkpoints", JsonValue::integer(plan.checkpoints));
    if (!plan.inputPath.empty()) p.set("in", JsonValue::string(plan.inputPath));
    if (!plan.inputPath2.empty()) p.set("in2", JsonValue::string(plan.inputPath2));
    json.set("result", JsonValue::string(failure.seen ? "fail" : "ok"));
    if (failure.seen) {
        JsonValue& fail = json.set("failure", JsonValue::object());
        fail.set("text", JsonValue::string(failure.text));
        fail.set("replay", JsonValue::string(replay));
    } else {
        json.set("failure", JsonValue());
    }
    JsonValue& figures = json.set("figures", JsonValue::object());
    figures.set("frames", JsonValue::integer(f.frames));
    figures.set("seconds", JsonValue::number(f.seconds));
    figures.set("calls", JsonValue::integer(f.calls));
    figures.set("instancesMade", JsonValue::integer(f.made));
    figures.set("callsRefused", JsonValue::integer(f.refused));
    figures.set("outputsReadBack", JsonValue::integer(f.readBacks));
    JsonValue& points = figures.set("checkpoints", JsonValue::array());
    for (const SoakCheckpoint& c : f.checkpoints) {
        JsonValue& point = points.push(JsonValue::object());
        point.set("frame", JsonValue::integer(c.frame));
        point.set("glObjects", JsonValue::integer(static_cast<long long>(c.objects)));
        point.set("heapBytes", JsonValue::integer(static_cast<long long>(c.heap)));
        point.set("residentBytes", JsonValue::integer(static_cast<long long>(c.resident)));
    }
    JsonValue& tolerances = figures.set("tolerances", JsonValue::object());
    tolerances.set("glObjects", JsonValue::integer(static_cast<long long>(kObjectTolerance)));
    tolerances.set("memoryBytes", JsonValue::integer(static_cast<long long>(kMemoryTolerance)));
    tolerances.set("steadyHeapBytes", JsonValue::integer(kSteadyTolerance));
    if (f.steadyFrames > 0) {
        JsonValue& steady = figures.set("steady", JsonValue::object());
        steady.set("frames", JsonValue::integer(f.steadyFrames));
        steady.set("heapGrowthBytes", JsonValue::integer(f.steadyGrowth));
    } else {
        figures.set("steady", JsonValue());
    }
    return json;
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
    const std::string replay = "; seed " + std::to_string(plan.seed) + "; replay: " + replayCommand(plan);
    crashline::setSuffix(replay.c_str());
    soakPlugin(plan, std::cerr, figures, failure);
    if (failure.usage) return reportError(failure.text.substr(failure.text.find(": ") + 2), kExitUsage);
    if (!failure.seen && figures.measured()) {
        const std::string grew = growthProblem(figures);
        if (!grew.empty()) failure = SoakFailure{true, "between frame " + std::to_string(plan.warmup) + " and the end: " + grew};
    }
    if (!failure.seen) {
        const std::string leak = steadyProblem(figures);
        if (!leak.empty()) failure = SoakFailure{true, leak};
    }
    if (failure.seen)
        std::cout << "FAIL: " << failure.text << "; seed " << plan.seed << "; replay: " << replayCommand(plan) << "\n";
    printFigures(plan, figures);
    std::cout << (failure.seen ? "result: FAIL" : "result: ok") << "\n" << std::flush;
    if (!options.jsonPath.empty() &&
        !writeJson(options.jsonPath, soakJson(plan, figures, failure, replayCommand(plan)), error))
        return reportError(error, kExitFailure);
    return failure.seen ? kExitFailure : 0;
}

}  // namespace oruhost
