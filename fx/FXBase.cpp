#include "FXBase.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PassUtil.h"
#include "ShaderAssembly.h"
#include "perf/PassTimers.h"
#include "perf/PerfSampler.h"

namespace {

using ffglqs::ParamBool;
using ffglqs::ParamOption;
using ffglqs::ParamRange;

}  // namespace

FXBase::FXBase() = default;
FXBase::~FXBase() = default;

// A fixed width or height below zero is stored as 0, the same as the default of no fixed size.
void FXBase::EnablePre(float scale, int pixelBudget, int fixedWidth, int fixedHeight) {
    main_.pre().configure(PreSettings{true, scale, pixelBudget, std::max(fixedWidth, 0), std::max(fixedHeight, 0)}, {});
}

void FXBase::EnableState(float scale, int iterations) {
    main_.state().configure(StateSettings{true, scale, std::max(iterations, 1)}, {});
}

// The clamped count goes to both history_ and the echo stage, so the two agree: a request for 7
// gives 4 slots, and -1 gives 0, which makes Render skip the echo draw.
void FXBase::EnableHistory(int count, float echoScale, double captureInterval) {
    history_.count = std::clamp(count, 0, 4);
    history_.echoScale = echoScale;
    history_.captureInterval = captureInterval;
    echo_.configure(history_.count, echoScale);
}

void FXBase::AddMainSwitch(const std::string& define, const std::string& param, float offAtOrBelow,
                           bool isVolumeLook) {
    mainSwitch_ = MainSwitch{define, param, offAtOrBelow, isVolumeLook};
}

// The full variant may have no text of its own in the main stage, and then the effect's whole
// fragment source stands for it. Any other set is returned as stored, so an empty string still
// marks a set that cannot be reached.
const std::string& FXBase::GetMainVariantText(int steps) const {
    const std::string& text = main_.variantText(steps);
    return steps == main_.fullVariant() && text.empty() ? GetFragmentSource() : text;
}

void FXBase::FinishSetup(const std::string& source, bool make3D, int automaticMaterial, int maskPreset) {
    // 1. The material "Auto" picks.
    automaticMaterial_ = std::clamp(automaticMaterial, 0, fx::kDebrisMaterialCount - 1);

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
    AddParam(ParamOption::Create("Material", fx::debrisMaterialOptions(), 0));
    AddParam(ParamRange::Create("Edge_Smooth", 0.8f, {0.0f, 1.0f}));
    AddParam(ParamRange::Create("Inertia", 1.0f, {0.0f, 2.0f}));
    AddParam(ParamOption::Create("Scope", {{"Full Frame", 0}, {"Person", 1}}, fullFrame ? 0 : 1));
    AddParam(ParamOption::Create("Mask_Source", {{"Alpha (OruAlpha)", 0}, {"Luma Key", 1}}, lumaKey ? 1 : 0));
    AddParam(ParamRange::Create("Luma_Key", 0.12f, {0.0f, 1.0f}));
    std::vector<ParamOption::Option> scales;
    for (int k = 0; k < fx::kRenderScaleOptionCount; ++k)
        scales.push_back({fx::kRenderScaleOptions[k].label, static_cast<float>(k)});
    AddParam(ParamOption::Create("Render_Scale", scales, 0));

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
    // The full version draws the finish and the switched part on.
    options.finishFields = make3D || mainSwitch_.isVolumeLook;
    SetFragmentShader(fx::assembleMainProgram(source, options));
    main_.assemble(source, options, mainSwitch_.define, mainSwitch_.isVolumeLook);
    fields_.configure(motionFieldOn_, genericInertia_);
    input_.configure(ownsMotionParams_);
}

