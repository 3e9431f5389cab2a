#include "Print.h"

#include <algorithm>

#include "PrintShaders.h"
#include "ffgl/ffglex/Scoped.h"

Print::Print() { SetFragmentShader(kPrintFS); }

uint32_t Print::Render(const ffgl::ProcessOpenGLStruct& frame) {
    const ffgl::FFGLTextureStruct& input = *frame.inputTextures[0];
    ffglex::FFGLShader& shader = MainShader();
    shader.Set("inputTexture", 0);
    shader.Set("maxUV", static_cast<float>(input.Width) / static_cast<float>(std::max(input.HardwareWidth, input.Width)),
               static_cast<float>(input.Height) / static_cast<float>(std::max(input.HardwareHeight, input.Height)));
    ffglex::ScopedSamplerActivation unit(0);
    ffglex::Scoped2DTextureBinding texture(input.Handle);
    Quad().Draw();
    return ffgl::kSuccess;
}
