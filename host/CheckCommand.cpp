// oruhost check: a validator for any FFGL 2 plug-in. It answers the questions
// a host's developer would ask before trusting a plug-in: does every boundary
// call answer sanely, does it draw valid premultiplied pictures, does it hand
// the GL context back as it got it. One line per check; non-zero exit on any
// failure.
#include "Commands.h"
#include "HostSession.h"
#include "HostText.h"
#include "Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>

namespace oruhost {

using namespace ffgl;

namespace {

constexpr int kFrames = 120;
constexpr int kDefaultFrames = 10;   // frames at default values before the sweep
constexpr int kSweepEnd = 110;       // after it, defaults again to the end
constexpr int kResizeFrame = 80;
constexpr double kFps = 60.0;
constexpr float kBpm = 240.0f;       // one bar a second: the bar phase wraps at frame 60
constexpr float kValidTolerance = 2.0f / 1024.0f;  // half-float rounding
constexpr float kSameTolerance = 1.5f / 255.0f;
constexpr uint32_t kMaxSaneParameters = 1024;
constexpr size_t kMaxSaneName = 256;

struct Size2 {
    int width;
    int height;
};
constexpr Size2 kSizeA{256, 144};
constexpr Size2 kSizeB{160, 240};
constexpr Size2 kSizeAResized{320, 200};

class Report {
public:
    void ok(const std::string& what) { std::cout << "ok   " << what << "\n"; }
    void okAllowed(const std::string& what, const std::string& why) {
        std::cout << "ok   " << what << " (" << why << ")\n";
    }
    void fail(const std::string& what) {
        std::cout << "FAIL " << what << "\n";
        ++failures_;
    }
    void check(bool good, const std::string& what, const std::string& whyNot) {
        if (good)
            ok(what);
        else
            fail(what + ": " + whyNot);
    }
    int failures() const { return failures_; }

private:
    int failures_ = 0;
};

bool hasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

bool knownType(uint32_t type) {
    switch (type) {
    case FF_TYPE_BOOLEAN:
    case FF_TYPE_EVENT:
    case FF_TYPE_STANDARD:
    case FF_TYPE_OPTION:
    case FF_TYPE_BUFFER:
    case FF_TYPE_INTEGER:
    case FF_TYPE_FILE:
    case FF_TYPE_TEXT: return true;
    default: return false;
    }
}

// What is wrong with one parameter's answers; empty when they are sane.
std::vector<std::string> parameterProblems(const ParameterInfo& p) {
    std::vector<std::string> problems;
    if (!p.name)
        problems.push_back("no name (code 5 failed)");
    else if (p.name->empty() || p.name->size() > kMaxSaneName || hasControl(*p.name))
        problems.push_back("name is empty, too long or has control characters");
    if (!p.type) {
        problems.push_back("no type (code 15 failed)");
        return problems;
    }
    if (!knownType(*p.type)) problems.push_back("unknown type " + std::to_string(*p.type));
    if (!p.defaultValue || !std::isfinite(*p.defaultValue)) {
        problems.push_back("no finite default (code 6)");
    }
    const float def = p.defaultValue.value_or(0.0f);
    switch (*p.type) {
    case FF_TYPE_STANDARD:
    case FF_TYPE_INTEGER:
        if (!p.range) {
            problems.push_back("no range (code 41 failed)");
        } else if (!std::isfinite(p.range->min) || !std::isfinite(p.range->max) || !(p.range->min < p.range->max)) {
            problems.push_back("range " + fixedText(p.range->min) + " .. " + fixedText(p.range->max) +
                               " is not finite and increasing");
        } else if (p.defaultValue && (def < p.range->min || def > p.range->max)) {
            problems.push_back("default " + fixedText(def) + " outside its range " + fixedText(p.range->min) +
                               " .. " + fixedText(p.range->max));
        }
        break;
    case FF_TYPE_BOOLEAN:
    case FF_TYPE_EVENT:
        if (p.defaultValue && def != 0.0f && def != 1.0f)
            problems.push_back("default " + fixedText(def) + " is neither 0 nor 1");
        break;
    case FF_TYPE_OPTION: {
        if (!p.elementCount || *p.elementCount == 0) {
            problems.push_back("an option parameter without elements (code 31)");
            break;
        }
        bool defaultIsAnOption = false;
        for (size_t e = 0; e < p.elements.size(); ++e) {
            const ParameterElement& el = p.elements[e];
            if (el.label.empty() || el.label.size() > kMaxSaneName || hasControl(el.label))
                problems.push_back("element " + std::to_string(e) + " has no sane label (code 35)");
            if (!el.value || !std::isfinite(*el.value))
                problems.push_back("element " + std::to_string(e) + " has no finite value (code 36)");
            else if (*el.value == def)
                defaultIsAnOption = true;
        }
        if (p.defaultValue && !defaultIsAnOption)
            problems.push_back("default " + fixedText(def) + " is not the value of any element");
        break;
    }
    default: break;
    }
    return problems;
}

// The values a sweep sets, in order, for one parameter.
std::vector<float> sweepValues(const ParameterInfo& p) {
    std::vector<float> values;
    if (!p.type) return values;
    switch (*p.type) {
    case FF_TYPE_STANDARD:
    case FF_TYPE_INTEGER: {
        if (!p.range || !(p.range->min < p.range->max)) break;
        const float lo = p.range->min;
        const float hi = p.range->max;
        values = {lo, lo + (hi - lo) * 0.25f, lo + (hi - lo) * 0.5f, lo + (hi - lo) * 0.75f, hi};
        if (*p.type == FF_TYPE_INTEGER) {
            for (float& v : values) v = std::round(v);
        }
        break;
    }
    case FF_TYPE_OPTION:
        for (const ParameterElement& e : p.elements) {
            if (e.value) values.push_back(*e.value);
        }
        break;
    case FF_TYPE_BOOLEAN:
    case FF_TYPE_EVENT: values = {1.0f, 0.0f, 1.0f}; break;
    default: break;
    }
    if (!values.empty() && p.defaultValue) values.push_back(*p.defaultValue);  // back to where it was
    return values;
}

struct SweepStep {
    uint32_t index;
    float value;
};

struct FrameFault {
    int frame = -1;
    std::string what;
    bool seen() const { return frame >= 0; }
};

// Runs every check it can; returns early only when nothing further can be
// checked.
void checkPlugin(Report& report, const std::string& pluginPath, bool allowIdentity) {
    std::string error;
    std::unique_ptr<HostSession> session = HostSession::open(pluginPath, std::cerr, error);
    if (!session) {
        report.fail("load: " + error);
        reportError(error, kExitFailure);
        return;
    }
    report.ok("load " + pluginPath);
    PluginModule& module = session->module();

    // Information record, before anything else a host calls.
    const PluginInfoStruct* info = module.info();
    if (!info) {
        report.fail("GET_INFO answered failure");
        return;
    }
    {
        const std::string id(info->PluginUniqueID, sizeof(info->PluginUniqueID));
        const std::string name(info->PluginName, strnlen(info->PluginName, sizeof(info->PluginName)));
        std::vector<std::string> problems;
        if (info->APIMajorVersion != 2) problems.push_back("API major " + std::to_string(info->APIMajorVersion) + ", not 2");
        if (hasControl(id) || id.find('\0') != std::string::npos) problems.push_back("id is not 4 printable characters");
        if (name.empty() || hasControl(name)) problems.push_back("name is empty or has control characters");
        if (info->PluginType > FF_MIXER) problems.push_back("unknown plug-in type " + std::to_string(info->PluginType));
        report.check(problems.empty(),
                     "GET_INFO: id \"" + printable(id) + "\", name \"" + printable(name) + "\", API " +
                         std::to_string(info->APIMajorVersion) + "." + std::to_string(info->APIMinorVersion) +
                         ", type " + pluginTypeName(info->PluginType),
                     join(problems, "; "));
    }
    if (!session->start(error)) {
        report.fail(error);
        return;
    }
    report.ok("INITIALISE_V2");
    {
        const PluginExtendedInfoStruct* ext = module.extendedInfo();
        report.check(ext != nullptr,
                     ext ? "GET_EXTENDED_INFO: version " + std::to_string(ext->PluginMajorVersion) + "." +
                               std::to_string(ext->PluginMinorVersion)
                         : std::string("GET_EXTENDED_INFO"),
                     "answered failure");
    }

    // The parameter list from the prototype.
    const std::optional<uint32_t> count = module.numParameters();
    if (!count || *count > kMaxSaneParameters) {
        report.fail("GET_NUM_PARAMETERS: " + (count ? std::to_string(*count) + " is not sane" : "answered failure"));
        return;
    }
    std::vector<ParameterInfo> parameters = queryParameters(module, nullptr);
    {
        std::vector<std::string> problems;
        for (const ParameterInfo& p : parameters) {
            for (const std::string& problem : parameterProblems(p))
                problems.push_back("parameter " + std::to_string(p.index) + " (" + printable(p.label()) + "): " + problem);
        }
        if (problems.empty()) {
            report.ok("parameters: " + std::to_string(parameters.size()) + " with sane name, type, default, range and options");
        } else {
            for (const std::string& problem : problems) report.fail(problem);
        }
    }

    // Codes of the old CPU interface and codes nobody defined.
    {
        const uint32_t codes[] = {FF_INITIALISE, FF_PROCESS_FRAME, FF_INSTANTIATE, FF_DEINSTANTIATE,
                                  FF_PROCESS_FRAME_COPY, 60, 200, 0xFFFFu};
        std::vector<std::string> wrong;
        for (uint32_t code : codes) {
            if (module.call(code, mixedUInt(0), nullptr).UIntValue != kFailure) wrong.push_back(std::to_string(code));
        }
        report.check(wrong.empty(), "old-interface and unknown codes answer failure",
                     "codes " + join(wrong, ", ") + " did not");
    }
    // Indices one past the end.
    const uint32_t past = *count;
    {
        // The raw 32-bit member, as hosts test it: a null pointer is no failure.
        auto failed = [&](uint32_t code, FFMixed input) {
            return module.call(code, input, nullptr).UIntValue == kFailure;
        };
        std::vector<std::string> wrong;
        for (uint32_t code : {FF_GET_PARAMETER_NAME, FF_GET_PARAMETER_TYPE, FF_GET_PARAMETER_DEFAULT,
                              FF_GET_NUM_PARAMETER_ELEMENTS}) {
            if (!failed(code, mixedUInt(past))) wrong.push_back(functionName(code));
        }
        GetRangeStruct range{};
        range.parameterNumber = past;
        if (!failed(FF_GET_RANGE, mixedPtr(&range))) wrong.push_back("GET_RANGE");
        for (const ParameterInfo& p : parameters) {
            if (p.type != FF_TYPE_OPTION || !p.elementCount) continue;
            GetParameterElementNameStruct element{p.index, *p.elementCount};
            if (!failed(FF_GET_PARAMETER_ELEMENT_NAME, mixedPtr(&element))) {
                wrong.push_back("GET_PARAMETER_ELEMENT_NAME of parameter " + std::to_string(p.index));
                break;
            }
        }
        report.check(wrong.empty(), "parameter index " + std::to_string(past) + " (one past the end) answers failure",
                     join(wrong, ", ") + " did not");
    }
    // Capabilities.
    const uint32_t setTimeCap = module.pluginCaps(FF_CAP_SET_TIME);
    const uint32_t minInputs = module.pluginCaps(FF_CAP_MINIMUM_INPUT_FRAMES);
    const uint32_t maxInputs = module.pluginCaps(FF_CAP_MAXIMUM_INPUT_FRAMES);
    {
        std::vector<std::string> problems;
        if (setTimeCap != kSupported && setTimeCap != kUnsupported) problems.push_back("set-time is neither 0 nor 1");
        if (minInputs == kFailure || maxInputs == kFailure || minInputs > maxInputs || maxInputs > 64)
            problems.push_back("inputs " + std::to_string(minInputs) + ".." + std::to_string(maxInputs) + " are not sane");
        if (info->PluginType == FF_EFFECT && minInputs == 0 && maxInputs == 0)
            problems.push_back("an effect that takes no input");
        report.check(problems.empty(),
                     "GET_PLUGIN_CAPS: set-time " + std::to_string(setTimeCap) + ", inputs " +
                         std::to_string(minInputs) + ".." + std::to_string(maxInputs),
                     join(problems, "; "));
    }
    const uint32_t inputCount = session->inputCount();

    // Calls that need an instance, without one.
    {
        std::vector<std::string> wrong;
        if (module.getParameter(nullptr, 0)) wrong.push_back("GET_PARAMETER");
        if (module.setParameter(nullptr, 0, 0.0f)) wrong.push_back("SET_PARAMETER");
        ProcessOpenGLStruct empty{};
        if (module.process(nullptr, empty)) wrong.push_back("PROCESS_OPENGL");
        report.check(wrong.empty(), "instance calls without an instance answer failure", join(wrong, ", ") + " did not");
    }

    // Two instances at two sizes, as a preview and a layer would be.
    HostInstance a(*session, HostTarget::Format::RGBA16F);
    HostInstance b(*session, HostTarget::Format::RGBA16F);
    const bool createdA = a.create(kSizeA.width, kSizeA.height, error);
    if (!createdA) report.fail(error);
    const bool createdB = createdA && b.create(kSizeB.width, kSizeB.height, error);
    if (createdA && !createdB) report.fail(error);
    if (!createdA || !createdB) {
        report.fail("stopped: no instances to render with");
        return;
    }
    report.check(a.handle() != b.handle(),
                 "INSTANTIATE_GL at " + std::to_string(kSizeA.width) + "x" + std::to_string(kSizeA.height) + " and " +
                     std::to_string(kSizeB.width) + "x" + std::to_string(kSizeB.height),
                 "both answered the same instance");
    module.setHostInfo(a.handle(), "oruhost", "1.0");
    module.setHostInfo(b.handle(), "oruhost", "1.0");

    // Instance answers.
    {
        a.bind();
        std::vector<std::string> wrong;
        for (const ParameterInfo& p : parameters) {
            const std::optional<std::string> display = module.parameterDisplayName(a.handle(), p.index);
            if (!display || display->empty() || hasControl(*display)) wrong.push_back(std::to_string(p.index));
        }
        report.check(wrong.empty(), "GET_PARAM_DISPLAY_NAME for every parameter",
                     "no sane display name for parameter(s) " + join(wrong, ", "));
        std::vector<std::string> pastWrong;
        if (module.getParameter(a.handle(), past)) pastWrong.push_back("GET_PARAMETER");
        if (module.setParameter(a.handle(), past, 0.0f)) pastWrong.push_back("SET_PARAMETER");
        if (module.parameterDisplayName(a.handle(), past)) pastWrong.push_back("GET_PARAM_DISPLAY_NAME");
        if (maxInputs != kFailure && module.inputStatus(a.handle(), maxInputs)) pastWrong.push_back("GET_INPUT_STATUS");
        report.check(pastWrong.empty(), "instance calls with an index past the end answer failure",
                     join(pastWrong, ", ") + " did not");
        std::vector<std::string> defaultsWrong;
        for (const ParameterInfo& p : parameters) {
            const std::optional<float> v = module.getParameter(a.handle(), p.index);
            if (p.defaultValue && (!v || *v != *p.defaultValue)) defaultsWrong.push_back(std::to_string(p.index));
        }
        report.check(defaultsWrong.empty(), "a new instance holds the defaults (GET_PARAMETER)",
                     "parameter(s) " + join(defaultsWrong, ", ") + " differ");
    }

    // The sweep: each parameter through its range or options, one at a time,
    // spread over the middle frames.
    std::vector<SweepStep> steps;
    for (const ParameterInfo& p : parameters) {
        for (float v : sweepValues(p)) steps.push_back(SweepStep{p.index, v});
    }
    std::map<int, std::vector<SweepStep>> stepsAtFrame;
    for (size_t i = 0; i < steps.size(); ++i) {
        const int frame = kDefaultFrames + static_cast<int>(i * (kSweepEnd - kDefaultFrames) / steps.size());
        stepsAtFrame[frame].push_back(steps[i]);
    }

    // Inputs: the test card at each instance's size.
    auto makeInputs = [&](const Size2& size, int variantBase, std::vector<std::unique_ptr<InputTexture>>& owned,
                          std::vector<InputTexture*>& view, std::vector<PremultipliedImage>& cards) {
        owned.clear();
        view.clear();
        cards.clear();
        for (uint32_t i = 0; i < inputCount; ++i) {
            const Image card = makeTestCard(size.width, size.height, variantBase + static_cast<int>(i));
            owned.push_back(std::make_unique<InputTexture>());
            if (!owned.back()->upload(card, error)) return false;
            view.push_back(owned.back().get());
            cards.push_back(premultiply(card));
        }
        return true;
    };
    std::vector<std::unique_ptr<InputTexture>> ownedA, ownedB;
    std::vector<InputTexture*> inputsA, inputsB;
    std::vector<PremultipliedImage> cardsA, cardsB;
    if (!makeInputs(kSizeA, 0, ownedA, inputsA, cardsA) || !makeInputs(kSizeB, 3, ownedB, inputsB, cardsB)) {
        report.fail("host could not upload its test card: " + error);
        return;
    }

    FrameFault processFault, setFault, readBackFault, invalidOutput;
    PremultipliedImage defaultFrame;
    int processCalls = 0;
    bool resized = false;
    std::string resizeError;
    for (int frame = 0; frame < kFrames; ++frame) {
        if (frame == kResizeFrame) {
            resized = a.resize(kSizeAResized.width, kSizeAResized.height, resizeError);
            if (!makeInputs(kSizeAResized, 0, ownedA, inputsA, cardsA)) {
                report.fail("host could not upload its test card: " + error);
                return;
            }
        }
        for (const SweepStep& step : stepsAtFrame[frame]) {
            if (!a.setParameter(step.index, step.value) && !setFault.seen()) {
                setFault = {frame, "SET_PARAMETER " + std::to_string(step.index) + " = " + fixedText(step.value) +
                                       " answered failure"};
                continue;
            }
            const std::optional<float> back = module.getParameter(a.handle(), step.index);
            const float tolerance = 1e-4f * std::max(1.0f, std::fabs(step.value));
            if ((!back || std::fabs(*back - step.value) > tolerance) && !readBackFault.seen())
                readBackFault = {frame, "parameter " + std::to_string(step.index) + " set to " + fixedText(step.value) +
                                            " reads back " + (back ? fixedText(*back) : std::string("failure"))};
        }
        const FrameTiming timing = timingForFrame(frame, kFps, kBpm);
        struct Job {
            HostInstance& instance;
            std::vector<InputTexture*>& inputs;
            const char* name;
        };
        for (Job job : {Job{a, inputsA, "A"}, Job{b, inputsB, "B"}}) {
            ++processCalls;
            if (!job.instance.renderFrame(timing, job.inputs) && !processFault.seen())
                processFault = {frame, std::string("instance ") + job.name + " answered PROCESS_OPENGL with failure"};
            const PremultipliedImage out = job.instance.target().read();
            const PremultipliedVerdict verdict = checkPremultiplied(out, kValidTolerance);
            if (!verdict.valid() && !invalidOutput.seen())
                invalidOutput = {frame, std::string("instance ") + job.name + ": " + verdict.describe()};
            if (frame == kDefaultFrames - 1 && job.name[0] == 'A') defaultFrame = out;
        }
    }
    auto frameText = [](const FrameFault& f) { return "frame " + std::to_string(f.frame) + ": " + f.what; };
    report.check(!processFault.seen(),
                 std::to_string(kFrames) + " frames on both instances (" + std::to_string(processCalls) +
                     " PROCESS_OPENGL calls, bar phase wrapping at frame 60)",
                 processFault.seen() ? frameText(processFault) : "");
    report.check(!setFault.seen(),
                 "parameter sweep: " + std::to_string(steps.size()) + " values set through ranges and options",
                 setFault.seen() ? frameText(setFault) : "");
    report.check(!readBackFault.seen(), "GET_PARAMETER reads back every value set",
                 readBackFault.seen() ? frameText(readBackFault) : "");
    report.check(resized,
                 "RESIZE to " + std::to_string(kSizeAResized.width) + "x" + std::to_string(kSizeAResized.height) +
                     " at frame " + std::to_string(kResizeFrame),
                 resizeError);
    report.check(!invalidOutput.seen(),
                 "valid premultiplied output in every frame (finite, 0..1, rgb <= alpha; RGBA16F target)",
                 invalidOutput.seen() ? frameText(invalidOutput) : "");
    const std::string at = " at defaults (frame " + std::to_string(kDefaultFrames - 1) + ")";
    report.check(!isFlat(defaultFrame, kSameTolerance), "output not flat" + at, "every pixel is the same");
    if (cardsA.empty()) {
        report.okAllowed("output not equal to the input", "a source has no input");
    } else {
        // cardsA was replaced at the resize; the default frame was drawn before it.
        const Image card = makeTestCard(kSizeA.width, kSizeA.height, 0);
        const bool same = maxDifference(defaultFrame, premultiply(card)) <= kSameTolerance;
        if (!same)
            report.ok("output not equal to the input" + at);
        else if (allowIdentity)
            report.okAllowed("output not equal to the input" + at, "identity allowed");
        else
            report.fail("output not equal to the input" + at + ": it equals the input (use --allow-identity for a pass-through)");
    }

    const bool destroyedA = a.destroy();
    const bool destroyedB = b.destroy();
    report.check(destroyedA && destroyedB, "DEINSTANTIATE_GL of both instances", "answered failure");
    report.check(session->finish(), "DEINITIALISE", "answered failure");

    // The contract, over every call made above.
    std::map<std::string, size_t> errors;
    std::map<std::string, size_t> state;
    std::map<std::string, size_t> host;
    for (const CallIssue& issue : session->monitor().issues()) {
        const std::string key = issue.call + ": " + issue.violation.name;
        if (issue.byHost)
            ++host[key];
        else if (issue.violation.name.rfind("GL error", 0) == 0)
            ++errors[key];
        else
            ++state[key];
    }
    const std::string calls = std::to_string(session->monitor().callsChecked()) + " calls";
    auto reportIssues = [&](const std::map<std::string, size_t>& found, const std::string& what) {
        if (found.empty()) {
            report.ok(what + " (" + calls + ")");
            return;
        }
        for (const auto& [key, n] : found) report.fail(what + ": " + key + " (" + std::to_string(n) + " times)");
    };
    reportIssues(errors, "no GL errors caused by the plug-in");
    reportIssues(state, "GL context contract kept after every call");
    for (const auto& [key, n] : host) report.fail("host fault, not the plug-in's: " + key);
}

}  // namespace

int runCheck(const std::string& pluginPath, bool allowIdentity) {
    Report report;
    checkPlugin(report, pluginPath, allowIdentity);
    std::cout << (report.failures() ? "result: FAIL (" + std::to_string(report.failures()) + " checks failed)"
                                    : std::string("result: ok"))
              << "\n"
              << std::flush;
    return report.failures() ? kExitFailure : 0;
}

}  // namespace oruhost
