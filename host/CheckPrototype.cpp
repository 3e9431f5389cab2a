// oruhost check, the answers: what a host reads before it draws, and what a
// new instance says. Hosts live with loose answers, so these warn; only what
// leaves a host with nothing to use (no information, no initialisation, no
// parameter count) fails.
#include "CheckSteps.h"
#include "HostText.h"
#include "ParameterChecks.h"

#include <cstring>

namespace oruhost {

using namespace ffgl;

namespace {

// Questions a plug-in through its plain entry calls and compares the answers with what the
// interface allows. checkPrototype runs first, without any instance, and fills PrototypeFacts step
// by step: the type from the info, then the parameters, then the input limit. checkInstanceAnswers
// takes those facts later, with a fresh instance, and must run before anything sets a parameter on
// it. Most checks gather their problems in a list and report them as one line, so one bad answer
// does not hide the next.
constexpr uint32_t kMaxSaneParameters = 1024;
// Added where a wrong answer concerns a question that a well-behaved host does not put, to tell
// the reader how little the warning weighs.
const char* const kTolerated = " (hosts never ask)";

// Asks for the info before starting the plug-in, so its name and type are reported even if
// INITIALISE then fails. Returns false only if there is no info or no successful start; oddities
// in the info are reported and the run goes on.
bool checkInfo(CheckReport& report, HostSession& session, PrototypeFacts& facts) {
    PluginModule& module = session.module();
    const PluginInfoStruct* info = module.info();
    if (!info) {
        report.fail("GET_INFO answered failure");
        return false;
    }
    facts.pluginType = info->PluginType;
    // Built with an explicit length because the id is a fixed array without a promised terminator.
    // A NUL inside it therefore stays in the string, where the find below can catch it.
    const std::string id(info->PluginUniqueID, sizeof(info->PluginUniqueID));
    // The name may fill its array to the last byte, so strnlen stops at the first NUL or at the
    // array's end, whichever comes first.
    const std::string name(info->PluginName, strnlen(info->PluginName, sizeof(info->PluginName)));
    std::vector<std::string> problems;
    if (info->APIMajorVersion != 2) problems.push_back("API major " + std::to_string(info->APIMajorVersion) + ", not 2");
    if (hasControl(id) || id.find('\0') != std::string::npos) problems.push_back("id is not 4 printable characters");
    if (name.empty() || hasControl(name)) problems.push_back("name is empty or has control characters");
    if (info->PluginType > FF_MIXER) problems.push_back("unknown plug-in type " + std::to_string(info->PluginType));
    report.expect(problems.empty(),
                  "GET_INFO: id \"" + printable(id) + "\", name \"" + printable(name) + "\", API " +
                      std::to_string(info->APIMajorVersion) + "." + std::to_string(info->APIMinorVersion) + ", type " +
                      pluginTypeName(info->PluginType),
                  join(problems, "; "));
    std::string error;
    if (!session.start(error)) {
        report.fail(error);
        return false;
    }
    report.ok("INITIALISE_V2");
    const ColourConvention& colour = session.colour();
    report.ok(std::string("colour: ") + colourName(colour.output) + " output (" + colour.why + ")");
    const PluginExtendedInfoStruct* ext = module.extendedInfo();
    // The text is built before expect looks at the condition, so the null case needs its own
    // branch to keep `ext` from being dereferenced.
    report.expect(ext != nullptr,
                  ext ? "GET_EXTENDED_INFO: version " + std::to_string(ext->PluginMajorVersion) + "." +
                            std::to_string(ext->PluginMinorVersion)
                      : std::string("GET_EXTENDED_INFO"),
                  "answered failure");
    return true;
}

// One warning for each problem, named by index and label, and a single ok line only when no
// parameter has any.
void checkParameterList(CheckReport& report, const std::vector<ParameterInfo>& parameters) {
    std::vector<std::string> problems;
    for (const ParameterInfo& p : parameters) {
        for (const std::string& problem : parameterProblems(p))
            problems.push_back("parameter " + std::to_string(p.index) + " (" + printable(p.label()) + "): " + problem);
    }
    if (problems.empty())
        report.ok("parameters: " + std::to_string(parameters.size()) + " with sane name, type, default, range and options");
    for (const std::string& problem : problems) report.warn(problem);
}

// Codes of the old CPU interface, codes nobody defined, and indices one past
// the end: the raw 32-bit member, as hosts test it (a null pointer is no failure).
void checkStrayQuestions(CheckReport& report, PluginModule& module, const std::vector<ParameterInfo>& parameters) {
    auto failed = [&](uint32_t code, FFMixed input) { return module.call(code, input, nullptr).UIntValue == kFailure; };
    std::vector<std::string> wrong;
    // The braces give each entry the type uint32_t; a loop over a braced list needs one common
    // type.
    for (uint32_t code : {uint32_t{FF_INITIALISE}, uint32_t{FF_PROCESS_FRAME}, uint32_t{FF_INSTANTIATE},
                          uint32_t{FF_DEINSTANTIATE}, uint32_t{FF_PROCESS_FRAME_COPY}, 60u, 200u, 0xFFFFu}) {
        if (!failed(code, mixedUInt(0))) wrong.push_back(std::to_string(code));
    }
    report.expect(wrong.empty(), "old-interface and unknown codes answer failure", "codes " + join(wrong, ", ") + " did not");

    // Valid indices run from 0 to size - 1, so with 5 parameters this asks for number 5, and with
    // none for number 0.
    const uint32_t past = static_cast<uint32_t>(parameters.size());
    wrong.clear();
    for (uint32_t code : {FF_GET_PARAMETER_NAME, FF_GET_PARAMETER_TYPE, FF_GET_PARAMETER_DEFAULT,
                          FF_GET_NUM_PARAMETER_ELEMENTS}) {
        if (!failed(code, mixedUInt(past))) wrong.push_back(functionName(code));
    }
    GetRangeStruct range{};
    range.parameterNumber = past;
    if (!failed(FF_GET_RANGE, mixedPtr(&range))) wrong.push_back("GET_RANGE");
    for (const ParameterInfo& p : parameters) {
        // A parameter whose type could not be read compares unequal here and is skipped, as is an
        // option that gave no element count, since there is then no end to go past.
        if (p.type != FF_TYPE_OPTION || !p.elementCount) continue;
        // The count itself is the first element index past the end: an option with 3 elements is
        // asked for element 3.
        GetParameterElementNameStruct element{p.index, *p.elementCount};
        if (!failed(FF_GET_PARAMETER_ELEMENT_NAME, mixedPtr(&element))) {
            wrong.push_back("GET_PARAMETER_ELEMENT_NAME of parameter " + std::to_string(p.index));
            // One offender is enough for the warning; a plug-in that skips this test will usually
            // do so for all its options.
            break;
        }
    }
    report.expect(wrong.empty(), "parameter index " + std::to_string(past) + " (one past the end) answers failure",
                  join(wrong, ", ") + " did not" + kTolerated);
}

// Run without an instance, and keeps the raw input limit in `facts` even when the question failed,
// so whoever reads maxInputs must compare it with kFailure first.
void checkCaps(CheckReport& report, PluginModule& module, PrototypeFacts& facts) {
    const uint32_t setTimeCap = module.pluginCaps(FF_CAP_SET_TIME);
    const uint32_t minInputs = module.pluginCaps(FF_CAP_MINIMUM_INPUT_FRAMES);
    const uint32_t maxInputs = module.pluginCaps(FF_CAP_MAXIMUM_INPUT_FRAMES);
    facts.maxInputs = maxInputs;
    std::vector<std::string> problems;
    if (setTimeCap != kSupported && setTimeCap != kUnsupported) problems.push_back("set-time is neither 0 nor 1");
    // A range of 1..2 passes, 2..1 does not. The failure value is tested by name so that it is not
    // taken for a real count.
    if (minInputs == kFailure || maxInputs == kFailure || minInputs > maxInputs || maxInputs > 64)
        problems.push_back("inputs " + std::to_string(minInputs) + ".." + std::to_string(maxInputs) + " are not sane");
    if (facts.pluginType == FF_EFFECT && minInputs == 0 && maxInputs == 0) problems.push_back("an effect that takes no input");
    // A failed answer was already listed above, so it is left out here.
    if (facts.pluginType == FF_MIXER && maxInputs != kFailure && maxInputs < 2) problems.push_back("a mixer that takes fewer than two inputs");
    report.expect(problems.empty(),
                  "GET_PLUGIN_CAPS: set-time " + std::to_string(setTimeCap) + ", inputs " + std::to_string(minInputs) +
                      ".." + std::to_string(maxInputs),
                  join(problems, "; "));

    std::vector<std::string> wrong;
    // Any value at all is the wrong answer: the optional must be empty and the two calls below
    // must return false, because there is no instance to act on.
    if (module.getParameter(nullptr, 0)) wrong.push_back("GET_PARAMETER");
    if (module.setParameter(nullptr, 0, 0.0f)) wrong.push_back("SET_PARAMETER");
    ProcessOpenGLStruct empty{};
    if (module.process(nullptr, empty)) wrong.push_back("PROCESS_OPENGL");
    report.expect(wrong.empty(), "instance calls without an instance answer failure",
                  join(wrong, ", ") + " did not" + kTolerated);
}

}  // namespace

// Each step relies on the one before: nothing but the info is asked before the start, and the list
// of parameters must exist before the questions past its end. Returns false after reporting the
// reason, and the caller then makes no instances.
bool checkPrototype(CheckReport& report, HostSession& session, PrototypeFacts& facts) {
    if (!checkInfo(report, session, facts)) return false;
    PluginModule& module = session.module();
    const std::optional<uint32_t> count = module.numParameters();
    // Tested before the list is read, so a nonsense count such as 4 billion does not lead to as
    // many queries.
    if (!count || *count > kMaxSaneParameters) {
        report.fail("GET_NUM_PARAMETERS: " + (count ? std::to_string(*count) + " is not sane" : "answered failure"));
        return false;
    }
    facts.parameters = queryParameters(module, nullptr);
    checkParameterList(report, facts.parameters);
    checkStrayQuestions(report, module, facts.parameters);
    checkCaps(report, module, facts);
    return true;
}

// Repeats the past-the-end questions with a live instance and checks its starting values. It does
// not return a verdict, as none of its findings stops the run.
void checkInstanceAnswers(CheckReport& report, HostInstance& instance, const PrototypeFacts& facts) {
    PluginModule& module = instance.session().module();
    void* handle = instance.handle();
    instance.bind();
    // An empty display name is no fault: it asks the host to show the name.
    std::vector<std::string> wrong;
    for (const ParameterInfo& p : facts.parameters) {
        const std::optional<std::string> display = module.parameterDisplayName(handle, p.index);
        // A failed call leaves the optional empty and counts as wrong, while an empty string
        // passes.
        if (!display || hasControl(*display)) wrong.push_back(std::to_string(p.index));
    }
    report.expect(wrong.empty(), "GET_PARAM_DISPLAY_NAME for every parameter",
                  "no sane display name for parameter(s) " + join(wrong, ", "));

    const uint32_t past = static_cast<uint32_t>(facts.parameters.size());
    wrong.clear();
    if (module.getParameter(handle, past)) wrong.push_back("GET_PARAMETER");
    if (module.setParameter(handle, past, 0.0f)) wrong.push_back("SET_PARAMETER");
    if (module.parameterDisplayName(handle, past)) wrong.push_back("GET_PARAM_DISPLAY_NAME");
    // Inputs count from 0, so the maximum is the first index that does not exist: a mixer with 2
    // inputs is asked about input 2. Skipped when the plug-in gave no maximum.
    if (facts.maxInputs != kFailure && module.inputStatus(handle, facts.maxInputs)) wrong.push_back("GET_INPUT_STATUS");
    report.expect(wrong.empty(), "instance calls with an index past the end answer failure",
                  join(wrong, ", ") + " did not" + kTolerated);

    wrong.clear();
    for (const ParameterInfo& p : facts.parameters) {
        // The first test guards the second, which reads the type. Kinds other than text and
        // number, such as events and buffers, fall through both branches below and are not
        // compared.
        if (!p.type || !knownType(*p.type)) continue;
        if (p.kind() == ValueKind::Text) {
            const std::optional<std::string> v = module.getParameterText(handle, p.index);
            // Compared only if the plug-in named a default; a failed read then counts as a
            // difference.
            if (p.defaultText && v != p.defaultText) wrong.push_back(std::to_string(p.index));
        } else if (p.kind() == ValueKind::Number) {
            const std::optional<float> v = module.getParameter(handle, p.index);
            // Compared exactly, without the tolerance the sweep allows: nothing has been set yet,
            // so a default of 0.5 should come back as the same 0.5.
            if (p.defaultValue && (!v || *v != *p.defaultValue)) wrong.push_back(std::to_string(p.index));
        }
    }
    report.expect(wrong.empty(), "a new instance holds the defaults (GET_PARAMETER)",
                  "parameter(s) " + join(wrong, ", ") + " differ");
}

}  // namespace oruhost
