// oruhost info: what a host reads from a plug-in before it draws anything.
// The text is deterministic so the Linux and Windows builds can be compared
// byte for byte.
#include "Commands.h"
#include "HostSession.h"
#include "HostText.h"
#include "Parameters.h"

#include <cstring>
#include <iostream>

namespace oruhost {

using namespace ffgl;

namespace {

// The failure code and an input count arrive in the same uint32_t, so failure is picked out before
// the rest is printed as a number.
std::string capText(uint32_t answer) {
    if (answer == kFailure) return "failure";
    return std::to_string(answer);
}

// "key: value", without a trailing space when the value is empty.
std::string line(const std::string& key, const std::string& value) {
    return key + ":" + (value.empty() ? "" : " " + value) + "\n";
}

// An answer that is neither of the two codes goes to capText, so an odd value is printed as it
// came and not taken for yes or no.
std::string yesNo(uint32_t answer) {
    if (answer == kSupported) return "yes";
    if (answer == kUnsupported) return "no";
    return capText(answer);
}

}  // namespace

// The report is collected in `out` and printed in one go after the parameters are read, so a
// failure before that leaves no partial table on stdout. A failure in close() comes after the
// table and still changes the exit code.
int runInfo(const std::string& pluginPath) {
    std::string error;
    std::unique_ptr<HostSession> session = HostSession::open(pluginPath, std::cerr, error);
    if (!session) return reportError(error, kExitFailure);
    PluginModule& module = session->module();

    const PluginInfoStruct* info = module.info();
    if (!info) return reportError("the plug-in answered GET_INFO with failure", kExitFailure);
    if (!session->start(error)) return reportError(error, kExitFailure);

    std::string out;
    // The id is read at its full array size, with no terminator looked for; a NUL inside it would
    // show as \x00. The name ends at its first NUL or at the end of its array, whichever comes
    // first.
    out += line("id", printable(std::string(info->PluginUniqueID, sizeof(info->PluginUniqueID))));
    out += line("name", printable(std::string(info->PluginName, strnlen(info->PluginName, sizeof(info->PluginName)))));
    const std::optional<std::string> shortName = module.shortName();
    out += line("short name", shortName ? printable(*shortName) : "(none)");
    out += line("api", std::to_string(info->APIMajorVersion) + "." + std::to_string(info->APIMinorVersion));
    out += line("type", pluginTypeName(info->PluginType));
    const ColourConvention& colour = session->colour();
    out += line("colour", std::string(colourName(colour.output)) + " (" + colour.why + ")");
    // A missing extended info does not end the report: one line stands in for the three.
    if (const PluginExtendedInfoStruct* ext = module.extendedInfo()) {
        out += line("version", std::to_string(ext->PluginMajorVersion) + "." + std::to_string(ext->PluginMinorVersion));
        out += line("description", printable(pluginString(ext->Description).value_or("(none)")));
        out += line("about", printable(pluginString(ext->About).value_or("(none)")));
    } else {
        out += line("extended info", "(failed)");
    }
    out += line("caps", "set-time " + yesNo(module.pluginCaps(FF_CAP_SET_TIME)) + ", min inputs " +
                            capText(module.pluginCaps(FF_CAP_MINIMUM_INPUT_FRAMES)) + ", max inputs " +
                            capText(module.pluginCaps(FF_CAP_MAXIMUM_INPUT_FRAMES)) + ", top-left orientation " +
                            yesNo(module.pluginCaps(FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION)));

    // Display names (code 51) are an instance's answer.
    HostInstance instance(*session, HostTarget::Format::RGBA8);
    // Nothing is drawn here. The instance exists so that the plug-in can answer the per-instance
    // questions, and 64x64 is enough for that.
    if (!instance.create(64, 64, error)) return reportError(error, kExitFailure);
    instance.bind();
    const std::vector<ParameterInfo> parameters = queryParameters(module, instance.handle());
    out += line("parameters", std::to_string(parameters.size()));
    out += parameterTable(parameters);
    std::cout << out << std::flush;

    if (!session->close(instance, error)) return reportError(error, kExitFailure);
    return 0;
}

}  // namespace oruhost
