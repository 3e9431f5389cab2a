// FXBase: the effect framework every OruFX effect derives from. An effect
// declares its own parameters in its constructor and ends it with
// FinishSetup; the framework adds the family's common parameters, builds the
// programs from the effect's shader, and runs the frame pipeline around it.
//
// Life of an instance, and what an effect may do at each point:
//   constructor   declare parameters (AddParam), call Enable... as needed,
//                 then FinishSetup exactly once, last. No GL here, ever: the
//                 prototype instance that answers the host's parameter
//                 queries never sees a context.
//   GL init       the framework compiles the main program and its passes.
//   each frame    the pipeline runs; the hooks below are the effect's places
//                 in it.
//   GL clean-up   every GL object is released; the instance may be
//                 initialised again later.
//   destructor    CPU memory only.
#pragma once

#include <cstdint>
#include <string>

#include "ffgl/ffglex/FFGLShader.h"
#include "ffgl/ffglqs/Plugin.h"
#include "FieldStage.h"
#include "InertiaTiles.h"
#include "RenderTargets.h"
#include "debris/Debris.h"
#include "runtime/FrameClock.h"
#include "runtime/PerfSampler.h"

class FXBase : public ffglqs::Effect {
public:
    FXBase();
    ~FXBase() override;

    // Settings fixed at construction (read by the pipeline and by tests).
    int GetAutomaticMaterial() const { return automaticMaterial_; }
    bool OwnsMotionParams() const { return ownsMotionParams_; }
    bool UsesMotionField() const { return motionFieldOn_; }
    bool HasGenericInertia() const { return genericInertia_; }
    bool HasPre() const { return pre_.enabled; }
    bool HasState() const { return state_.enabled; }
    int GetHistoryCount() const { return history_.count; }
    const std::string& GetPreProgramText() const { return preText_; }
    const std::string& GetStateProgramText() const { return stateText_; }
    // The text of the main program that leaves out the steps whose bits
    // (kStep...) are clear; empty for a set the effect cannot reach. With the
    // inertia step, kStepInertiaField reads the displacement from the
    // low-passed field, else from the per-pixel taps.
    const std::string& GetMainVariantText(int steps) const;
    static constexpr int kStepInertia = 1, kStep3D = 2, kStepReveal = 4, kStepEffect = 8, kStepInertiaField = 16;

    struct PreSettings {
        bool enabled = false;
        float scale = 0.5f;
        int pixelBudget = 1036800;  // 1440 x 720
        int fixedWidth = 0;         // above 0: the pre target has exactly this size, in 32-bit float
        int fixedHeight = 0;
    };
    struct StateSettings {
        bool enabled = false;
        float scale = 1.0f;
        int iterations = 1;
    };
    struct HistorySettings {
        int count = 0;  // echo slots, 0 to 4
        float echoScale = 0.5f;
        double captureInterval = 0.1;  // seconds, when the effect has no "Delay" parameter
    };
    const PreSettings& GetPreSettings() const { return pre_; }
    const StateSettings& GetStateSettings() const { return state_; }
    const HistorySettings& GetHistorySettings() const { return history_; }

protected:
    // Construction only, before FinishSetup.
    // A pre-pass: the effect defines `vec4 fxPre( vec2 uv )`, drawn once per
    // frame at a reduced size into "preTex", before the state and main passes.
    void EnablePre(float scale = 0.5f, int pixelBudget = 1036800, int fixedWidth = 0, int fixedHeight = 0);
    // A memory between frames: the effect defines `vec4 fxState( vec2 uv )`,
    // drawn `iterations` times per frame; each draw reads the previous
    // result as "stateTex".
    void EnableState(float scale = 1.0f, int iterations = 1);
    // Past frames of the input as "echoTex0".."echoTex3", newest first.
    void EnableHistory(int count, float echoScale = 0.5f, double captureInterval = 0.1);
    // A part of the effect's source that a parameter switches off, kept under
    // `#ifndef <define>`: while the parameter is at most `offAtOrBelow`, the
    // main pass draws a program built with `#define <define> 1`. A software
    // rasteriser pays for a branch nobody takes; a part left out costs
    // nothing. One per effect; a second call replaces the first.
    void AddMainSwitch(const std::string& define, const std::string& param, float offAtOrBelow);

