#include "FXBase.h"

#include <algorithm>
#include <cmath>

#include "ShaderAssembly.h"
#include "ffgl/ffglex/Scoped.h"

namespace {

using ffglqs::ParamBool;
using ffglqs::ParamOption;
using ffglqs::ParamRange;

// Texture units the common library's samplers are bound to.
struct SamplerUnit {
    const char* name;
    GLuint unit;
};
constexpr SamplerUnit kSamplerUnits[] = {
    {"inputTexture", 0}, {"maskField", 1}, {"motionField", 3}, {"preTex", 4}, {"physField", 5},
    {"revealField", 6},  {"stateTex", 8},  {"echoTex0", 9},    {"echoTex1", 10}, {"echoTex2", 11},
    {"echoTex3", 12},    {"inertiaField", 15},
};

constexpr int kFieldWidth = 480;

}  // namespace

FXBase::FXBase() = default;
FXBase::~FXBase() = default;

void FXBase::EnablePre(float scale, int pixelBudget, int fixedWidth, int fixedHeight) {
    pre_.enabled = true;
    pre_.scale = scale;
    pre_.pixelBudget = pixelBudget;
    pre_.fixedWidth = std::max(fixedWidth, 0);
    pre_.fixedHeight = std::max(fixedHeight, 0);
}

void FXBase::EnableState(float scale, int iterations) {
    state_.enabled = true;
    state_.scale = scale;
    state_.iterations = std::max(iterations, 1);
}

void FXBase::EnableHistory(int count, float echoScale, double captureInterval) {
    history_.count = std::clamp(count, 0, 4);
    history_.echoScale = echoScale;
    history_.captureInterval = captureInterval;
}

void FXBase::FinishSetup(const std::string& source, bool make3D, int automaticMaterial, int maskPreset) {
    // 1. The material "Auto" picks.
    automaticMaterial_ = std::clamp(automaticMaterial, 0, 9);

    // 2. The motion group, unless the effect handles motion itself.
    if (!GetParam(std::string("Motion_Sens"))) {
        AddParam(ParamOption::Create("Motion_Mode", {{"No Motion", 0}, {"Motion", 1}}, 0));
        AddParam(ParamRange::Create("Motion", 1.0f, {0.0f, 1.0f}));
        AddParam(ParamRange::Create("Motion_Sens", 0.6f, {0.0f, 1.0f}));
        AddParam(ParamRange::Create("Motion_Decay", 0.92f, {0.0f, 0.99f}));
        ownsMotionParams_ = true;
        motionFieldOn_ = true;
    }

    // 3. An effect that reads the body motion itself does its own displacement.
    genericInertia_ = source.find("bodyVel") == std::string::npos && source.find("inertia") == std::string::npos;

    // 4.
    if (make3D) AddParam(ParamRange::Create("Studio_3D", 0.0f, {0.0f, 1.0f}));

    // 5. The rest of the common parameters.
    const bool lumaKey = maskPreset == 1;
    const bool fullFrame = maskPreset == 2;
    AddParam(ParamRange::Create("Debris", 0.35f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Collide", 1.0f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Ground", 1.0f, {0.0f, 1.0f}));
    AddParam(ParamOption::Create("Material",
                                 {{"None", 0},
                                  {"Auto", 1},
                                  {"Fragment", 2},
                                  {"Solid", 3},
                                  {"Leaf Paper", 4},
                                  {"Water", 5},
                                  {"Viscous", 6},
                                  {"Gas Fire", 7},
                                  {"Light", 8},
                                  {"Sparks", 9},
                                  {"Sand Dust", 10},
                                  {"Digital", 11}},
                                 0));
    AddParam(ParamRange::Create("Edge_Smooth", 0.8f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Inertia", 1.0f, {0.0f, 2.0f}));
    AddParam(ParamOption::Create("Scope", {{"Full Frame", 0}, {"Person", 1}}, fullFrame ? 0 : 1));
    AddParam(ParamOption::Create("Mask_Source", {{"Alpha (OruAlpha)", 0}, {"Luma Key", 1}}, lumaKey ? 1 : 0));
    AddParam(ParamRange::Create("Luma_Key", 0.12f, {0.0f, 1.0f}));
    AddParam(ParamOption::Create("Render_Scale", {{"Auto", 0}, {"Full", 1}, {"75%", 2}, {"50%", 3}}, 0));

    // 6. The host shows names with spaces; uniforms keep the underscores.
    for (const auto& p : GetParams()) {
        std::string display = p->GetName();
        std::replace(display.begin(), display.end(), '_', ' ');
        p->SetDisplayName(display);
    }

    // 7. The programs.
    fx::AssemblyOptions options;
    options.genericInertia = genericInertia_;
    options.make3D = make3D;
    options.motionReveal = ownsMotionParams_;
    SetFragmentShader(fx::assembleMainProgram(source, options));
    if (pre_.enabled) preText_ = fx::assemblePreProgram(source);
    if (state_.enabled) stateText_ = fx::assembleStateProgram(source);
}

uint32_t FXBase::Init() {
    ffglex::FFGLShader& shader = MainShader();
    for (const SamplerUnit& s : kSamplerUnits) shader.Set(s.name, static_cast<int>(s.unit));

    const GLubyte zero[4] = {0, 0, 0, 0};
    glGenTextures(1, &emptyField_);
    ffglex::Scoped2DTextureBinding bind(emptyField_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, zero);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return emptyField_ ? ffgl::kSuccess : ffgl::kFailure;
}

uint32_t FXBase::Render(const ffgl::ProcessOpenGLStruct& frame) {
    const ffgl::FFGLTextureStruct& input = *frame.inputTextures[0];
    ffglex::FFGLShader& shader = MainShader();

    const float hw = static_cast<float>(std::max(input.HardwareWidth, input.Width));
    const float hh = static_cast<float>(std::max(input.HardwareHeight, input.Height));
    shader.Set("maxUV", static_cast<float>(input.Width) / hw, static_cast<float>(input.Height) / hh);
    shader.Set("beatClock", bars_.advance(GetClock().phase()));
    const ffgl::FFGLViewportStruct& vp = GetViewport();
    const int fieldHeight = std::max(
        16, static_cast<int>(std::lround(kFieldWidth * static_cast<double>(std::max(vp.height, 1u)) /
                                         std::max(vp.width, 1u))));
    shader.Set("fieldTexel", 1.0f / kFieldWidth, 1.0f / static_cast<float>(fieldHeight));
    shader.Set("fxInertiaPre", 0.0f);

    // Until the field passes exist, every field reads as empty.
    for (const SamplerUnit& s : kSamplerUnits) {
        glActiveTexture(GL_TEXTURE0 + s.unit);
        glBindTexture(GL_TEXTURE_2D, s.unit == 0 ? input.Handle : emptyField_);
    }
    glActiveTexture(GL_TEXTURE0);

    BeforeMainDraw();
    Quad().Draw();
    AfterMainDraw();

    for (const SamplerUnit& s : kSamplerUnits) {
        glActiveTexture(GL_TEXTURE0 + s.unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    return ffgl::kSuccess;
}

void FXBase::Clean() {
    if (emptyField_) glDeleteTextures(1, &emptyField_);
    emptyField_ = 0;
}
