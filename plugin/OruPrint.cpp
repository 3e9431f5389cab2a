// The module's identity towards the host and its two exports.
#include "effects/print/Print.h"
#include "ffgl/FFGLDispatch.h"
#include "ffgl/FFGLPluginInfo.h"

namespace {

uint32_t createPrint(CFFGLPlugin** instance) {
    *instance = new Print();
    return ffgl::kSuccess;
}

const ffgl::PluginRegistration kRegistration{"ORPT", "Oru Print", "", "", 1, 0};
const ffgl::CFFGLPluginInfo gPluginInfo(createPrint, kRegistration);

}  // namespace

FFGL_DEFINE_EXPORTS()
