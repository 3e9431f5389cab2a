// The module's identity towards the host and its two exports.
#include "effects/print/Print.h"
#include "ffgl/FFGLDispatch.h"
#include "ffgl/FFGLPluginInfo.h"

namespace {

uint32_t createPrint(CFFGLPlugin** instance) {
    *instance = new Print();
    return ffgl::kSuccess;
}

// The version is the project's (CMakeLists.txt), so the packages and the host agree.
const ffgl::PluginRegistration kRegistration{"ORPT", "Oru Print", "", "", ORU_VERSION_MAJOR, ORU_VERSION_MINOR};
const ffgl::CFFGLPluginInfo gPluginInfo(createPrint, kRegistration);

}  // namespace

FFGL_DEFINE_EXPORTS()
