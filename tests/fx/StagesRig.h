// Rigs that hold the input, echo and main stages alone, as StageRig holds the
// field stage: the stage is compiled on the test's context, handed a frame
// description the test fills in, and drawn with the host's framebuffer bound.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "FieldsRig.h"
#include "ffgl/ffglqs/Params.h"
#include "ffgl/ffglqs/Plugin.h"
#include "fx/EchoStage.h"
#include "fx/InputStage.h"
#include "fx/MainStage.h"

namespace stagestest {

using fieldstest::FieldsInput;

class InputRig {
public:
    explicit InputRig(bool motionHistory) : host_(32, 16) {
        orutest::requireGL();
        ready_ = ffglex::initGLLoader() && quad_.Initialise();
        stage_.configure(motionHistory);
        ready_ = ready_ && stage_.compile();
    }
    ~InputRig() {
        stage_.release();
        quad_.Release();
    }
    InputRig(const InputRig&) = delete;
    InputRig& operator=(const InputRig&) = delete;

    bool ready() const { return ready_; }
    fx::InputStage& stage() { return stage_; }
    const ffglex::FFGLScreenQuad& quad() const { return quad_; }
    const orutest::HostTarget& host() const { return host_; }
    // A frame of `in` at full scale; a test changes what it checks.
    fx::InputFrame frameOf(const FieldsInput& in) const {
        fx::InputFrame f;
        f.hostFramebuffer = host_.fbo();
        f.input = in.name();
        f.picture = {in.width(), in.height()};
        f.maxU = static_cast<float>(in.width()) / static_cast<float>(in.hwWidth());
        f.maxV = static_cast<float>(in.height()) / static_cast<float>(in.hwHeight());
        f.viewport = {0, 0, host_.width(), host_.height()};
        f.internal = f.picture;
        return f;
    }
    GLuint draw(const fx::InputFrame& f) {
        host_.bindAsHost();
        const GLuint picture = stage_.draw(f, quad_);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return picture;
    }

private:
    bool ready_ = false;
    orutest::HostTarget host_;
    ffglex::FFGLScreenQuad quad_;
    fx::InputStage stage_;
};

class EchoRig {
public:
    EchoRig(int count, float echoScale) : host_(32, 16) {
        orutest::requireGL();
        ready_ = ffglex::initGLLoader() && quad_.Initialise();
        stage_.configure(count, echoScale);
        ready_ = ready_ && stage_.compile();
    }
    ~EchoRig() {
        stage_.release();
        quad_.Release();
    }
    EchoRig(const EchoRig&) = delete;
    EchoRig& operator=(const EchoRig&) = delete;

