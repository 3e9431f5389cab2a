#include "FXBase.h"

#include <algorithm>
#include <cmath>

#include "OutputShaders.h"
#include "PassShaders.h"
#include "PassUtil.h"
#include "ShaderAssembly.h"
#include "runtime/PassTimers.h"
#include "runtime/PerfSampler.h"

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
    {"echoTex3", 12},    {"fxTileMarks", 14}, {"inertiaField", 15},
};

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

void FXBase::AddMainSwitch(const std::string& define, const std::string& param, float offAtOrBelow) {
    mainSwitch_ = MainSwitch{define, param, offAtOrBelow};
}

const std::string& FXBase::GetMainVariantText(int steps) const {
    static const std::string kNone;
    if (steps < 0 || steps >= kMainVariants) return kNone;
    return steps == fullVariant_ && mainVariantText_[steps].empty() ? GetFragmentSource() : mainVariantText_[steps];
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
    fullVariant_ = (genericInertia_ ? kStepInertia : 0) | (make3D ? kStep3D : 0) |
                   (ownsMotionParams_ ? kStepReveal : 0) | (mainSwitch_.define.empty() ? 0 : kStepEffect);
    for (int v = 0; v < kMainVariants; ++v) {
        const bool inertia = (v & kStepInertia) != 0, field = (v & kStepInertiaField) != 0;
        if ((v & ~kStepInertiaField & ~fullVariant_) != 0 || (field && !inertia)) continue;
        if (v == fullVariant_ && !inertia) continue;  // the quickstart's own program
        fx::AssemblyOptions lean = options;
        lean.genericInertia = inertia;
        if (inertia) lean.inertiaRead = field ? fx::InertiaRead::Field : fx::InertiaRead::Taps;
        lean.make3D = (v & kStep3D) != 0;
        lean.motionReveal = (v & kStepReveal) != 0;
        const bool leftOut = (fullVariant_ & ~v & kStepEffect) != 0;
        mainVariantText_[v] = fx::assembleMainProgram(source, lean, leftOut ? mainSwitch_.define : std::string());
    }
    if (pre_.enabled) preText_ = fx::assemblePreProgram(source);
    if (state_.enabled) stateText_ = fx::assembleStateProgram(source);
}

float FXBase::paramOr(const char* name, float fallback) const {
    const ffglqs::Param* p = GetParam(std::string(name));
    return p ? p->GetFrameValue() : fallback;
}

float FXBase::renderScaleFactor(int viewportWidth, int viewportHeight) const {
    const ffglqs::Param* p = GetParam(std::string("Render_Scale"));
    const float value = p ? p->GetFrameValue() : 0.0f;
    return fx::renderScaleFor(p ? &value : nullptr, viewportWidth, viewportHeight);
}

void FXBase::restoreViewport(const Frame& f) const {
    glViewport(f.viewport[0], f.viewport[1], f.viewport[2], f.viewport[3]);
}

uint32_t FXBase::Init() {
    // The main program's samplers sit on fixed units.
    ffglex::FFGLShader& shader = MainShader();
    for (const SamplerUnit& s : kSamplerUnits) shader.Set(s.name, static_cast<int>(s.unit));

    const std::string vertex = VertexShaderText();
    struct Step {
        bool wanted;
        ffglex::FFGLShader* program;
        std::string vertex;
        std::string fragment;
    };
    fields_.configure(motionFieldOn_, genericInertia_);
    if (!fields_.compile()) return ffgl::kFailure;
    // Every program is compiled here, also those a parameter may call for
    // only later in the show (the motion history, the scaled copy): a
    // compile in the middle of a show would hitch its frame.
    const Step steps[] = {
        {state_.enabled, &stateProgram_, vertex, state_.enabled ? BuildFragmentText(stateText_) : std::string()},
        {pre_.enabled, &preProgram_, vertex, pre_.enabled ? BuildFragmentText(preText_) : std::string()},
        {history_.count > 0, &echoProgram_, kPassVS, kEchoCopyFS},
        {true, &alphaStabProgram_, kPassVS, kAlphaStabFS},
        {ownsMotionParams_, &histProgram_, kPassVS, kHistFS},
        {true, &copyProgram_, kPassVS, kCopyFS},
    };
    for (const Step& step : steps) {
        if (!step.wanted) continue;
        if (!step.program->Compile(step.vertex, step.fragment)) return ffgl::kFailure;
    }
    debris_.compile();
    if (genericInertia_ && !tiles_.compile()) return ffgl::kFailure;
    // The versions draw whole or in tiles (main.vs.glsl).
    for (int v = 0; v < kMainVariants; ++v) {
        if (mainVariantText_[v].empty()) continue;
        if (!mainVariant_[v].Compile(kMainVS, BuildFragmentText(mainVariantText_[v]))) return ffgl::kFailure;
    }
    for (ffglex::FFGLShader* p : {&stateProgram_, &preProgram_})
        if (p->IsReady())
            for (const SamplerUnit& s : kSamplerUnits) p->Set(s.name, static_cast<int>(s.unit));
    for (ffglex::FFGLShader& p : mainVariant_)
        if (p.IsReady())
            for (const SamplerUnit& s : kSamplerUnits) p.Set(s.name, static_cast<int>(s.unit));
    // The pass programs' samplers read fixed units too, set once here.
    const struct {
        ffglex::FFGLShader* program;
        const char* sampler;
        int unit;
    } passSamplers[] = {
        {&echoProgram_, "inputTexture", 0}, {&alphaStabProgram_, "inputTexture", 0}, {&alphaStabProgram_, "prevTex", 1},
        {&histProgram_, "curTex", 0},       {&histProgram_, "prevTex", 1},           {&histProgram_, "histTex", 2},
        {&copyProgram_, "src", 0},
    };
    for (const auto& s : passSamplers)
        if (s.program->IsReady()) s.program->Set(s.sampler, s.unit);
    return ffgl::kSuccess;
}

