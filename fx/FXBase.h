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

#include "EchoStage.h"
#include "FieldStage.h"
#include "InputStage.h"
#include "MainStage.h"
#include "debris/Debris.h"
#include "ffgl/ffglqs/Plugin.h"
#include "runtime/FrameClock.h"
#include "perf/PerfSampler.h"

class FXBase : public ffglqs::Effect, private fx::MainHooks {
public:
    FXBase();
    ~FXBase() override;

    // Settings fixed at construction (read by the pipeline and by tests).
    int GetAutomaticMaterial() const { return automaticMaterial_; }
    bool OwnsMotionParams() const { return ownsMotionParams_; }
    bool UsesMotionField() const { return motionFieldOn_; }
    bool HasGenericInertia() const { return genericInertia_; }
    bool HasPre() const { return main_.pre().settings().enabled; }
    bool HasState() const { return main_.state().settings().enabled; }
    int GetHistoryCount() const { return echo_.count(); }
    const std::string& GetPreProgramText() const { return main_.pre().text(); }
    const std::string& GetStateProgramText() const { return main_.state().text(); }
    // The text of the main program that leaves out the steps whose bits
    // (kStep...) are clear; empty for a set the effect cannot reach. With the
    // inertia step, kStepInertiaField reads the displacement from the
    // low-passed field, else from the per-pixel taps.
    const std::string& GetMainVariantText(int steps) const;
    static constexpr int kStepInertia = fx::kStepInertia, kStep3D = fx::kStep3D, kStepReveal = fx::kStepReveal,
                         kStepEffect = fx::kStepEffect, kStepInertiaField = fx::kStepInertiaField,
                         kStepFinishSlopes = fx::kStepFinishSlopes, kStepFinishRim = fx::kStepFinishRim;

    using PreSettings = fx::PreSettings;
    using StateSettings = fx::StateSettings;
    struct HistorySettings {
        int count = 0;  // echo slots, 0 to 4
        float echoScale = 0.5f;
        double captureInterval = 0.1;  // seconds, when the effect has no "Delay" parameter
    };
    const PreSettings& GetPreSettings() const { return main_.pre().settings(); }
    const StateSettings& GetStateSettings() const { return main_.state().settings(); }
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
    // `isVolumeLook` says the part is the library's vol3DPM of the effect's
    // colour at its own coordinate (i_uv / maxUV), the only call of the
    // library's slopes in the effect: it gives back its input where the mask
    // field is flat and filled or empty, so the main pass may leave it out
    // in such tiles, and where nothing is displaced it reads the slopes the
    // 3D finish reads.
    void AddMainSwitch(const std::string& define, const std::string& param, float offAtOrBelow,
                       bool isVolumeLook = false);

    // The last call of an effect's constructor. `source` is the effect's
    // fragment shader with its own `void main()` writing premultiplied
    // `fragColor`; make3D adds "Studio_3D" and the 3D finish; automaticMaterial
    // (an index of fx::kDebrisMaterials) is the material "Auto" picks; maskPreset 0, 1 or 2 sets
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

    // The stages, in the order a frame runs them, for tests and tools.
    fx::InputStage& inputStage() { return input_; }
    const fx::InputStage& inputStage() const { return input_; }
    fx::FieldStage& fieldStage() { return fields_; }
    const fx::FieldStage& fieldStage() const { return fields_; }
    const fx::EchoStage& echoStage() const { return echo_; }
    fx::MainStage& mainStage() { return main_; }
    const fx::MainStage& mainStage() const { return main_; }
    fx::Debris& debris() { return debris_; }
    const fx::Debris& debris() const { return debris_; }
    float GetBeatClock() const { return bars_.peek(GetClock().phase()); }
    // Whether the last GL initialisation drew the warm-up (only the first of
    // its kind on a context does; the others only wait for their programs).
    bool DrewWarmUp() const { return drewWarmUp_; }
    const perf::PerfSampler& GetPerfSampler() const { return perf_; }

private:
    // The common parameters as one frame takes them, read once at its start;
    // each member's initial value is what a frame uses when the effect has no
    // parameter of that name.
    struct Settings {
        float maskSource = 0.0f;
        float scope = 1.0f;  // below 0.5 "Full Frame"; absent counts as masked
        float lumaKey = 0.12f;
        float edgeSmooth = 0.8f;
        float motionMode = 0.0f;
        float motion = 1.0f;
        // An effect without the framework's motion group declares its own
        // "Motion_Sens" and never runs the motion history, so only the
        // motion field can meet a missing value: these are its fallbacks.
        float motionSens = 0.5f;
        float motionDecay = 0.9f;
        float inertia = 1.0f;
        float studio3D = 0.0f;
        float debris = 0.0f;
        float collide = 1.0f;
        float ground = 1.0f;
        float material = 0.0f;
        bool hasRenderScale = false;  // absent: automatic
        float renderScale = 0.0f;
        bool hasDelay = false;  // absent: the effect's capture interval
        float delay = 0.0f;
        float mainSwitch = 0.0f;  // the parameter of AddMainSwitch
    };
    Settings readSettings() const;
    // GL initialisation's last step: every stage's warm-up.
    bool warm();
    // The main program's steps a frame calls for, by the conditions the
    // program itself tests.
    int mainSteps(const Settings& s, bool reveal, bool inertiaPre) const;

    void beforeMainDraw() override { BeforeMainDraw(); }
    void afterMainDraw() override { AfterMainDraw(); }

    int automaticMaterial_ = 0;
    bool ownsMotionParams_ = false;
    bool motionFieldOn_ = false;
    bool genericInertia_ = false;
    HistorySettings history_;
    struct MainSwitch {
        std::string define;
        std::string param;
        float offAtOrBelow = 0.0f;
        bool isVolumeLook = false;
    } mainSwitch_;

    // The stages, each owning its programs and targets.
    fx::InputStage input_;
    fx::FieldStage fields_;
    fx::EchoStage echo_;
    fx::MainStage main_;
    fx::Debris debris_;

    bool drewWarmUp_ = false;
    runtime::BarCounter bars_;
    // The frame log's figures of this instance.
    perf::PerfSampler perf_;
};
