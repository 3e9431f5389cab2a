// oruhost bench: what a plug-in costs per frame, beside the pass-through
// plug-in as a baseline, at one or more output sizes. The figure that counts
// is wall time: from the start of the process call to the end of a glFinish
// after it, on a pipe emptied by a glFinish before it. GL timestamps are a
// secondary figure only: a renderer that rasterises later (llvmpipe) takes a
// timestamp queued with work at the end of that work, so they can leave most
// of it out.
// Per frame it also takes the CPU time of the call; on Linux it counts the GL
// calls the plug-in makes (GLCallCounter.h says how), and reads the plug-in's
// own per-stage timers (FX_PASS_TIMES) in a separate process, because those
// wait for the GPU after every frame and would spoil the other figures.
// This file holds the command and its report; BenchMeasure the measuring.
#include "BenchMeasure.h"
#include "BenchStartup.h"
#include "Commands.h"
#include "ElfImports.h"
#include "HostFiles.h"
#include "HostSession.h"
#include "JsonOut.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>

namespace oruhost {

namespace {

// "PATH, WxH", or what the host draws instead.
std::string inputText(const std::optional<Image>& picture, const std::string& path, const std::string& otherwise) {
    if (!picture) return otherwise;
    return printable(path) + ", " + std::to_string(picture->width) + "x" + std::to_string(picture->height);
}

// Indexed by the stage number used in stageMs, and also the keys of the JSON report, so the order
// must match the measured stages and a renamed entry changes the JSON.
const char* const kStageNames[kStageCount] = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};


// A path the user gave is returned unchecked; runBench opens it later and reports the error.
// Otherwise the copy plug-in is looked for in the plug-in's own folder: build/Glow.so leads to
// build/OruCopy.so, and a bare file name to the current folder. An empty result means there is no
// baseline.
std::string findBaseline(const BenchPlan& o) {
    if (!o.baselinePath.empty()) return o.baselinePath;
    const size_t slash = o.pluginPath.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : o.pluginPath.substr(0, slash);
#if defined(_WIN32)
    const std::string path = folder + "/OruCopy.dll";
#else
    const std::string path = folder + "/OruCopy.so";
#endif
    if (std::FILE* f = openFile(path, "rb")) {
        std::fclose(f);
        return path;
    }
    return std::string();
}

// Right-aligned in a column.
std::string cell(const std::string& text, size_t width) {
    // Text as wide as the column or wider still gets one space in front, so that two cells never
    // run together.
    return text.size() >= width ? " " + text : std::string(width - text.size(), ' ') + text;
}

// The two leading spaces count towards labelWidth. A label that is too long is not cut; it pushes
// its cells to the right.
std::string row(const std::string& label, const std::vector<std::string>& cells, size_t labelWidth = 40,
                size_t cellWidth = 12) {
    std::string line = "  " + label;
    if (line.size() < labelWidth) line += std::string(labelWidth - line.size(), ' ');
    for (const std::string& c : cells) line += cell(c, cellWidth);
    return line + "\n";
}

#if ORU_GL_CALL_COUNTER
// rfind from position 0 is a prefix test. The classes here and below overlap: glGetTexImage is a
// state query by its prefix and a wait by its full name, and glCreateShaderProgramv is both an
// allocation and a compile.
bool isStateQuery(const std::string& name) {
    return name.rfind("glGet", 0) == 0 || name.rfind("glIs", 0) == 0 || name == "glCheckFramebufferStatus";
}
bool isAllocation(const std::string& name) {
    return name.rfind("glTexImage", 0) == 0 || name.rfind("glTexStorage", 0) == 0 || name == "glBufferData" ||
           name.rfind("glRenderbufferStorage", 0) == 0 || name.rfind("glCopyTexImage", 0) == 0 ||
           name.rfind("glGen", 0) == 0 || name.rfind("glCreate", 0) == 0;
}
bool isCompile(const std::string& name) {
    return name == "glCompileShader" || name == "glLinkProgram" || name == "glShaderSource" ||
           name == "glCreateShaderProgramv";
}
// Calls that may hold the CPU until the GPU catches up. They are picked by name alone, so the
// count says how often they were made, not how long they waited.
bool isWait(const std::string& name) {
    return name == "glFinish" || name == "glReadPixels" || name == "glGetTexImage" || name == "glClientWaitSync" ||
           name == "glGetBufferSubData" || name == "glMapBuffer" || name == "glMapBufferRange";
}

// Per timed frame: the total of the entry points `pick` selects.
std::vector<double> perFrame(const Measurement& m, const std::function<bool(const std::string&)>& pick) {
    // Gives one value per timed frame, in frame order. The inner index is shared by entryName(i)
    // and the frame's counters, so both must come from the same table of entry points.
    std::vector<double> v;
    for (const auto& frame : m.calls) {
        uint64_t sum = 0;
        for (int i = 0; i < glcount::entryCount(); ++i)
            if (pick(glcount::entryName(i))) sum += frame[static_cast<size_t>(i)];
        v.push_back(static_cast<double>(sum));
    }
    return v;
}

// max_element on an empty list returns the end iterator, which must not be read; no frames
// therefore count as 0.
double most(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// Rounds halves away from zero, so 12.5 prints as 13. The JSON report gets the value before this
// rounding.
std::string countText(double v) { return std::to_string(static_cast<long long>(std::llround(v))); }

// Imports the wrappers do not cover; a count that misses them would lie.
std::vector<std::string> uncounted(const Measurement& m) {
    std::vector<std::string> missing;
    for (const std::string& name : m.imports) {
        if (!glcount::counts(name)) missing.push_back(name);
    }
    return missing;
}
#endif

std::string ms(double v) { return fixedText(v, 3); }

// A divisor of 0, such as the median of a figure that was not measured, gives a dash instead of
// infinity. ratioJson below follows the same rule with an empty value.
std::string ratio(double a, double b) { return b > 0.0 ? fixedText(a / b, 2) + "x" : "-"; }

// --size as given: each a WxH or a comma-separated list of them; none means
// 1920x1080. The GL context's own limit is checked once it exists.
std::optional<std::vector<Size>> parseSizes(const std::vector<std::string>& texts, std::string& error) {
    std::vector<Size> sizes;
    for (const std::string& text : texts) {
        const std::optional<std::vector<Size>> list = parseSizeList(text, 65536, error);
        if (!list) {
            // Rewords the parser's message to name the option: "bad size" at its start becomes
            // "bad --size". The 8 is the length of the text replaced, so both must change
            // together.
            if (error.rfind("bad size", 0) == 0) error.replace(0, 8, "bad --size");
            return std::nullopt;
        }
        // Lists are joined in the order given and repeats are kept: a size named in two options is
        // measured twice. The first size matters most, as the start-up report uses that one alone.
        sizes.insert(sizes.end(), list->begin(), list->end());
    }
    if (sizes.empty()) sizes.push_back(Size{1920, 1080});
    return sizes;
}

// Median and spread of one module's wall times, as table cells.
std::vector<std::string> spreadCells(const std::vector<double>& v) {
    // The order must match the header row that runBench prints: median, q1, q3, min, max.
    // Quantiles 0 and 1 are the two extremes.
    return {ms(median(v)), ms(quantile(v, 0.25)), ms(quantile(v, 0.75)), ms(quantile(v, 0.0)), ms(quantile(v, 1.0))};
}

// The same figures as the table's cells, unrounded.
JsonValue spreadJson(const std::vector<double>& v) {
    JsonValue j = JsonValue::object();
    j.set("median", JsonValue::number(median(v)));
    j.set("q1", JsonValue::number(quantile(v, 0.25)));
    j.set("q3", JsonValue::number(quantile(v, 0.75)));
    j.set("min", JsonValue::number(quantile(v, 0.0)));
    j.set("max", JsonValue::number(quantile(v, 1.0)));
    return j;
}

JsonValue moduleJson(const Measurement& m) {
    // Only the wall time carries its spread; the two secondary figures go in as medians.
    JsonValue j = JsonValue::object();
    j.set("name", JsonValue::string(m.name));
    j.set("wallMs", spreadJson(m.wallMs));
    j.set("gpuMsMedian", JsonValue::number(median(m.gpuMs)));
    j.set("cpuMsMedian", JsonValue::number(median(m.cpuMs)));
    return j;
}

JsonValue ratioJson(double a, double b) { return b > 0.0 ? JsonValue::number(a / b) : JsonValue(); }

#if ORU_GL_CALL_COUNTER
// One module's timed frames over every size, for the call counts.
Measurement pooled(const std::vector<Measurement>& runs) {
    // Joins the frames themselves, not the results per size, so that a later median or maximum
    // sees each frame once: 2 sizes of 100 frames give 200 entries. Only call figures are joined,
    // and the timing lists stay empty. Repeated lookups are added up, while the name and the
    // imports belong to the module, so those of the last run stand for it.
    Measurement all;
    for (const Measurement& m : runs) {
        all.name = m.name;
        all.calls.insert(all.calls.end(), m.calls.begin(), m.calls.end());
        all.resultWaits.insert(all.resultWaits.end(), m.resultWaits.begin(), m.resultWaits.end());
        all.repeatedLookups += m.repeatedLookups;
        all.imports = m.imports;
        all.importsKnown = m.importsKnown;
    }
    return all;
}
#endif

}  // namespace

// Checks what it can before measuring, then either hands over to the start-up report or measures
// in a fixed order: the stages first, then the plug-in with its baseline, size by size. The report
// is built in two forms side by side, text in `out` and a tree in `json`, and neither is written
// before the end, so a failure part-way leaves no half report. Returns 0 or the code that
// reportError gives for a usage error or a failure.
int runBench(const BenchOptions& options) {
    std::string error;
    BenchPlan o;
    o.pluginPath = options.pluginPath;
    o.baselinePath = options.baselinePath;
    o.settings = options.settings;
    o.listCalls = options.listCalls;
    const std::optional<std::vector<Size>> sizes = parseSizes(options.sizes, error);
    if (!sizes) return reportError(error, kExitUsage);
    o.sizes = *sizes;
    const std::optional<long long> frames = parseInteger(options.frames);
    // An empty optional means the text was not an integer, so it is tested before the value is
    // read. At least one timed frame is needed for the medians, while the warm-up below may be 0.
    if (!frames || *frames < 1 || *frames > 100000)
        return reportError("bad --frames '" + printable(options.frames) + "': expected 1..100000", kExitUsage);
    o.frames = *frames;
    const std::optional<long long> warmup = parseInteger(options.warmup);
    if (!warmup || *warmup < 0 || *warmup > 100000)
        return reportError("bad --warmup '" + printable(options.warmup) + "': expected 0..100000", kExitUsage);
    o.warmup = *warmup;
    if (!options.inputPath.empty()) {
        // The optional needs an Image in it before loadImage can fill it through the dereference.
        // Left empty, it means that no picture was given.
        o.picture = Image{};
        if (!loadImage(options.inputPath, *o.picture, error)) return reportError(error, kExitUsage);
    }
    if (!options.inputPath2.empty()) {
        o.picture2 = Image{};
        if (!loadImage(options.inputPath2, *o.picture2, error)) return reportError(error, kExitUsage);
    }
    if (options.startup && !options.jsonPath.empty())
        return reportError("--json writes the frame figures; the --startup report is text only", kExitUsage);
    if (options.startup) {
        // This process has drawn nothing yet: the start-up is a fresh one.
        StartupPlan plan;
        plan.pluginPath = o.pluginPath;
        plan.picture = o.picture;
        plan.picture2 = o.picture2;
        // parseSizes puts in a default when no size was given, so the first element exists.
        // Further sizes are ignored by this report.
        plan.size = o.sizes[0];
        plan.settings = o.settings;
        // The plan keeps its own default unless the user gave a frame count, which is then capped:
        // 5000 becomes 1000.
        if (options.framesGiven) plan.steadyFrames = static_cast<int>(std::min<long long>(o.frames, 1000));
        bool usage = false;
        std::ostringstream report;
        // `usage` tells a wrong option from a failed run, and so picks the exit code. The report
        // is held in a string first, so an error prints none of it.
        if (!runStartupReport(plan, report, error, usage)) return reportError(error, usage ? kExitUsage : kExitFailure);
        std::cout << report.str() << std::flush;
        return 0;
    }
    const std::string baselinePath = findBaseline(o);
    // Only a path the user asked for is an error when it cannot be opened. When no OruCopy is
    // found beside the plug-in, the run goes on without a baseline.
    if (!o.baselinePath.empty()) {
        std::FILE* f = openFile(o.baselinePath, "rb");
        if (!f) return reportError("cannot open baseline '" + printable(o.baselinePath) + "'", kExitUsage);
        std::fclose(f);
    }
    const size_t sizeCount = o.sizes.size();

    // The stage runs first, before this process makes a GL context of its own.
    std::vector<Measurement> stageRuns(sizeCount);
    bool haveStages = false;
    bool usage = false;
#if ORU_GL_CALL_COUNTER
    for (size_t i = 0; i < sizeCount; ++i) {
        if (!measureStagesApart(o, o.sizes[i], stageRuns[i], error, usage))
            return reportError(error, usage ? kExitUsage : kExitFailure);
    }
    haveStages = true;
#endif
    // Measured without the pass timers, whatever the environment says.
#if defined(_WIN32)
    _putenv("FX_PASS_TIMES=");
#else
    unsetenv("FX_PASS_TIMES");
#endif

    // Entry i of the three run lists belongs to o.sizes[i]. The baseline list has its full length
    // even when there is no baseline; its figures are reported only behind haveBaseline.
    std::vector<Measurement> pluginRuns(sizeCount);
    std::vector<Measurement> baselineRuns(sizeCount);
    const bool haveBaseline = !baselinePath.empty();
    for (size_t i = 0; i < sizeCount; ++i) {
        if (!measureSize(o, o.sizes[i], baselinePath, false, pluginRuns[i], baselineRuns[i], error, usage))
            return reportError(error, usage ? kExitUsage : kExitFailure);
    }
    // The number of inputs comes from the measured plug-in, so this usage error can only be found
    // after the runs.
    if (o.picture2 && pluginRuns[0].inputCount < 2)
        return reportError(secondInputMisfit(pluginRuns[0].inputCount), kExitUsage);
    // The name, GL version, colour and input count are taken from the first size and stand for all
    // of them.
    const std::string pluginName = pluginRuns[0].name;
    const std::string baselineName = haveBaseline ? baselineRuns[0].name : std::string();
    const std::string glVersion = pluginRuns[0].glVersion;
    const bool llvmpipe = glVersion.find("llvmpipe") != std::string::npos;

    JsonValue json = JsonValue::object();
    json.set("command", JsonValue::string("bench"));
    // set() and push() return the stored child, which is filled through the reference. Each child
    // here is finished before its parent gains another member, so nothing depends on members
    // staying in place; keep that order when adding fields.
    JsonValue& jsonPlugin = json.set("plugin", JsonValue::object());
    jsonPlugin.set("path", JsonValue::string(o.pluginPath));
    jsonPlugin.set("name", JsonValue::string(pluginName));
    if (haveBaseline) {
        JsonValue& b = json.set("baseline", JsonValue::object());
        b.set("path", JsonValue::string(baselinePath));
        b.set("name", JsonValue::string(baselineName));
    } else {
        // The key is written even with nothing to say, so that a reader finds the same keys in
        // each report.
        json.set("baseline", JsonValue());
    }
    JsonValue& jsonInputs = json.set("inputs", JsonValue::array());
    for (uint32_t i = 0; i < pluginRuns[0].inputCount; ++i) {
        // Input 2 shows its own picture if there is one, else the first picture, else a test card:
        // with only a.png given for input 1, both entries read a.png. The text report below
        // follows the same order.
        const bool second = i == 1 && o.picture2;
        const std::string& path = second ? options.inputPath2 : options.inputPath;
        jsonInputs.push(second || o.picture ? JsonValue::string(path) : JsonValue::string("test card"));
    }
    json.set("warmupFrames", JsonValue::integer(o.warmup));
    json.set("timedFrames", JsonValue::integer(o.frames));
    json.set("gl", JsonValue::string(glVersion));
    json.set("colour", JsonValue::string(colourName(pluginRuns[0].colour)));
    JsonValue& jsonSizes = json.set("sizes", JsonValue::array());

    std::ostringstream out;
    out << "oruhost bench\n";
    out << "  plug-in   " << printable(o.pluginPath) << " (" << pluginName << ")\n";
    out << "  baseline  " << (haveBaseline ? printable(baselinePath) + " (" + baselineName + ")" :
                                            std::string("none: no OruCopy beside the plug-in, give --baseline PATH"))
        << "\n";
    out << "  input     ";
    if (pluginRuns[0].inputCount == 0)
        out << "none: a source takes no input\n";
    else
        out << inputText(o.picture, options.inputPath, "the host's test card at each size") << "\n";
    if (pluginRuns[0].inputCount > 1)
        out << "  input 2   "
            << inputText(o.picture2 ? o.picture2 : o.picture, o.picture2 ? options.inputPath2 : options.inputPath,
                         "the host's second test card at each size")
            << "\n";
    if (pluginRuns[0].colour == OutputColour::Straight)
        out << "  colour    straight: " << pluginRuns[0].colourWhy << "; the figures leave that premultiply out\n";
    std::vector<std::string> sizeTexts;
    for (const Size& s : o.sizes) sizeTexts.push_back(sizeText(s));
    out << "  sizes     " << join(sizeTexts, ", ") << "; " << o.warmup << " warm-up and " << o.frames
        << " timed frames each, host clock at 60 fps\n";
    out << "  GL        " << printable(glVersion) << "\n";
    out << "  wall      the frame's cost: from the start of the process call to the end of a glFinish\n"
           "            after it, the pipe emptied by a glFinish before it\n";

    constexpr size_t kLabelWidth = 40;
    constexpr size_t kCellWidth = 10;
    for (size_t i = 0; i < sizeCount; ++i) {
        const Measurement& plugin = pluginRuns[i];
        const Measurement& baseline = baselineRuns[i];
        const Measurement& stages = stageRuns[i];
        const double pluginWall = median(plugin.wallMs);
        JsonValue& jsonSize = jsonSizes.push(JsonValue::object());
        jsonSize.set("size", JsonValue::string(sizeText(o.sizes[i])));
        jsonSize.set("plugin", moduleJson(plugin));
        if (haveBaseline) {
            jsonSize.set("baseline", moduleJson(baseline));
            JsonValue& ratios = jsonSize.set("ratio", JsonValue::object());
            // A ratio of two medians, not the median of ratios frame by frame; the frames of the
            // two modules are not paired.
            ratios.set("wall", ratioJson(pluginWall, median(baseline.wallMs)));
            ratios.set("gpu", ratioJson(median(plugin.gpuMs), median(baseline.gpuMs)));
            ratios.set("cpu", ratioJson(median(plugin.cpuMs), median(baseline.cpuMs)));
        } else {
            jsonSize.set("baseline", JsonValue());
            jsonSize.set("ratio", JsonValue());
        }
        // Starts as an empty value and becomes an object further down only if stage figures
        // arrived, so the key is present either way.
        JsonValue& jsonStages = jsonSize.set("stagesGpuMs", JsonValue());

        // The headline: one line that holds the answer for this size.
        out << "\n" << sizeText(o.sizes[i]) << ": " << pluginName << " " << ms(pluginWall) << " ms a frame";
        if (haveBaseline) {
            const double baselineWall = median(baseline.wallMs);
            out << ", " << baselineName << " " << ms(baselineWall) << " ms: " << ratio(pluginWall, baselineWall)
                << " the copy\n";
        } else {
            out << "; no baseline to compare with\n";
        }
        out << row("wall ms a frame, of " + std::to_string(o.frames),
                   {"median", "q1", "q3", "min", "max"}, kLabelWidth, kCellWidth);
        out << row(pluginName, spreadCells(plugin.wallMs), kLabelWidth, kCellWidth);
        if (haveBaseline)
            out << row(baselineName + " (baseline)", spreadCells(baseline.wallMs), kLabelWidth, kCellWidth);

        out << row("secondary, medians", {"gpu ms", "cpu ms"}, kLabelWidth, kCellWidth);
        out << row(pluginName, {ms(median(plugin.gpuMs)), ms(median(plugin.cpuMs))}, kLabelWidth, kCellWidth);
        if (haveBaseline) {
            out << row(baselineName + " (baseline)", {ms(median(baseline.gpuMs)), ms(median(baseline.cpuMs))},
                       kLabelWidth, kCellWidth);
            out << row("ratio", {ratio(median(plugin.gpuMs), median(baseline.gpuMs)),
                                 ratio(median(plugin.cpuMs), median(baseline.cpuMs))},
                       kLabelWidth, kCellWidth);
        }

        out << "  stages of " << pluginName << ", gpu ms, median of " << o.frames << " frames (secondary)\n";
        // No stage figures can have two reasons, told apart here: this platform does not measure
        // them, or the plug-in reported none.
        if (!haveStages) {
            out << "    not measured on this platform: set FX_PASS_TIMES and read the plug-in's \"passes ms:\" lines\n";
        } else if (stages.stagesReported == 0) {
            out << "    none: the plug-in has no pass timers (FX_PASS_TIMES)\n";
        } else {
            double sum = 0.0;
            jsonStages = JsonValue::object();
            for (int k = 0; k < kStageCount; ++k) {
                // Each stage gets a median of its own, so their sum need not equal the median of
                // whole frames. Two stages over three frames, (1, 5), (2, 2) and (9, 1), have
                // medians 2 and 2, sum 4, while the frame totals 6, 4 and 10 have median 6.
                std::vector<double> v;
                for (const auto& frame : stages.stageMs) v.push_back(frame[static_cast<size_t>(k)]);
                const double m = median(v);
                sum += m;
                out << row(kStageNames[k], {ms(m)}, 12);
                jsonStages.set(kStageNames[k], JsonValue::number(m));
            }
            out << row("sum", {ms(sum)}, 12);
            // From the stage run, not the headline's wall time, as only this one was taken under
            // the same conditions as the stages above it.
            out << row("wall", {ms(median(stages.wallMs))}, 12);
            jsonStages.set("sum", JsonValue::number(sum));
            jsonStages.set("wallMs", JsonValue::number(median(stages.wallMs)));
        }
    }

    out << "\nsecondary figures, not the frame's cost\n"
           "  gpu     between GL timestamps around the process call, the pipe emptied before the first\n"
           "          and flushed before the second\n"
           "  cpu     the process call until it returns, with its GPU work still queued\n"
           "  stages  the plug-in's pass timers, in a separate run with FX_PASS_TIMES set; they wait for\n"
           "          the GPU after each frame, hence that run's own wall time beside them. A stage runs\n"
           "          from its start to the start of the next one\n";
    if (llvmpipe)
        out << "  llvmpipe rasterises queued work in batches, tile by tile, and takes a timestamp when its\n"
               "  last tile gets there: a stamp queued with work reads as the end of that work. The pass\n"
               "  timers sit inside batches, so a stage may show part of its neighbours' time, and a stage\n"
               "  that draws nothing the time of the next batch of work\n";

#if ORU_GL_CALL_COUNTER
    const Measurement plugin = pooled(pluginRuns);
    const Measurement baseline = pooled(baselineRuns);
    // Holds pointers to the two locals above, plug-in first. The JSON part compares them with
    // &plugin to tell the modules apart, so the list must hold these objects and not copies.
    std::vector<const Measurement*> runs{&plugin};
    if (haveBaseline) runs.push_back(&baseline);
    // Gives one cell per module in the order of `runs`, which keeps names and figures in line from
    // row to row. Without a baseline its column simply drops out.
    auto columns = [&](const std::function<std::string(const Measurement&)>& f) {
        std::vector<std::string> cells;
        for (const Measurement* m : runs) cells.push_back(f(*m));
        return cells;
    };
    constexpr size_t kLabel = 52;
    constexpr size_t kCell = 14;
    out << "\nGL calls per frame in steady state" << (sizeCount > 1 ? ", over every size" : "") << "\n";
    out << row("", columns([](const Measurement& m) { return m.name; }), kLabel, kCell);
    auto every = [](const std::string&) { return true; };
    out << row("calls (median)", columns([&](const Measurement& m) { return countText(median(perFrame(m, every))); }),
               kLabel, kCell);
    out << row("state queries: glGet*, glIs*, ... (median)",
               columns([](const Measurement& m) { return countText(median(perFrame(m, isStateQuery))); }), kLabel,
               kCell);
    out << "  most in any timed frame:\n";
    // One kind of call that a steady frame should do without, and how to get its highest count in
    // a frame. The label serves three times, as the table row, the JSON key and the text in the
    // verdict, so rewording it changes the JSON too.
    struct Zero {
        const char* label;
        std::function<double(const Measurement&)> value;
    };
    auto named = [](const char* name) {
        // The returned function outlives this call, so it captures the pointer by value; the text
        // pointed at must live on as well, as the string literals passed below do.
        return [name](const Measurement& m) {
            return most(perFrame(m, [name](const std::string& n) { return n == name; }));
        };
    };
    // The maximum is taken because a median hides rare calls: one glFinish in 100 frames has
    // median 0 but maximum 1.
    const Zero zeros[] = {
        {"glTexImage2D", named("glTexImage2D")},
        {"glCompileShader", named("glCompileShader")},
        {"glGetUniformLocation", named("glGetUniformLocation")},
        {"glFinish", named("glFinish")},
        {"glReadPixels", named("glReadPixels")},
        {"glGetQueryObject* for a result",
         [](const Measurement& m) {
             // This count has a list of its own in the measurement instead of being picked by
             // name; it is copied to doubles for most().
             std::vector<double> v(m.resultWaits.begin(), m.resultWaits.end());
             return most(v);
         }},
        {"other allocations: glGen*, glTexStorage*, ...",
         [](const Measurement& m) {
             // Leaves out the name that has its own row, so one call does not show up in two
             // allocation rows. The compile and wait rows below do the same.
             return most(perFrame(m, [](const std::string& n) { return isAllocation(n) && n != "glTexImage2D"; }));
         }},
        {"other compiles: glLinkProgram, ...",
         [](const Measurement& m) {
             return most(perFrame(m, [](const std::string& n) { return isCompile(n) && n != "glCompileShader"; }));
         }},
        {"other waits: glGetTexImage, glMapBuffer*, ...",
         [](const Measurement& m) {
             return most(perFrame(m, [](const std::string& n) {
                 return isWait(n) && n != "glFinish" && n != "glReadPixels";
             }));
         }},
    };
    JsonValue& jsonCalls = json.set("calls", JsonValue::object());
    for (const Measurement* m : runs) {
        JsonValue& module = jsonCalls.set(m == &plugin ? "plugin" : "baseline", JsonValue::object());
        module.set("median", JsonValue::number(median(perFrame(*m, every))));
        module.set("stateQueriesMedian", JsonValue::number(median(perFrame(*m, isStateQuery))));
        JsonValue& mostOf = module.set("mostInAnyTimedFrame", JsonValue::object());
        for (const Zero& z : zeros) mostOf.set(z.label, JsonValue::number(z.value(*m)));
        module.set("uniformLocationsLookedUpTwice", JsonValue::integer(static_cast<long long>(m->repeatedLookups)));
        // An empty list says that the wrappers cover each import; an empty value says that the
        // imports could not be read, and so nothing is known about the coverage.
        if (m->importsKnown) {
            JsonValue& missing = module.set("importsNotCounted", JsonValue::array());
            for (const std::string& name : uncounted(*m)) missing.push(JsonValue::string(name));
        } else {
            module.set("importsNotCounted", JsonValue());
        }
    }
    std::vector<std::string> dirty;
    for (const Zero& z : zeros) {
        out << row(std::string("  ") + z.label, columns([&](const Measurement& m) { return countText(z.value(m)); }),
                   kLabel, kCell);
        // Only the plug-in is judged. The baseline's counts stand beside it for comparison and do
        // not affect the verdict.
        if (z.value(plugin) > 0.0) dirty.push_back(z.label);
    }
    out << row("uniform locations looked up twice, whole run",
               columns([](const Measurement& m) { return std::to_string(m.repeatedLookups); }), kLabel, kCell);
    // A total over the whole run at all sizes, not a count per frame, so a single repeat is enough
    // to spoil the verdict.
    if (plugin.repeatedLookups > 0) dirty.push_back("uniform locations looked up twice");
    JsonValue& jsonDirty = jsonCalls.set("steadyStateNotClean", JsonValue::array());
    for (const std::string& d : dirty) jsonDirty.push(JsonValue::string(d));
    if (dirty.empty())
        out << "steady state: clean (no allocation, no compile, no repeated uniform lookup, no wait for the GPU)\n";
    else
        out << "steady state: NOT clean: " << join(dirty, ", ") << "\n";

    // Says how far the counts above can be relied on, module by module: a call that bypasses the
    // wrappers is in none of the figures, so the names that do are listed.
    for (const Measurement* m : runs) {
        if (!m->importsKnown) {
            out << "counted: cannot read the GL imports of " << m->name << "\n";
            continue;
        }
        const std::vector<std::string> missing = uncounted(*m);
        if (missing.empty())
            out << "counted: all " << m->imports.size() << " GL entry points " << m->name << " imports\n";
        else
            out << "counted: NOT all GL entry points " << m->name << " imports; missing " << join(missing, ", ")
                << "\n";
    }

    if (o.listCalls) {
        out << "\ncalls per frame by entry point (median)\n";
        out << row("", columns([](const Measurement& m) { return m.name; }), kLabel, kCell);
        for (int i = 0; i < glcount::entryCount(); ++i) {
            const std::string name = glcount::entryName(i);
            auto one = [&](const Measurement& m) {
                return median(perFrame(m, [&](const std::string& n) { return n == name; }));
            };
            bool any = false;
            // A row appears if one of the modules has a median above 0. A call made in 3 of 100
            // frames has median 0 and is left out here, though it can still show in the maxima
            // above.
            for (const Measurement* m : runs) any = any || one(*m) > 0.0;
            if (any) out << row(name, columns([&](const Measurement& m) { return countText(one(m)); }), kLabel, kCell);
        }
    }
#else
    out << "\nGL calls: not counted on this platform (the plug-in's GL entry points are its own)\n";
    // Keeps the key in the JSON on platforms without the counter, with an empty value in place of
    // the counts.
    json.set("calls", JsonValue());
#endif
    std::cout << out.str() << std::flush;
    // Written after the text has gone out and been flushed, so a path that cannot be written costs
    // the JSON file but not the report; the exit code still tells of the failure.
    if (!options.jsonPath.empty() && !writeJson(options.jsonPath, json, error)) return reportError(error, kExitFailure);
    return 0;
}

}  // namespace oruhost
