// The quickstart plug-in: parameters as objects, one fragment program drawn
// on a full-screen quad, and four hooks an effect overrides.
#pragma once

#include <memory>
#include <string>

#include "ffgl/FFGLPlugin.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"
#include "Params.h"

namespace ffglqs {

class Plugin : public CFFGLPlugin {
public:
    Plugin() = default;
    ~Plugin() override = default;

    uint32_t ProcessOpenGL(const ffgl::ProcessOpenGLStruct& frame) override;

    // The full fragment text compiled at GL initialisation: the prelude with
    // the host uniforms, one declaration per parameter, then the effect text.
    std::string GetFragmentText() const { return BuildFragmentText(fragmentSource_); }
    // The same prelude and declarations in front of another body, for further
    // programs that see the host and parameter uniforms.
    std::string BuildFragmentText(const std::string& body) const;
    // The vertex shader of every such program: "i_uv" = "vUV" x "maxUV".
    static const char* VertexShaderText();
    // What every fragment text starts with: the version, the output and the
    // host uniforms (the parameter uniforms follow it).
    static const char* FragmentPreludeText();
    const std::string& GetFragmentSource() const { return fragmentSource_; }

    // Host uniforms ("resolution", "time", "deltaTime", "frame", "bpm",
    // "phase") and one uniform per parameter, on any program.
    void SendDefaultUniforms(ffglex::FFGLShader& shader) const;
    void SendParams(ffglex::FFGLShader& shader) const;

protected:
    void AddParam(std::shared_ptr<Param> param) { AddParamObject(std::move(param)); }
    void SetFragmentShader(std::string source) { fragmentSource_ = std::move(source); }

    // Hooks, in the order they run in an instance's life.
    // After the main program and quad exist; a failure refuses the instance.
    virtual uint32_t Init() { return ffgl::kSuccess; }
    // Each frame, after the uniforms, before Render. Parameter values are
    // read with GetFrameValue: the frame takes them once as it starts.
    virtual void Update() {}
    // Each frame, with the main program bound; draws into frame.HostFBO.
    virtual uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) = 0;
    // GL clean-up, after the main program and quad are released.
    virtual void Clean() {}

    ffglex::FFGLShader& MainShader() { return shader_; }
    const ffglex::FFGLScreenQuad& Quad() const { return quad_; }

private:
    uint32_t InitGLImpl() override;
    uint32_t DeInitGLImpl() override;

    std::string fragmentSource_;
    ffglex::FFGLShader shader_;
    ffglex::FFGLScreenQuad quad_;
};

// An effect: exactly one input texture.
class Effect : public Plugin {
public:
    Effect() {
        SetMinInputs(1);
        SetMaxInputs(1);
    }
};

}  // namespace ffglqs
