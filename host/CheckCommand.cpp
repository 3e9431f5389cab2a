// oruhost check: a validator for any FFGL 2 plug-in. It answers the questions
// a host's developer would ask before trusting a plug-in: does every boundary
// call answer sanely, does it draw valid premultiplied pictures, does it hand
// the GL context back as it got it, does it leave GL objects behind. One line
// per check, written as soon as it is known; a failure is what would break a
// show, a warning what hosts live with. Non-zero exit on any failure.
#include "CheckSteps.h"
#include "Commands.h"
#include "CrashLine.h"
#include "GLObjectCensus.h"
#include "HostText.h"
#include "JsonOut.h"
#include "ParameterChecks.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <utility>

namespace oruhost {

using namespace ffgl;

namespace {

// Drives one plug-in through a whole host session and turns what it answers and draws into report
// lines and an exit code. runCheck turns the options into a Plan whose frame numbers, tempo and
// sizes are all derived from the frame count, size and instance count, and checkPlugin then works
// through it: open the session, question the plug-in, make the instances, draw the frames, tear
// down. During the frame loop faults are not reported as they happen; FrameFault keeps the first
// of each sort, and the lines follow the loop. The teardown order matters: the leak check needs
// the other instances deleted and the plug-in still initialised, and the contract report comes
// last so that it covers the calls before it.
constexpr double kFps = 60.0;
constexpr float kValidTolerance = 2.0f / 1024.0f;  // half-float rounding
constexpr float kSameTolerance = 1.5f / 255.0f;
constexpr long long kMaxFrames = 100000;
constexpr long long kMaxInstances = 16;
// Two rounds at least are needed: only the growth of the last round is reported, so the first may
// fill a cache without counting as a leak.
constexpr int kLeakRounds = 2;

// Built once in runCheck and passed on as const; each frame number in it is derived from `frames`,
// so a change to one derivation has to keep the others inside the run.
struct Plan {
    std::string pluginPath;
    std::string inputPath;
    std::string inputPath2;
    bool allowIdentity = false;
    int frames = 0;
    int defaultFrames = 0;  // at default values before the sweep, and again after it
    int resizeFrame = 0;
    float bpm = 0.0f;       // one bar over half the run: the bar phase wraps in the middle
    Size size;
    Size resized;
    std::vector<Size> sizes;  // one per instance
    std::optional<Image> picture;   // --in: every first input, scaled to its instance's size
    std::optional<Image> picture2;  // --in2: a mixer's second input
    // Hands out pointers into this Plan, null for a picture that was not given, so the Plan must
    // outlive every use of the result.
    InputPictures pictures() const {
        return InputPictures{picture ? &*picture : nullptr, picture2 ? &*picture2 : nullptr};
    }
    // Mutable because checkPlugin sees a const Plan and still has to tell runCheck that the run
    // ends as a usage error, without summary or JSON.
    mutable bool usageError = false;  // the plug-in does not take what was given
};

// Cycles by index: instance 0 draws into RGBA16F, 1 into RGBA8, 2 into RGBA32F, and 3 is RGBA16F
// again. A run with fewer than three instances does not reach all the formats.
HostTarget::Format formatOf(size_t instance) {
    // Float targets show values a plug-in leaves above 1; an 8-bit one is what most hosts draw into.
    static const HostTarget::Format kFormats[] = {HostTarget::Format::RGBA16F, HostTarget::Format::RGBA8,
                                                  HostTarget::Format::RGBA32F};
    return kFormats[instance % 3];
}

// Instances in pairs of a landscape and a portrait size, each pair smaller than
// the one before, as a layer and its previews would be.
std::vector<Size> instanceSizes(const Size& first, int count) {
    std::vector<Size> sizes;
    for (int k = 0; k < count; ++k) {
        // For 1920x1080 and four instances this gives 1920x1080, 1200x1800, 960x540 and 600x900:
        // odd ones take 5/8 of the width and 5/3 of the height, and the divisor grows by one with
        // each pair.
        const int w = k % 2 == 0 ? first.width : first.width * 5 / 8;
        const int h = k % 2 == 0 ? first.height : first.height * 5 / 3;
        const int scale = k / 2 + 1;
        // The floor of 16 keeps the divisions from reaching zero when a small size meets a high
        // instance count.
        sizes.push_back(Size{std::max(16, w / scale), std::max(16, h / scale)});
    }
    return sizes;
}

// The first fault of one sort during the frame loop. Later ones are dropped, so a plug-in that
// fails in each of a thousand frames still yields one line, naming the frame where it began.
struct FrameFault {
    int frame = -1;
    std::string what;
    bool seen() const { return frame >= 0; }
    void note(int f, const std::string& text) {
        // The guard makes the first note stick; a frame of -1 means nothing was noted, so callers
        // must pass frames from 0 up.
        if (!seen()) *this = {f, text};
    }
    std::string text() const { return "frame " + std::to_string(frame) + ": " + what; }
};

// One instance with the input textures it draws from. `inputs` holds bare pointers into
// `textures`, which owns them, so the two must change together.
struct Rendered {
    std::unique_ptr<HostInstance> instance;
    std::vector<std::unique_ptr<InputTexture>> textures;
    std::vector<InputTexture*> inputs;
    Size size;