    // The last call of an effect's constructor. `source` is the effect's
    // fragment shader with its own `void main()` writing premultiplied
    // `fragColor`; make3D adds "Studio_3D" and the 3D finish; automaticMaterial
    // (0..9) is the debris material "Auto" picks; maskPreset 0, 1 or 2 sets
    // the "Scope" and "Mask_Source" defaults (Person/Alpha, Person/Luma Key,
    // Full Frame/Alpha; anything else as 0).
    void FinishSetup(const std::string& source, bool make3D, int automaticMaterial, int maskPreset);

    // Hooks. Each runs on the render thread inside the host's frame call.
    // In the main pass, with the main program bound, every framework uniform
    // set and every framework texture bound, just before the quad is drawn:
    // set extra uniforms or bind extra textures (on units the framework does
    // not use, and unbind them in AfterMainDraw). A frame may draw the main
    // pass in two parts, each with its own program; the hooks run around each.
    virtual void BeforeMainDraw() {}
    // Right after the main pass's quad (or part of it) is drawn.
    virtual void AfterMainDraw() {}
    // Once per frame, after the mask, motion, physics and inertia fields are
    // drawn and the host viewport is restored, before history, pre, state and
    // main: read or add to the fields.
    virtual void AfterFieldPasses() {}

    // Quickstart hooks the framework takes over.
    uint32_t Init() override;
    uint32_t Render(const ffgl::ProcessOpenGLStruct& frame) override;
    void Clean() override;

public:
    // The render scale at a host viewport, from "Render_Scale" as the current
    // (or last) frame took it.
    float renderScaleFactor(int viewportWidth, int viewportHeight) const;
    // Makes sure every field-size target exists at `size`; false fails the frame.
    bool ensureFieldTargets(fx::Size size);

    // What the pipeline holds, for tests.
    fx::Size GetFieldSize() const { return fields_.size(); }
    fx::Size GetStabilisationSize() const { return stabSize_; }
    fx::Size GetEchoSize() const { return echoSize_; }
    fx::Size GetPreSize() const { return preSize_; }
    fx::Size GetStateSize() const { return stateSize_; }
    fx::Size GetScaleTargetSize() const { return scaleTargetSize_; }
    fx::SharedTargetHandle GetScaleTarget() const { return scaleTarget_; }
    float GetFrameStep() const { return fields_.frameStep(); }
    float GetStateDt() const { return stateDt_; }
    float GetBeatClock() const { return bars_.peek(GetClock().phase()); }
    const fx::PingPong& GetMaskField() const { return fields_.mask(); }
    const fx::PingPong& GetMotionField() const { return fields_.motion(); }
    const fx::PingPong& GetBodyField() const { return fields_.body(); }
    const fx::PingPong& GetSpringField() const { return fields_.spring(); }
    const fx::PingPong& GetStabilisedInput() const { return stabInput_; }
    const fx::PingPong& GetMotionHistory() const { return motionHistory_; }
    const fx::PingPong& GetStatePair() const { return statePair_; }
    const ffglex::FFGLFBO& GetInertiaField() const { return fields_.inertia(); }
    const ffglex::FFGLFBO& GetEchoSlot(int i) const { return echo_[i]; }
    const ffglex::FFGLFBO& GetPreTarget() const { return preTarget_; }
    int GetEchoWriteIndex() const { return echoWrite_; }
    const fx::Debris& GetDebris() const { return debris_; }
    fx::Debris& GetDebris() { return debris_; }
    const runtime::PerfSampler& GetPerfSampler() const { return perf_; }

    // Whether the main pass may draw the tiles the inertia cannot move
    // without the taps (on by default; tests compare with it off).
    void SetInertiaTiles(bool on) { inertiaTilesOn_ = on; }
    // Whether the last frame's main pass drew in tiles.
    bool DrewInertiaTiles() const { return drewTiles_; }