FXBase::Settings FXBase::readSettings() const {
    Settings s;
    // Leaves the member at its initial value when the parameter is absent. The returned flag
    // matters for "Render_Scale" and "Delay", where absent means something other than a value of
    // zero.
    auto read = [this](const std::string& name, float& into) {
        const ffglqs::Param* p = GetParam(name);
        if (p) into = p->GetFrameValue();
        return p != nullptr;
    };
    read("Mask_Source", s.maskSource);
    read("Scope", s.scope);
    read("Luma_Key", s.lumaKey);
    read("Edge_Smooth", s.edgeSmooth);
    read("Motion_Mode", s.motionMode);
    read("Motion", s.motion);
    read("Motion_Sens", s.motionSens);
    read("Motion_Decay", s.motionDecay);
    read("Inertia", s.inertia);
    read("Studio_3D", s.studio3D);
    read("Debris", s.debris);
    read("Collide", s.collide);
    read("Ground", s.ground);
    read("Material", s.material);
    s.hasRenderScale = read("Render_Scale", s.renderScale);
    s.hasDelay = read("Delay", s.delay);
    if (!mainSwitch_.define.empty()) read(mainSwitch_.param, s.mainSwitch);
    return s;
}

// Passes a null pointer when the effect has no "Render_Scale", just as Render does, so both get
// the same factor for the same viewport and value.
float FXBase::renderScaleFactor(int viewportWidth, int viewportHeight) const {
    const ffglqs::Param* p = GetParam(std::string("Render_Scale"));
    const float value = p ? p->GetFrameValue() : 0.0f;
    return fx::renderScaleFor(p ? &value : nullptr, viewportWidth, viewportHeight);
}

int FXBase::mainSteps(const Settings& s, bool reveal, bool inertiaPre) const {
    int steps = 0;
    if (genericInertia_ && s.inertia > 0.0f) steps |= kStepInertia | (inertiaPre ? kStepInertiaField : 0);
    if (s.studio3D > 0.001f) steps |= kStep3D | kStepFinishSlopes | kStepFinishRim;
    if (reveal) steps |= kStepReveal;
    if (!mainSwitch_.define.empty() && s.mainSwitch > mainSwitch_.offAtOrBelow) steps |= kStepEffect;
    return steps;
}

uint32_t FXBase::Init() {
    {
        // Every program is started first: a driver that links on threads of
        // its own works on the rest while the warm-up waits for the first.
        ffglex::StartedCompiles started;
        if (!fields_.compile() || !input_.compile() || !echo_.compile() || !main_.compile(*this, MainShader()))
            return ffgl::kFailure;
        // A debris program that does not compile only turns debris off.
        debris_.compile();
    }
    return warm() ? ffgl::kSuccess : ffgl::kFailure;
}

bool FXBase::warm() {
    // Every program a frame can use, drawn once here into throwaway targets of
    // the formats the frames meet, so that the driver's draw-time compile
    // happens now and not in the frame that first calls for it. The internal
    // sizes of every render scale at the host's size decide which tile counts
    // it meets, and so, with the formats, the kind of warm-up.
    const ffgl::FFGLViewportStruct& vp = GetViewport();
    const int w = static_cast<int>(vp.width), h = static_cast<int>(vp.height);
    std::vector<fx::Size> pictures;
    for (int k = 0; k < fx::kRenderScaleOptionCount; ++k) {
        const float option = static_cast<float>(k);
        pictures.push_back(fx::internalSize(w, h, fx::renderScaleFor(&option, w, h)));
    }
    std::vector<int> sides;
    for (const fx::Size& s : fx::MainStage::warmSizes(pictures)) {
        sides.push_back(s.w);
        sides.push_back(s.h);
    }
    const std::vector<GLenum> formats = fx::WarmUp::hostFormatsFor(fx::WarmUp::boundFormat());
    // Drawn once per kind on a context (see firstOfItsKind): a second
    // instance's set-up stays as quick as before.
    // ORU_WARM_UP=0 leaves the drawing out, to measure what it saves.
    const char* off = std::getenv("ORU_WARM_UP");
    const bool draw = !(off && std::strcmp(off, "0") == 0) &&
                      fx::WarmUp::firstOfItsKind(GetFragmentSource(), formats, sides);
    fx::WarmUp kit(formats, draw);
    drewWarmUp_ = kit.drawing();
    fx::FieldStage fields;
    fx::EchoStage echoes;
    bool ok = fields_.warm(kit, Quad(), fields) && input_.warm(kit, Quad()) && echo_.warm(kit, Quad(), echoes);
    if (ok) {
        fx::MainFrame pass;
        pass.fields = &fields;
        pass.echoes = &echoes;
        pass.effect = this;
        pass.quickstartProgram = &MainShader();
        pass.hooks = this;
        // The reveal reads a history of the history's own format: the driver
        // compiles a program again for a texture of another format.
        const ffglex::FFGLFBO* history = kit.picture(fx::InputStage::kHistoryFormat);
        pass.reveal = ownsMotionParams_ && history ? history->GetTextureID() : 0;
        if (pass.reveal) pass.revealSize = fx::Size{history->GetWidth(), history->GetHeight()};
        ok = main_.warm(kit, pass, pictures, Quad());
    }
    if (ok) debris_.warm(kit, fields, Quad());
    fields.release();
    echoes.release();
    return ok;
}

