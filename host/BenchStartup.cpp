/*
 * Measures what a plug-in costs before it runs steadily: its initialise call, its first instance
 * and frames, the first frame after each parameter change and after a resize, and a second
 * instance. runStartupReport does this in one fixed order, because each figure depends on what the
 * process has already drawn. The `frame` and `steady` lambdas supply the times, share one frame
 * counter and report failure through a common `ok`. The text is written after all measuring has
 * succeeded, so a failed run leaves `out` untouched.
 */
#include "BenchStartup.h"

#include "BenchMeasure.h"
#include "HostSession.h"
#include "Parameters.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>

namespace oruhost {

namespace {

// Wall time of `work` to the end of a glFinish, with the pipe emptied first.
double wallMs(const std::function<bool()>& work, bool& ok) {
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    // work() stands first so that it runs even when `ok` is already false, and an earlier failure
    // is not turned back into success.
    ok = work() && ok;
    glFinish();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool isOff(const char* name, const char* offValues) {
    const char* v = std::getenv(name);
    if (!v) return false;
    std::string value(v);
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Commas around both the list and the value make it match whole words: "TRUE" becomes ",true,"
    // and is found in ",true,1,yes,", while "tru" is not. An unset variable does not count as off.
    const std::string list = std::string(",") + offValues + ",";
    return list.find("," + value + ",") != std::string::npos;
}

// The values a show meets for one parameter, besides the one it starts at:
// every option, the other side of a switch, both ends of a range.
std::vector<ParameterSetting> changesOf(const ParameterInfo& p, float from) {
    std::vector<ParameterSetting> out;
    // Events, unknown types and parameters that do not hold a number give no changes.
    if (!p.type || !knownType(*p.type) || p.kind() != ValueKind::Number || *p.type == ffgl::FF_TYPE_EVENT) return out;
    std::vector<float> values;
    if (*p.type == ffgl::FF_TYPE_OPTION) {
        for (const ParameterElement& e : p.elements)
            if (e.value) values.push_back(*e.value);
    } else if (*p.type == ffgl::FF_TYPE_BOOLEAN) {
        values = {from > 0.5f ? 0.0f : 1.0f};
    } else {
        const ffgl::RangeStruct r = p.hostRange();
        // A range that is empty, reversed or not finite has no two ends to try.
        if (!(std::isfinite(r.min) && std::isfinite(r.max) && r.min < r.max)) return out;
        values = {r.min, r.max};
    }
    for (float v : values) {
        // Setting the starting value again would change nothing. A range from 0 to 1 that starts
        // at 0 gives one change, to 1.
        if (v == from) continue;
        out.push_back(settingFor(p, v, std::string()));
    }
    return out;
}

// One line of the change table: the first frame after the change and the steady frame that
// follows, both in milliseconds.
struct Row {
    std::string what;
    double first = 0.0;
    double steady = 0.0;
};

std::string msText(double v) { return fixedText(v, 1) + " ms"; }
// A cost as a number of steady frames: 48 ms against a 16 ms frame is 3.0. A frame time of 0 gives
// "-" instead of a division by zero.
std::string framesText(double v, double frame) { return frame > 0.0 ? fixedText(v / frame, 1) : std::string("-"); }

// Text as wide as its column or wider is kept whole and still gets one space, so neighbouring
// cells do not run together. right() does the same on the other side.
std::string padded(const std::string& s, size_t width) {
    return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}
std::string right(const std::string& s, size_t width) {
    return s.size() >= width ? " " + s : std::string(width - s.size(), ' ') + s;
}

}  // namespace

std::string shaderCacheNote() {
    // The two Mesa variables turn the cache off when they are true, the third when it is 0 or
    // false, so the lists of values differ.
    if (isOff("MESA_SHADER_CACHE_DISABLE", "true,1,yes") || isOff("MESA_GLSL_CACHE_DISABLE", "true,1,yes") ||
        isOff("__GL_SHADER_DISK_CACHE", "0,false"))
        return "the driver's shader cache is off: these are cold figures, as on a new machine, after a driver\n"
               "update or with a new release of the plug-in";
    return "the driver's shader cache is as the driver has it (on, by default): programs compiled by an earlier\n"
           "run may come from it. For cold figures, as on a new machine, turn it off for the run:\n"
           "MESA_SHADER_CACHE_DISABLE=true for Mesa, __GL_SHADER_DISK_CACHE=0 for NVIDIA on Linux, and on\n"
           "Windows the shader cache setting of the driver's control panel";
}

bool runStartupReport(const StartupPlan& plan, std::ostream& out, std::string& error, bool& usage) {
    usage = false;
    std::unique_ptr<HostSession> session = HostSession::open(plan.pluginPath, std::cerr, error);
    if (!session) return false;
    const Size size = plan.size;
    if (size.width > session->maxSide() || size.height > session->maxSide()) {
        usage = true;
        error = "bad --size " + sizeText(size) + ": this GL context takes at most " +
                std::to_string(session->maxSide()) + " a side";
        return false;
    }
    const GLubyte* rendererName = glGetString(GL_RENDERER);
    const std::string renderer = rendererName ? printable(reinterpret_cast<const char*>(rendererName)) : "?";
    bool ok = true;
    // Loading the module happened in open() above and is not part of this figure.
    const double initialiseMs = wallMs([&] { return session->start(error); }, ok);
    if (!ok) return false;

    std::vector<std::unique_ptr<InputTexture>> textures;
    const uint32_t inputCount = session->inputCount();
    const InputPictures given{plan.picture ? &*plan.picture : nullptr, plan.picture2 ? &*plan.picture2 : nullptr};
    // Uploaded between the two timed steps, so the host's own textures count towards neither.
    if (!uploadInputsAsGiven(inputCount, size.width, size.height, given, textures, error)) return false;
    std::vector<InputTexture*> inputs;
    for (auto& t : textures) inputs.push_back(t.get());

    HostInstance first(*session, HostTarget::Format::RGBA8);
    const double instantiateMs = wallMs([&] { return first.create(size.width, size.height, error); }, ok);
    if (!ok) return false;
    first.bind();
    const std::vector<ParameterInfo> parameters = queryParameters(session->module(), first.handle());
    // The value each numeric parameter starts at, with the --set values written over the defaults
    // below. The change loop returns to these.
    std::vector<float> base;
    std::vector<std::string> texts;
    defaultValues(parameters, base, texts);
    for (const std::string& assignment : plan.settings) {
        const std::optional<ParameterSetting> setting = resolveSetting(parameters, assignment, error);
        if (!setting) {
            usage = true;
            return false;
        }
        if (!first.apply(*setting)) {
            error = "the plug-in refused SET_PARAMETER " + setting->description;
            return false;
        }
        if (setting->kind == ValueKind::Number && setting->index < base.size()) base[setting->index] = setting->value;
    }

    long long frameNumber = 0;
    auto frame = [&](HostInstance& instance) {
        bool drawn = true;
        // Bound on every frame because two instances share this lambda, and before the clock
        // starts, so binding is not timed.
        instance.bind();
        const double t = wallMs([&] { return instance.renderFrame(timingForFrame(frameNumber, 60.0, 120.0f), inputs); },
                                drawn);
        ++frameNumber;
        // The first failure keeps its message and later frames still run, so callers check `ok`
        // after a group of frames. The counter has already moved on, so the message counts frames
        // from 1.
        if (!drawn && ok) {
            error = "the plug-in answered PROCESS_OPENGL with failure at frame " + std::to_string(frameNumber);
            ok = false;
        }
        return t;
    };
    // Two frames to settle (temporal passes warming up), then the median.
    auto steady = [&](HostInstance& instance) {
        for (int k = 0; k < 2; ++k) frame(instance);
        std::vector<double> v;
        for (int k = 0; k < plan.steadyFrames; ++k) v.push_back(frame(instance));
        return median(v);
    };

    double firstFrames[3];
    // These have to be the instance's first three renders, so nothing may draw with it earlier.
    for (double& f : firstFrames) f = frame(first);
    const double steadyDefault = steady(first);
    if (!ok) return false;

    // Each change on its own, from the starting setting and back to it.
    std::vector<Row> rows;
    for (const ParameterInfo& p : parameters) {
        // A parameter whose index lies beyond the known values is taken to start at 0.
        const float from = p.index < base.size() ? base[p.index] : 0.0f;
        for (const ParameterSetting& change : changesOf(p, from)) {
            first.bind();
            if (!first.apply(change)) continue;  // refused: a show cannot set it either
            Row r;
            r.what = p.label() + " = ";
            if (*p.type == ffgl::FF_TYPE_OPTION) {
                // An element without a value matches nothing here; if none matches, the number is
                // shown instead of a label.
                const auto e = std::find_if(p.elements.begin(), p.elements.end(),
                                            [&](const ParameterElement& el) { return el.value == change.value; });
                r.what += e != p.elements.end() ? "\"" + printable(e->label) + "\"" : fixedText(change.value, 3);
            } else if (*p.type == ffgl::FF_TYPE_BOOLEAN) {
                r.what += change.value > 0.5f ? "on" : "off";
            } else {
                r.what += fixedText(change.value, 3);
            }
            // apply() ran before this clock started, so the figure holds the rendering that
            // follows the change and not the SET_PARAMETER call itself.
            r.first = frame(first);
            r.steady = steady(first);
            rows.push_back(r);
            first.bind();
            // Two untimed frames at the starting value let the instance settle, so that the next
            // change does not pay for this one.
            first.apply(settingFor(p, from, std::string()));
            frame(first);
            frame(first);
            if (!ok) return false;
        }
    }
    // A resize to three quarters, as a host's output or layer changes size.
    const Size smaller{std::max(2, size.width * 3 / 4 / 2 * 2), std::max(2, size.height * 3 / 4 / 2 * 2)};
    {
        first.bind();
        bool resized = true;
        Row r;
        r.what = "resize to " + sizeText(smaller);
        r.first = wallMs([&] { return first.resize(smaller.width, smaller.height, error); }, resized);
        if (!resized) return false;
        // The row holds the resize call plus the first frame after it. The input textures keep
        // their first size, and the instance is not sized back, since nothing draws with it
        // afterwards.
        r.first += frame(first);
        r.steady = steady(first);
        rows.push_back(r);
    }
    // A second instance of the same process, at the first size.
    HostInstance second(*session, HostTarget::Format::RGBA8);
    // The first instance is still alive here, so this is the cost of adding one to a module
    // already in use.
    const double secondMs = wallMs([&] { return second.create(size.width, size.height, error); }, ok);
    if (!ok) return false;
    second.bind();
    for (const std::string& assignment : plan.settings) {
        // The same assignments were resolved and accepted for the first instance, so the results
        // are not checked again.
        if (const std::optional<ParameterSetting> s = resolveSetting(parameters, assignment, error)) second.apply(*s);
    }
    const double secondFirst = frame(second);
    const double secondSteady = steady(second);
    if (!ok) return false;
    // The second instance has to go before the session is closed through the first.
    second.destroy();
    if (!session->close(first, error)) return false;

    // Sorted by how many times slower the first frame is: 30 ms over 10 comes before 40 ms over
    // 20. The tiny floor avoids dividing by zero, and rows with equal ratios stay in the order
    // measured.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.first / std::max(a.steady, 1e-9) > b.first / std::max(b.steady, 1e-9);
    });