    bool ready() const { return ready_; }
    fx::EchoStage& stage() { return stage_; }
    const ffglex::FFGLScreenQuad& quad() const { return quad_; }
    const orutest::HostTarget& host() const { return host_; }
    fx::EchoFrame frameOf(const FieldsInput& in, double now, double interval) const {
        fx::EchoFrame f;
        f.hostFramebuffer = host_.fbo();
        f.input = in.name();
        f.maxU = in.picture().maxU();
        f.maxV = in.picture().maxV();
        f.viewport = {0, 0, host_.width(), host_.height()};
        f.now = now;
        f.interval = interval;
        return f;
    }
    void draw(const fx::EchoFrame& f) {
        host_.bindAsHost();
        stage_.draw(f, quad_);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

private:
    bool ready_ = false;
    orutest::HostTarget host_;
    ffglex::FFGLScreenQuad quad_;
    fx::EchoStage stage_;
};

// The quickstart layer's side of an effect: its parameters and host
// uniforms, and the text of its main program.
class StageEffect : public ffglqs::Effect {
public:
    explicit StageEffect(const std::string& text) {
        // The framework's parameters the common library reads.
        AddParam(ffglqs::ParamRange::Create("Scope", 0.0f, {0.0f, 1.0f}));
        AddParam(ffglqs::ParamRange::Create("Mask_Source", 0.0f, {0.0f, 1.0f}));
        AddParam(ffglqs::ParamRange::Create("Luma_Key", 0.12f, {0.0f, 1.0f}));
        AddParam(ffglqs::ParamRange::Create("Inertia", 0.0f, {0.0f, 2.0f}));
        AddParam(ffglqs::ParamRange::Create("Studio_3D", 0.0f, {0.0f, 1.0f}));
        SetFragmentShader(text);
    }

private:
    uint32_t Render(const ffgl::ProcessOpenGLStruct&) override { return ffgl::kSuccess; }
};

class NoHooks : public fx::MainHooks {
public:
    void beforeMainDraw() override {}
    void afterMainDraw() override {}
};

// The main stage over an effect whose source `source` is assembled with the
// 3D finish (so the stage has a version of its own besides the quickstart's
// program), with the field stage it reads and no echoes.
class MainRig {
public:
    MainRig(const std::string& source, int hostWidth, int hostHeight)
        : host_(hostWidth, hostHeight), effect_(fx::assembleMainProgram(source, options())) {
        orutest::requireGL();
        ready_ = ffglex::initGLLoader() && quad_.Initialise();
        fields_.configure(false, false);
        stage_.assemble(source, options(), std::string());
        ready_ = ready_ && fields_.compile() && fields_.ensureTargets({hostWidth, hostHeight}) &&
                 quickstart_.Compile(ffglqs::Plugin::VertexShaderText(), effect_.GetFragmentText()) &&
                 stage_.compile(effect_, quickstart_);
    }
    ~MainRig() {
        stage_.release();
        fields_.release();
        quickstart_.FreeGLResources();
        quad_.Release();
    }
    MainRig(const MainRig&) = delete;
    MainRig& operator=(const MainRig&) = delete;

    static fx::AssemblyOptions options() {
        fx::AssemblyOptions o;
        o.make3D = true;
        return o;
    }

    bool ready() const { return ready_; }
    fx::MainStage& stage() { return stage_; }
    const ffglex::FFGLScreenQuad& quad() const { return quad_; }
    const orutest::HostTarget& host() const { return host_; }
    // A frame of `in` over `viewport` of the host at `scale`; steps 0.
    fx::MainFrame frameOf(const FieldsInput& in, fx::Viewport viewport, float scale) {
        fx::MainFrame f;
        f.hostFramebuffer = host_.fbo();
        f.input = in.name();
        f.maxU = in.picture().maxU();
        f.maxV = in.picture().maxV();
        f.viewport = viewport;
        f.resolution = {viewport.w, viewport.h};
        f.scale = scale;
        f.internal = {std::max(1, static_cast<int>(std::lround(viewport.w * static_cast<double>(scale)))),
                      std::max(1, static_cast<int>(std::lround(viewport.h * static_cast<double>(scale))))};
        f.fields = &fields_;
        f.echoes = &echoes_;
        f.effect = &effect_;
        f.quickstartProgram = &quickstart_;
        f.hooks = &hooks_;
        return f;
    }
    // The whole main stage's frame, as the framework calls it: the host's
    // uniforms on the quickstart's program first, as its layer sends them.
    void draw(const fx::MainFrame& f) {
        host_.bindAsHost();
        f.viewport.restore();
        effect_.SendDefaultUniforms(quickstart_);
        effect_.SendParams(quickstart_);
        stage_.draw(f, quad_);
        stage_.drawCopy(f, quad_);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

private:
    bool ready_ = false;
    orutest::HostTarget host_;
    ffglex::FFGLScreenQuad quad_;
    StageEffect effect_;
    ffglex::FFGLShader quickstart_;
    fx::FieldStage fields_;
    fx::EchoStage echoes_;
    NoHooks hooks_;
    fx::MainStage stage_;
};

}  // namespace stagestest