uint32_t FXBase::Render(const ffgl::ProcessOpenGLStruct& frame) {
    // 1-2. The input.
    if (frame.numInputTextures < 1 || !frame.inputTextures || !frame.inputTextures[0]) return ffgl::kFailure;
    const ffgl::FFGLTextureStruct& in = *frame.inputTextures[0];
    const GLuint host = frame.HostFBO;
    const fx::Size allocated{static_cast<int>(std::max({in.HardwareWidth, in.Width, 1u})),
                             static_cast<int>(std::max({in.HardwareHeight, in.Height, 1u}))};
    const float maxU = static_cast<float>(in.Width) / static_cast<float>(allocated.w);
    const float maxV = static_cast<float>(in.Height) / static_cast<float>(allocated.h);

    // 3. The field set.
    const ffgl::FFGLViewportStruct& vp = GetViewport();
    if (!fields_.ensureTargets(fx::fieldSize(vp.width, vp.height))) return ffgl::kFailure;

    // 4. The parameters, once.
    const Settings s = readSettings();
    const bool masked = s.scope >= 0.5f;

    // 5. The host viewport, restored after every stage.
    GLint hostViewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, hostViewport);
    const fx::Viewport viewport{hostViewport[0], hostViewport[1], hostViewport[2], hostViewport[3]};

    // 6. The frame log.
    perf::perfBeginFrame(perf_);

    // 7. Render scale and internal size.
    const float scale = fx::renderScaleFor(s.hasRenderScale ? &s.renderScale : nullptr, viewport.w, viewport.h);
    const fx::Size internal = fx::internalSize(viewport.w, viewport.h, scale);

    // 8. Large pictures low-pass the inertia once instead of nine taps a pixel.
    const bool inertiaPre = genericInertia_ && static_cast<double>(internal.w) * internal.h > 4000000.0;
    // The field stage still holds the previous frame's step here.
    const float amin = s.edgeSmooth > 0.001f ? 1.0f - fx::perSixtieth(0.9f * s.edgeSmooth, fields_.frameStep()) : 1.0f;
    const bool reveal = ownsMotionParams_ && s.motionMode > 0.5f && s.motion > 0.001f;

    // The stages, in order, as the pass timers report them.
    enum Stage { kStab, kFields, kHist, kPre, kState, kMain, kBlit, kDebris };
    static const char* const kStageNames[] = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};
    const bool timed = perf::passTimersEnabled();
    auto stage = [timed](Stage k) {
        if (timed) perf::passTimerBegin(k, kStageNames[k]);
    };

    stage(kStab);
    fx::InputFrame input;
    input.hostFramebuffer = host;
    input.input = in.Handle;
    input.picture = fx::Size{static_cast<int>(std::max(in.Width, 1u)), static_cast<int>(std::max(in.Height, 1u))};
    input.maxU = maxU;
    input.maxV = maxV;
    input.viewport = viewport;
    input.scale = scale;
    input.internal = internal;
    input.steady = masked && s.edgeSmooth > 0.001f;
    input.reveal = reveal;
    input.amin = amin;
    input.motionSens = s.motionSens;
    input.motionDecay = s.motionDecay;
    input.frameStep = fields_.frameStep();
    const GLuint picture = input_.draw(input, Quad());
    // The stabilised copy is the picture alone; the main program keeps the
    // host's coordinates, whose bits its cell edges fall on.
    const float sourceU = picture != in.Handle ? 1.0f : maxU;
    const float sourceV = picture != in.Handle ? 1.0f : maxV;

    stage(kFields);
    fx::FieldFrame field;
    field.hostFramebuffer = host;
    field.input = picture;
    field.maxU = sourceU;
    field.maxV = sourceV;
    field.maskMode = masked ? s.maskSource : 2.0f;
    field.lumaKey = s.lumaKey;
    field.amin = amin;
    field.motionSens = s.motionSens;
    field.motionDecay = s.motionDecay;
    field.inertia = s.inertia;
    field.inertiaPre = inertiaPre;
    field.aspectYX = static_cast<float>(viewport.h) / static_cast<float>(std::max(viewport.w, 1));
    field.now = GetClock().hostTime();
    fields_.draw(field, Quad());
    viewport.restore();
    AfterFieldPasses();

    stage(kHist);
    if (echo_.count() > 0)
        echo_.draw(fx::EchoFrame{host, picture, sourceU, sourceV, viewport, GetClock().hostTime(),
                                 s.hasDelay ? std::max(0.02, static_cast<double>(s.delay)) : history_.captureInterval},
                   Quad());

    fx::MainFrame pass;
    pass.hostFramebuffer = host;
    pass.input = picture;
    pass.maxU = maxU;
    pass.maxV = maxV;
    pass.sourceU = sourceU;
    pass.sourceV = sourceV;
    pass.viewport = viewport;
    pass.resolution = fx::Size{static_cast<int>(vp.width), static_cast<int>(vp.height)};
    pass.scale = scale;
    pass.internal = internal;
    pass.inertiaPre = inertiaPre;
    pass.now = GetClock().hostTime();
    pass.beatBefore = bars_.peek(GetClock().phase());
    pass.fields = &fields_;
    pass.echoes = &echo_;
    pass.effect = this;
    pass.quickstartProgram = &MainShader();
    pass.hooks = this;
    stage(kPre);
    if (main_.pre().settings().enabled) main_.drawPre(pass, Quad());
    stage(kState);
    if (main_.state().settings().enabled) main_.drawState(pass, Quad());

    stage(kMain);
    // A debris frame draws the effect into the debris target.
    const int record = fx::debrisMaterialRecord(s.material, automaticMaterial_);
    const bool debrisOn = record >= 0 && s.debris > 0.001f && debris_.setUp(internal.w, internal.h, host);
    pass.target = debrisOn ? debris_.effectTarget() : nullptr;
    pass.steps = mainSteps(s, reveal, inertiaPre);
    pass.inertia = s.inertia;
    pass.studio3D = s.studio3D;
    pass.beat = bars_.advance(GetClock().phase());
    const fx::PingPong& history = input_.history();
    pass.reveal = ownsMotionParams_ && history.current().IsAllocated() ? history.current().GetTextureID() : 0;
    pass.revealSize = fx::Size{history.current().GetWidth(), history.current().GetHeight()};
    pass.motion = s.motion;
    main_.draw(pass, Quad());
    stage(kBlit);
    main_.drawCopy(pass, Quad());

    stage(kDebris);
    if (debrisOn) {
        fx::DebrisFrame d;
        d.hostFramebuffer = host;
        d.viewport[0] = viewport.x;
        d.viewport[1] = viewport.y;
        d.viewport[2] = viewport.w;
        d.viewport[3] = viewport.h;
        d.dt = fields_.frameStep();
        d.record = record;
        d.controls.amount = s.debris;
        d.controls.collide = s.collide;
        d.controls.ground = s.ground;
        d.controls.inertia = s.inertia;
        d.physField = fields_.body().current().GetTextureID();
        d.maskField = fields_.mask().current().GetTextureID();
        d.motionField = motionFieldOn_ ? fields_.motion().current().GetTextureID() : 0;
        debris_.step(d, Quad());
        debris_.draw(d, Quad());
    }
    perf::passTimesEndFrame();
    perf::perfEndFrame(perf_, viewport.w, viewport.h, scale);
    return ffgl::kSuccess;
}

// Gives up the GL objects only; the parameters and settings from construction stay, so Init can
// build the stages again.
void FXBase::Clean() {
    input_.release();
    fields_.release();
    echo_.release();
    main_.release();
    debris_.release();
    perf::perfReleaseGL(perf_);
}
