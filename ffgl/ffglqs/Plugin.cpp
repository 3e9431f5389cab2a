/*
 * Assembles the fragment text, builds the main program and quad, and runs each frame from clock to
 * drawing. A frame updates the clock and latches the parameters before it uploads either, so a
 * value set by the host meanwhile waits for the next frame. Update and Render then run on top of
 * those uniforms.
 */
#include "Plugin.h"

#include "QuickstartShaders.h"
#include "ffgl/ffglex/GLContexts.h"
#include "ffgl/ffglex/Scoped.h"

namespace ffglqs {

const char* Plugin::VertexShaderText() { return kQuickstartVS; }

const char* Plugin::FragmentPreludeText() {
    return "#version 410 core\n"
           "out vec4 fragColor;\n"
           "uniform vec2 resolution;\n"
           "uniform float time;\n"
           "uniform float deltaTime;\n"
           "uniform int frame;\n"
           "uniform float bpm;\n"
           "uniform float phase;\n"
           "in vec2 i_uv;\n"
           "uniform sampler2D inputTexture;\n";
}

std::string Plugin::BuildFragmentText(const std::string& body) const {
    std::string text = FragmentPreludeText();
    for (const auto& p : GetParams()) {
        // A ParamBool named "invert" adds "uniform bool invert;", so names must be valid GLSL
        // identifiers that the body does not declare again.
        text += p->UniformPrefix();
        text += p->GetName();
        text += ";\n";
    }
    text += body;
    return text;
}

uint32_t Plugin::InitGLImpl() {
    if (!shader_.Compile(kQuickstartVS, GetFragmentText()) || !quad_.Initialise()) {
        // Clean runs from here even though Init has not, so an override must cope with resources
        // it never created.
        DeInitGLImpl();
        return ffgl::kFailure;
    }
    if (Init() != ffgl::kSuccess) {
        DeInitGLImpl();
        return ffgl::kFailure;
    }
    return ffgl::kSuccess;
}

uint32_t Plugin::DeInitGLImpl() {
    shader_.FreeGLResources();
    quad_.Release();
    Clean();
    return ffgl::kSuccess;
}

void Plugin::SendDefaultUniforms(ffglex::FFGLShader& shader) const {
    const runtime::FrameClock& c = GetClock();
    shader.Set("resolution", static_cast<float>(GetViewport().width), static_cast<float>(GetViewport().height));
    shader.Set("time", c.time());
    shader.Set("deltaTime", c.deltaTime());
    // The prelude declares "frame" as int, and GL rejects a float upload to an int uniform.
    shader.Set("frame", static_cast<int>(c.frame()));
    shader.Set("bpm", c.bpm());
    shader.Set("phase", c.phase());
}

void Plugin::SendParams(ffglex::FFGLShader& shader) const {
    for (const auto& p : GetParams()) p->Upload(shader);
}

uint32_t Plugin::ProcessOpenGL(const ffgl::ProcessOpenGLStruct& frame) {
    if (!shader_.IsReady()) return ffgl::kFailure;
    if (!IsConnected()) Connect();
    // Deletions that waited for a context other than the one they were
    // released on (see GLContexts); free to skip while there are none.
    if (ffglex::orphanCount()) ffglex::currentContext();
    Clock().update();
    for (const auto& p : GetParams()) p->Latch();
    // The guard lives until Render has returned, so Update starts with the main program bound and
    // program 0 is bound on exit.
    ffglex::ScopedShaderBinding bind(shader_.GetGLID());
    SendDefaultUniforms(shader_);
    SendParams(shader_);
    Update();
    return Render(frame);
}

}  // namespace ffglqs