uint32_t FXBase::Render(const ffgl::ProcessOpenGLStruct& frame) {
    // 1-2. The input.
    if (frame.numInputTextures < 1 || !frame.inputTextures || !frame.inputTextures[0]) return ffgl::kFailure;
    const ffgl::FFGLTextureStruct& in = *frame.inputTextures[0];
    Frame f;
    f.hostFramebuffer = frame.HostFBO;
    f.input = in.Handle;
    f.inputWidth = static_cast<int>(in.Width);
    f.inputHeight = static_cast<int>(in.Height);
    f.inputHwWidth = static_cast<int>(std::max({in.HardwareWidth, in.Width, 1u}));
    f.inputHwHeight = static_cast<int>(std::max({in.HardwareHeight, in.Height, 1u}));
    f.maxU = static_cast<float>(f.inputWidth) / static_cast<float>(f.inputHwWidth);
    f.maxV = static_cast<float>(f.inputHeight) / static_cast<float>(f.inputHwHeight);

    // 3. The field set.
    const ffgl::FFGLViewportStruct& vp = GetViewport();
    if (!ensureFieldTargets(fx::fieldSize(vp.width, vp.height))) return ffgl::kFailure;

    // 4. Mask settings.
    const ffglqs::Param* scope = GetParam(std::string("Scope"));
    f.maskMode = paramOr("Mask_Source", 0.0f);
    if (scope && scope->GetFrameValue() < 0.5f) f.maskMode = 2.0f;
    f.maskedScope = !scope || scope->GetFrameValue() >= 0.5f;
    f.lumaKey = paramOr("Luma_Key", 0.12f);

    // 5. The host viewport, restored after every stage.
    glGetIntegerv(GL_VIEWPORT, f.viewport);

    // 6. The frame log.
    runtime::perfBeginFrame(perf_);

    // 7. Render scale and internal size.
    f.scale = renderScaleFactor(f.viewport[2], f.viewport[3]);
    f.internal = fx::internalSize(f.viewport[2], f.viewport[3], f.scale);

    // 8. Large pictures low-pass the inertia once instead of nine taps a pixel.
    f.inertiaPre = genericInertia_ && static_cast<double>(f.internal.w) * f.internal.h > 4000000.0;

    const bool timed = runtime::passTimersEnabled();
    if (timed) runtime::passTimerBegin(runtime::kStab);
    stageStab(f);
    if (timed) runtime::passTimerBegin(runtime::kFields);
    stageFields(f);
    restoreViewport(f);
    AfterFieldPasses();
    if (timed) runtime::passTimerBegin(runtime::kHist);
    if (history_.count > 0) stageHistory(f);
    if (timed) runtime::passTimerBegin(runtime::kPre);
    if (pre_.enabled) {
        stagePre(f);
        restoreViewport(f);
    }
    if (timed) runtime::passTimerBegin(runtime::kState);
    if (state_.enabled) {
        stageState(f);
        restoreViewport(f);
    }
    if (timed) runtime::passTimerBegin(runtime::kMain);
    stageMain(f);
    if (timed) runtime::passTimerBegin(runtime::kBlit);
    if (f.redirected) stageBlit(f);
    if (timed) runtime::passTimerBegin(runtime::kDebris);
    if (f.debrisRecord >= 0) stageDebris(f);
    runtime::passTimesEndFrame();
    runtime::perfEndFrame(perf_, f.viewport[2], f.viewport[3], f.scale);
    return ffgl::kSuccess;
}

void FXBase::Clean() {
    fields_.release();
    tiles_.release();
    debris_.release();
    for (ffglex::FFGLShader* p :
         {&stateProgram_, &preProgram_, &echoProgram_, &alphaStabProgram_, &histProgram_, &copyProgram_})
        p->FreeGLResources();
    for (ffglex::FFGLShader& p : mainVariant_) p.FreeGLResources();

    for (fx::PingPong* pair : {&stabInput_, &motionHistory_, &statePair_}) pair->release();
    for (ffglex::FFGLFBO& slot : echo_) slot.Release();
    preTarget_.Release();
    fx::releaseSharedTarget(scaleTarget_);
    stabSize_ = echoSize_ = preSize_ = stateSize_ = scaleTargetSize_ = fx::Size{};

    stabOn_ = false;
    histOn_ = false;
    lastCaptureSet_ = false;
    stateClockSet_ = false;
    runtime::perfReleaseGL(perf_);
}