    bool upload(uint32_t count, const Size& s, const InputPictures& pictures, std::string& error) {
        size = s;
        if (!uploadInputs(count, s.width, s.height, pictures, textures, error)) return false;
        // The pointer list is rebuilt after each upload because an upload may replace the textures
        // the old pointers led to. On failure it returns before this, and the caller must then
        // stop drawing with this set.
        inputs.clear();
        for (auto& t : textures) inputs.push_back(t.get());
        return true;
    }
};

// An instance made, drawn and deleted, kLeakRounds times after the others
// are gone: what each round leaves alive is a leak that grows with every
// clip a show triggers. A plug-in's first round may fill a cache it keeps.
void checkLeaks(CheckReport& report, HostSession& session, const Plan& plan, uint32_t inputCount) {
    std::string error;
    Rendered round;
    if (!round.upload(inputCount, plan.size, plan.pictures(), error)) {
        report.fail("host could not upload its test card: " + error);
        return;
    }
    // Taken after the upload, so the host's own input textures are part of the baseline and do not
    // look like a leak of the plug-in.
    GLObjectCensus before = GLObjectCensus::take();
    std::string left;
    for (int r = 0; r < kLeakRounds; ++r) {
        {
            // The inner block ends the HostInstance's life before the census below, so nothing it
            // lets go of on destruction is still counted.
            HostInstance instance(session, HostTarget::Format::RGBA8);
            if (!instance.create(plan.size.width, plan.size.height, error)) {
                report.fail("a new instance after the others were deleted: " + error);
                return;
            }
            // Drawing one frame matters because a plug-in may create its GL objects only when it
            // first draws. The result is not looked at here; the frame loop has judged drawing
            // already.
            instance.renderFrame(timingForFrame(0, kFps, plan.bpm), round.inputs);
            instance.destroy();
        }
        const GLObjectCensus after = GLObjectCensus::take();
        // Overwritten in each round and measured against the end of the round before. If round one
        // leaves 3 textures and round two none, `left` ends empty and the check passes; if both
        // leave 3, it reports the growth of round two alone.
        left = GLObjectCensus::growth(before, after);
        before = after;
    }
    report.require(left.empty(), "no GL objects left by an instance made, drawn and deleted",
                   "each one leaves " + left);
}

// Sorts what the call monitor collected into three groups and counts equal issues together, so a
// fault repeated in every frame becomes one line with its number of times. Faults marked as the
// host's own are kept apart, so the plug-in is not blamed for them, though they still fail the
// run.
void reportContract(CheckReport& report, HostSession& session) {
    std::map<std::string, size_t> errors, state, host;
    for (const CallIssue& issue : session.monitor().issues()) {
        const std::string key = issue.call + ": " + issue.violation.name;
        if (issue.byHost)
            ++host[key];
        else if (issue.violation.name.rfind("GL error", 0) == 0)
            ++errors[key];
        else
            ++state[key];
    }
    const std::string calls = std::to_string(session.monitor().callsChecked()) + " calls";
    auto reportIssues = [&](const std::map<std::string, size_t>& found, const std::string& what) {
        if (found.empty()) report.ok(what + " (" + calls + ")");
        for (const auto& [key, n] : found) report.fail(what + ": " + key + " (" + std::to_string(n) + " times)");
    };
    reportIssues(errors, "no GL errors caused by the plug-in");
    reportIssues(state, "GL context contract kept after every call");
    for (const auto& [key, n] : host) report.fail("host fault, not the plug-in's: " + key);
}

// Runs every check it can; returns early only when nothing further can be
// checked.
void checkPlugin(CheckReport& report, const Plan& plan) {
    std::string error;
    std::unique_ptr<HostSession> session = HostSession::open(plan.pluginPath, std::cerr, error);
    if (!session) {
        report.fail("load: " + error);
        reportError(error, kExitFailure);
        return;
    }
    report.ok("load " + plan.pluginPath);
    // The limit comes from the GL context, so it can only be tested once the session is open, and
    // it is tested before the plug-in is asked anything.
    for (const Size& s : plan.sizes) {
        if (s.width > session->maxSide() || s.height > session->maxSide()) {
            report.fail("stopped: " + sizeText(s) + " is past this GL context's largest side, " +
                        std::to_string(session->maxSide()));
            return;
        }
    }
    PluginModule& module = session->module();
    PrototypeFacts facts;
    // Fills `facts`, which the rest of this function reads, and starts the plug-in on the way. A
    // false return has already been reported.
    if (!checkPrototype(report, *session, facts)) return;
    const uint32_t inputCount = session->inputCount();
    // A second picture for a plug-in with fewer than two inputs is the user's mistake, not the
    // plug-in's, so it adds no failure and ends with the usage exit code.
    if (plan.picture2 && inputCount < 2) {
        plan.usageError = true;
        reportError(secondInputMisfit(inputCount), kExitUsage);
        return;
    }
    if (inputCount > 0 && plan.picture)
        report.ok("input 1: " + printable(plan.inputPath) + " (" + std::to_string(plan.picture->width) + "x" +
                  std::to_string(plan.picture->height) + ", scaled to each instance's size)");
    if (inputCount > 1 && plan.picture2)
        report.ok("input 2: " + printable(plan.inputPath2) + " (" + std::to_string(plan.picture2->width) + "x" +
                  std::to_string(plan.picture2->height) + ", scaled to each instance's size)");

    // Several instances at several sizes and target formats, as a layer and its previews would be.
    std::vector<Rendered> rendered(plan.sizes.size());
    std::vector<std::string> made;
    for (size_t k = 0; k < rendered.size(); ++k) {
        Rendered& r = rendered[k];
        r.instance = std::make_unique<HostInstance>(*session, formatOf(k));
        if (!r.instance->create(plan.sizes[k].width, plan.sizes[k].height, error)) {
            report.fail(error);
            report.fail("stopped: no instances to render with");
            return;
        }
        if (!r.upload(inputCount, plan.sizes[k], plan.pictures(), error)) {
            report.fail("host could not upload its test card: " + error);
            return;
        }
        made.push_back(sizeText(plan.sizes[k]) + " " + formatName(formatOf(k)));
        module.setHostInfo(r.instance->handle(), "oruhost", "1.0");
    }
    bool distinct = true;
    for (size_t k = 1; k < rendered.size(); ++k)
        distinct = distinct && rendered[k].instance->handle() != rendered[k - 1].instance->handle();
    report.require(distinct, "INSTANTIATE_GL at " + join(made, ", "), "two answered the same instance");
    // Has to come before the frame loop: it compares parameters with their defaults, and the sweep
    // changes them on this same instance.
    checkInstanceAnswers(report, *rendered[0].instance, facts);

    // The sweep: each parameter through its values, one at a time, spread
    // over the middle frames, on the first instance.
    std::vector<std::pair<const ParameterInfo*, ParameterSetting>> steps;
    for (const ParameterInfo& p : facts.parameters) {
        for (const ParameterSetting& s : sweepSettings(p)) steps.emplace_back(&p, s);
    }
    // At least 1 for any accepted count: 3 frames leave 3 - 2 * 1 = 1, and 240 leave 240 - 2 * 20
    // = 200.
    const int sweepFrames = plan.frames - 2 * plan.defaultFrames;
    std::map<int, std::vector<size_t>> stepsAtFrame;
    // Spreads the steps evenly: with 240 frames and 50 steps, step 0 falls on frame 20, step 1 on
    // 24 and step 49 on 216. With more steps than sweep frames several share a frame and are
    // applied in order; 400 steps put two on each. The index stays below steps.size(), so no step
    // lands in the closing default frames, and with no steps the division is never reached.
    for (size_t i = 0; i < steps.size(); ++i)
        stepsAtFrame[plan.defaultFrames + static_cast<int>(i * static_cast<size_t>(sweepFrames) / steps.size())].push_back(i);

    const OutputColour colour = session->colour().output;
    HostInstance& first = *rendered[0].instance;
    FrameFault processFault, setFault, readBackFault, invalidOutput, resizeFault;
    // Both flags start true and one frame that differs clears them for good, so a plug-in that is
    // flat or passes its input through for only part of the run is not warned about. Without an
    // input the identity question starts out as no.
    bool flatEveryFrame = true;
    bool identityEveryFrame = inputCount > 0;
    // What the first instance would draw if it passed its input through, premultiplied like the
    // output it is compared with.
    PremultipliedImage firstCard = premultiply(inputPicture(plan.pictures(), 0, plan.size.width, plan.size.height));
    int processCalls = 0;
    for (int frame = 0; frame < plan.frames; ++frame) {
        crashline::setFrame(frame);
        report.progress("frame " + std::to_string(frame + 1) + " of " + std::to_string(plan.frames));
        // Only the first instance is resized, before this frame's parameters are set and before it
        // draws. A refused RESIZE is noted and the run goes on, while a failed upload is the
        // host's trouble and ends it.
        if (frame == plan.resizeFrame) {
            if (!first.resize(plan.resized.width, plan.resized.height, error)) resizeFault.note(frame, error);
            if (!rendered[0].upload(inputCount, plan.resized, plan.pictures(), error)) {
                report.fail("host could not upload its test card: " + error);
                return;
            }
            // The reference picture has to follow the new size, or the identity comparison would
            // set pictures of two sizes against each other.
            firstCard = premultiply(inputPicture(plan.pictures(), 0, plan.resized.width, plan.resized.height));
        }
        for (size_t i : stepsAtFrame[frame]) {
            const ParameterInfo& p = *steps[i].first;
            const ParameterSetting& step = steps[i].second;
            // A refused value is not read back, so one refusal does not also show up as a
            // read-back fault.
            if (!first.apply(step)) {
                setFault.note(frame, "SET_PARAMETER " + step.description + " answered failure");
                continue;
            }
            if (!readsBack(p)) continue;
            if (step.kind == ValueKind::Text) {
                const std::optional<std::string> back = module.getParameterText(first.handle(), p.index);
                // A failed read is an empty optional, which differs from any text, so failure and
                // a wrong string take the same path.
                if (back != step.text)
                    readBackFault.note(frame, step.description + " reads back " +
                                                  (back ? "\"" + printable(*back) + "\"" : std::string("failure")));
                continue;
            }
            const std::optional<float> back = module.getParameter(first.handle(), p.index);
            // Relative above 1 and absolute below: 0.5 may come back off by 0.0001, 2000 by 0.2,
            // since a float carries only about seven digits.
            const float tolerance = 1e-4f * std::max(1.0f, std::fabs(step.value));
            if (!back || std::fabs(*back - step.value) > tolerance)
                readBackFault.note(frame, step.description + " reads back " +
                                              (back ? fixedText(*back) : std::string("failure")));
        }
        // One timing for all instances of a frame, so they draw the same moment as a layer and its
        // previews do.
        const FrameTiming timing = timingForFrame(frame, kFps, plan.bpm);
        for (size_t k = 0; k < rendered.size(); ++k) {
            ++processCalls;
            const std::string name = "instance " + std::to_string(k + 1);
            if (!rendered[k].instance->renderFrame(timing, rendered[k].inputs))
                processFault.note(frame, name + " answered PROCESS_OPENGL with failure");
            // Read back even after PROCESS_OPENGL answered failure, so one bad frame can note both
            // a process fault and an invalid output.
            const PremultipliedImage out = rendered[k].instance->target().read();
            const PremultipliedVerdict verdict = checkOutput(out, colour, kValidTolerance);
            if (!verdict.valid()) invalidOutput.note(frame, name + " (" + formatName(formatOf(k)) + "): " + verdict.describe());
            // Only the first instance goes further: it alone receives the sweep, and firstCard has
            // its size.
            if (k != 0) continue;
            flatEveryFrame = flatEveryFrame && isFlat(out, kSameTolerance);
            identityEveryFrame = identityEveryFrame && maxDifference(out, firstCard) <= kSameTolerance;
        }
    }
    report.endProgress();
    crashline::setFrame(-1);

    // The message arguments are built whether or not the check passes, so text() must also work on
    // a fault that was never noted.
    report.require(!processFault.seen(),
                   std::to_string(plan.frames) + " frames on " + std::to_string(rendered.size()) + " instance(s) (" +
                       std::to_string(processCalls) + " PROCESS_OPENGL calls, bar phase wrapping at frame " +
                       std::to_string(plan.frames / 2) + ")",
                   processFault.text());
    report.expect(!setFault.seen(),
                  "parameter sweep: " + std::to_string(steps.size()) + " values set through ranges, options, strings and buffers",
                  setFault.text());
    report.expect(!readBackFault.seen(), "GET_PARAMETER reads back every value set (events and buffers aside)",
                  readBackFault.text());
    // Uses `what` and not text(), because the line already names the frame.
    report.require(!resizeFault.seen(), "RESIZE to " + sizeText(plan.resized) + " at frame " + std::to_string(plan.resizeFrame),
                   resizeFault.what);
    report.require(!invalidOutput.seen(),
                   colour == OutputColour::Straight
                       ? "valid straight output in every frame (finite, 0..1; colour above alpha is straight colour)"
                       : "valid premultiplied output in every frame (finite, 0..1, rgb <= alpha)",
                   invalidOutput.text());
    report.expect(!flatEveryFrame, "output not flat", "every pixel is the same in every frame");
    // The order of cases matters: a source has no input to equal, and --allow-identity only counts
    // once the output really did equal the input throughout.
    if (inputCount == 0) {
        report.okAllowed("output not equal to the input", "a source has no input");
    } else if (!identityEveryFrame) {
        report.ok("output not equal to the input");
    } else if (plan.allowIdentity) {
        report.okAllowed("output not equal to the input", "identity allowed");
    } else {
        report.warn("output not equal to the input: it equals the input in every frame, through the whole sweep "
                    "(use --allow-identity for a pass-through)");
    }

    bool destroyed = true;
    // destroy() stands on the left of && so that it runs for each instance; the other way round,
    // the first failure would skip the rest and leave them alive for the leak check.
    for (Rendered& r : rendered) destroyed = r.instance->destroy() && destroyed;
    report.expect(destroyed, "DEINSTANTIATE_GL of every instance", "answered failure");
    checkLeaks(report, *session, plan, inputCount);
    report.expect(session->finish(), "DEINITIALISE", "answered failure");
    reportContract(report, *session);
}

}  // namespace

// Options are checked before anything is loaded, and each bad one returns at once with the usage
// exit code. Afterwards the exit code depends on failures alone, so warnings still give 0.
int runCheck(const CheckOptions& options) {
    std::string error;
    Plan plan;
    plan.pluginPath = options.pluginPath;
    plan.allowIdentity = options.allowIdentity;
    const std::optional<long long> frames = parseInteger(options.frames);
    // Three is the least that leaves a frame at defaults, one for the sweep and one after it. The
    // upper bound also makes the cast to int below harmless.
    if (!frames || *frames < 3 || *frames > kMaxFrames)
        return reportError("bad --frames '" + printable(options.frames) + "': expected 3.." + std::to_string(kMaxFrames),
                           kExitUsage);
    const std::optional<long long> instances = parseInteger(options.instances);
    if (!instances || *instances < 1 || *instances > kMaxInstances)
        return reportError("bad --instances '" + printable(options.instances) + "': expected 1.." +
                               std::to_string(kMaxInstances),
                           kExitUsage);
    const std::optional<Size> size = parseSize(options.size, 65536, error);
    if (!size) return reportError(error, kExitUsage);
    plan.frames = static_cast<int>(*frames);
    plan.defaultFrames = std::max(1, plan.frames / 12);
    plan.resizeFrame = plan.frames * 2 / 3;
    // One bar of four beats lasts half the run: 240 frames at 60 per second make 120 frames or 2
    // seconds a bar, which is 4 * 60 * 60 / 120 = 120 bpm. Very short runs get a very high tempo,
    // 9600 bpm for 3 frames.
    plan.bpm = static_cast<float>(4.0 * 60.0 * kFps / (plan.frames / 2.0));
    plan.size = *size;
    // Changes the proportions as well as the size: 1920x1080 becomes 2400x1500, so a plug-in that
    // keeps its old aspect ratio is put to the test too.
    plan.resized = Size{size->width * 5 / 4, size->height * 25 / 18};
    plan.sizes = instanceSizes(*size, static_cast<int>(*instances));
    // The pairs hold pointers, so a loaded picture lands directly in the plan; an empty path
    // leaves its optional unset.
    for (const auto& [path, picture] : {std::pair{&options.inputPath, &plan.picture},
                                        std::pair{&options.inputPath2, &plan.picture2}}) {
        if (path->empty()) continue;
        Image image;
        if (!loadImage(*path, image, error)) return reportError(error, kExitUsage);
        *picture = std::move(image);
    }
    plan.inputPath = options.inputPath;
    plan.inputPath2 = options.inputPath2;

    CheckReport report(std::cout, std::cerr, stderrIsTerminal());
    // Covers only the time in which plug-in code runs; the summary and JSON are written after
    // uninstall.
    crashline::install("check");
    checkPlugin(report, plan);
    crashline::uninstall();
    // Needed again here because checkPlugin can return from the middle of the frame loop, before
    // its own endProgress.
    report.endProgress();
    if (plan.usageError) return kExitUsage;
    // Flushed before the JSON is written, so the summary is out even if that write fails.
    std::cout << report.summary() << "\n" << std::flush;
    if (!options.jsonPath.empty()) {
        JsonValue json = JsonValue::object();
        json.set("command", JsonValue::string("check"));
        json.set("plugin", JsonValue::string(plan.pluginPath));
        // A reference into `json`, used only until the next json.set; a later use could find the
        // array moved.
        JsonValue& checks = json.set("checks", JsonValue::array());
        for (const CheckLine& line : report.lines()) {
            JsonValue& check = checks.push(JsonValue::object());
            check.set("level", JsonValue::string(line.level));
            check.set("text", JsonValue::string(line.text));
        }
        json.set("failures", JsonValue::integer(report.failures()));
        json.set("warnings", JsonValue::integer(report.warnings()));
        json.set("result", JsonValue::string(report.failures() ? "fail" : "ok"));
        json.set("summary", JsonValue::string(report.summary()));
        // A report that cannot be written fails the command even when the plug-in passed, so a
        // script does not go on without its file.
        if (!writeJson(options.jsonPath, json, error)) return reportError(error, kExitFailure);
    }
    return report.failures() ? kExitFailure : 0;
}

}  // namespace oruhost