    out << "start-up of " << printable(plan.pluginPath) << " at " << sizeText(size) << ", in a process that drew nothing before\n";
    out << "  GL renderer  " << renderer << "\n";
    out << "  wall time to glFinish; a steady frame is the median of " << plan.steadyFrames
        << " after two settling frames\n";
    std::string note = shaderCacheNote();
    // Indents the lines of the note. Stepping over the three characters just written keeps the
    // search from finding the same line break for ever.
    for (size_t at = 0; (at = note.find('\n', at)) != std::string::npos; at += 3) note.replace(at, 1, "\n  ");
    out << "  " << note << "\n\n";

    constexpr size_t kLabel = 46;
    constexpr size_t kCell = 12;
    out << padded("  steady frame, starting setting", kLabel) << right(msText(steadyDefault), kCell) << "\n";
    out << padded("  initialise (the plug-in's first call)", kLabel) << right(msText(initialiseMs), kCell)
        << right(framesText(initialiseMs, steadyDefault) + " frames", kCell + 4) << "\n";
    out << padded("  instantiate", kLabel) << right(msText(instantiateMs), kCell)
        << right(framesText(instantiateMs, steadyDefault) + " frames", kCell + 4) << "\n";
    for (int k = 0; k < 3; ++k)
        out << padded("  frame " + std::to_string(k + 1), kLabel) << right(msText(firstFrames[k]), kCell)
            << right(framesText(firstFrames[k], steadyDefault) + " frames", kCell + 4) << "\n";
    // Both rows of the second instance are counted in its own steady frames, not in those of the
    // first.
    out << padded("  second instance: instantiate", kLabel) << right(msText(secondMs), kCell)
        << right(framesText(secondMs, secondSteady) + " frames", kCell + 4) << "\n";
    out << padded("  second instance: first frame", kLabel) << right(msText(secondFirst), kCell)
        << right(framesText(secondFirst, secondSteady) + " frames", kCell + 4) << "\n";

    out << "\nfirst frame after one change, against the steady frame of the new setting, worst first\n";
    out << padded("", kLabel) << right("first", kCell) << right("steady", kCell) << right("first/steady", kCell + 2)
        << "\n";
    for (const Row& r : rows)
        out << padded("  " + r.what, kLabel) << right(msText(r.first), kCell) << right(msText(r.steady), kCell)
            << right(fixedText(r.first / std::max(r.steady, 1e-9), 2), kCell + 2) << "\n";
    return true;
}

}  // namespace oruhost
