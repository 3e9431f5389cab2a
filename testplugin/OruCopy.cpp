// Oru Copy: a pass-through effect on the same layer as Oru Print. The tests
// load it beside the real plug-in, and it is the cost floor of the benchmarks.
// Its three parameters (one of each kind) leave the picture untouched at
// their defaults. It reports each construction and destruction to the host's
// log, so boundary tests can see when instances and the prototype are made.
#include "CopyShaders.h"
#include "ffgl/FFGLDispatch.h"
#include "ffgl/FFGLPluginInfo.h"
#include "ffgl/ffglex/Scoped.h"
#include "ffgl/ffglqs/Plugin.h"

#include <algorithm>

namespace {

class Copy : public ffglqs::Effect {
public:
    Copy() {
        AddParam(ffglqs::ParamRange::Create("Gain", 1.0f, {0.0f, 4.0f}));
        AddParam(ffglqs::ParamOption::Create("View", {{"Colour", 0.0f}, {"Alpha", 1.0f}}, 0));
        AddParam(ffglqs::ParamBool::Create("Invert", false));
        for (const auto& p : GetParams()) p->SetDisplayName(p->GetName());
        SetFragmentShader(kCopyFS);
        ffgl::logToHost("Oru Copy: constructed");
    }
    ~Copy() override { ffgl::logToHost("Oru Copy: destroyed"); }

protected:
    uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override {
        const ffgl::FFGLTextureStruct& input = *frame.inputTextures[0];
        ffglex::FFGLShader& shader = MainShader();
        shader.Set("inputTexture", 0);
        shader.Set("maxUV",
                   static_cast<float>(input.Width) / static_cast<float>(std::max(input.HardwareWidth, input.Width)),
                   static_cast<float>(input.Height) / static_cast<float>(std::max(input.HardwareHeight, input.Height)));
        ffglex::ScopedSamplerActivation unit(0);
        ffglex::Scoped2DTextureBinding texture(input.Handle);
        Quad().Draw();
        return ffgl::kSuccess;
    }
};

uint32_t createCopy(CFFGLPlugin** instance) {
    *instance = new Copy();
    return ffgl::kSuccess;
}

const ffgl::PluginRegistration kRegistration{"ORCP", "Oru Copy", "Pass-through test effect", "", 1, 0};
const ffgl::CFFGLPluginInfo gPluginInfo(createCopy, kRegistration);

}  // namespace

FFGL_DEFINE_EXPORTS()