    // The field scratch targets, for the pipeline tests.
    const ffglex::FFGLFBO& GetFieldScratch(int i) const { return fields_.scratch(i); }

private:
    // Values worked out once at the start of each render call.
    struct Frame {
        GLuint hostFramebuffer = 0;
        GLuint input = 0;  // replaced by the stabilised input when stage 0 runs
        int inputWidth = 0, inputHeight = 0;
        int inputHwWidth = 1, inputHwHeight = 1;
        float maxU = 1.0f, maxV = 1.0f;
        GLint viewport[4] = {0, 0, 0, 0};
        float scale = 1.0f;
        fx::Size internal;
        float maskMode = 0.0f;
        float lumaKey = 0.12f;
        float amin = 1.0f;
        bool maskedScope = true;
        bool reveal = false;
        bool inertiaPre = false;
        bool redirected = false;  // the main pass drew into the shared scale target
        int debrisRecord = -1;    // the material of a debris frame, -1 in any other
    };

    // A parameter's value as this frame took it.
    float paramOr(const char* name, float fallback) const;
    void restoreViewport(const Frame& f) const;
    double hostTime() const { return GetClock().hostTime(); }

    // Stages, in the order they run; each lives beside its shaders.
    void stageStab(Frame& f);
    void stageFields(Frame& f);
    void stageHistory(Frame& f);
    void stagePre(Frame& f);
    void stageState(Frame& f);
    void stageMain(Frame& f);
    void stageBlit(Frame& f);
    void stageDebris(Frame& f);

    int automaticMaterial_ = 0;
    bool ownsMotionParams_ = false;
    bool motionFieldOn_ = false;
    bool genericInertia_ = false;
    PreSettings pre_;
    StateSettings state_;
    HistorySettings history_;
    std::string preText_;
    std::string stateText_;

    // The main program without the steps a frame has switched off (the
    // kStep... bits: the inertia displacement, the 3D finish, the motion
    // reveal, the effect's own switch). A software rasteriser runs both sides
    // of every branch, so a step that is off costs as much as one that is on
    // unless the program leaves it out; for the same reason each member with
    // the inertia step reads the displacement one way only. The member with
    // every step the effect has is the quickstart's own program when it has
    // no inertia read to fix.
    static constexpr int kMainVariants = 32;
    int mainSteps(const Frame& f) const;
    int fullVariant_ = 0;
    struct MainSwitch {
        std::string define;
        std::string param;
        float offAtOrBelow = 0.0f;
    } mainSwitch_;
    std::string mainVariantText_[kMainVariants];
    ffglex::FFGLShader mainVariant_[kMainVariants];

    // The stages that own their programs and targets.
    fx::FieldStage fields_;
    fx::InertiaTiles tiles_;
    fx::Debris debris_;
    bool inertiaTilesOn_ = true;
    bool drewTiles_ = false;

    // Programs of the other passes.
    ffglex::FFGLShader stateProgram_, preProgram_, echoProgram_, alphaStabProgram_, histProgram_, copyProgram_;

    // Targets.
    fx::PingPong stabInput_, motionHistory_, statePair_;
    ffglex::FFGLFBO echo_[4];
    ffglex::FFGLFBO preTarget_;
    fx::Size stabSize_, echoSize_, preSize_, stateSize_, scaleTargetSize_;
    fx::SharedTargetHandle scaleTarget_ = nullptr;

    // Clocks and switches that run on from frame to frame.
    runtime::BarCounter bars_;
    bool stabOn_ = false;
    bool histOn_ = false;
    int echoWrite_ = 0;
    double echoTime_[4] = {0, 0, 0, 0};
    double lastCapture_ = 0.0;
    bool lastCaptureSet_ = false;
    double stateClock_ = 0.0;
    bool stateClockSet_ = false;
    float stateDt_ = 1.0f / 60.0f;

    // The frame log's figures of this instance.
    runtime::PerfSampler perf_;
};
