// Stages 2 to 7: echo capture, pre-pass, state, the effect's main pass, the
// scaled copy to the host, and the debris frame.
#include <algorithm>
#include <cmath>

#include "FXBase.h"
#include "PassUtil.h"

// Turns one frame's input into the finished picture through a chain of passes that hand results on
// as textures. The echo ring, the pre picture and the state pair are made first, stageMain binds
// whichever exist, and its picture goes to the host's framebuffer, the shared scaled target or the
// debris target. Where an allocation fails, the matching size member becomes zero, and later
// stages read that as "nothing to bind". Pre and state passes peek at the beat clock and stageMain
// advances it, so they must run before it. stageBlit and stageDebris finish what stageMain
// redirected.
void FXBase::stageHistory(Frame& f) {
    const int count = history_.count;
    // 1. Slots at the budgeted size.
    bool reset = false;
    const fx::Size size = fx::budgetedSize(f.viewport[2], f.viewport[3], history_.echoScale);
    // A failed allocation leaves echoSize_ at zero, which cannot equal the wanted size, so the
    // next call tries again.
    if (size != echoSize_ || !echo_[0].IsAllocated()) {
        for (ffglex::FFGLFBO& slot : echo_) slot.Release();
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) ok = echo_[i].Initialise(size.w, size.h, GL_RGBA8);
        echoSize_ = ok ? size : fx::Size{};
        reset = true;
    }
    // 2. Timing.
    const double now = hostTime();
    // After a first call, a clock that ran backwards or a long gap, the stored frames no longer
    // belong to the current moment, so the whole ring is refilled.
    if (!lastCaptureSet_ || now < lastCapture_ || now - lastCapture_ > 1.5) reset = true;
    const ffglqs::Param* delay = GetParam(std::string("Delay"));
    // The effect's own Delay, when it has one, replaces the configured interval; the floor of 0.02
    // s limits captures to about fifty a second.
    const double interval = delay ? std::max(0.02, static_cast<double>(delay->GetFrameValue())) : history_.captureInterval;
    // 3.
    if (echoSize_.w == 0 || (!reset && now - lastCapture_ < interval)) return;
    // 4. Capture: a reset fills every slot with this frame.
    auto capture = [&](int slot) {
        fx::runPass(echo_[slot], f.hostFramebuffer, echoProgram_, Quad(),
                    [&](ffglex::FFGLShader& p, fx::UnitBindings& units) {
                        units.bind(0, f.input);
                        p.Set("maxUV", f.maxU, f.maxV);
                    });
        echoTime_[slot] = now;
    };
    if (reset) {
        // Filling every slot keeps older echoes from showing an earlier scene or the undefined
        // contents of a new target; all slots then share one capture time.
        for (int i = 0; i < count; ++i) capture(i);
        echoWrite_ = 0;
    } else {
        capture(echoWrite_);
        // echoWrite_ names the slot to overwrite next, which is the oldest; the newest is the one
        // before it. stageMain counts back from there.
        echoWrite_ = (echoWrite_ + 1) % count;
    }
    lastCapture_ = now;
    lastCaptureSet_ = true;
    restoreViewport(f);
}

void FXBase::stagePre(Frame& f) {
    // With scale 0.5 and a budget of 1036800, an internal 1920 x 1080 would give 540 lines, so the
    // 720-line minimum makes it 1280 x 720. An internal 3840 x 2160 gives 1920 x 1080, twice the
    // budget, and is cut to 1357 x 763.
    const fx::PreTargetSize want = fx::preSize(f.internal, pre_.scale, pre_.pixelBudget, pre_.fixedWidth, pre_.fixedHeight);
    // The format is compared as well as the size, because a fixed-size target is 32-bit float and
    // a scaled one 16-bit.
    if (want.size != preSize_ || !preTarget_.IsAllocated() || preTarget_.GetInternalFormat() != want.format) {
        preTarget_.Release();
        preSize_ = preTarget_.Initialise(want.size.w, want.size.h, want.format) ? want.size : fx::Size{};
    }
    if (preSize_.w == 0) return;
    fx::runPass(preTarget_, f.hostFramebuffer, preProgram_, Quad(), [&](ffglex::FFGLShader& p, fx::UnitBindings& units) {
        SendDefaultUniforms(p);
        SendParams(p);
        // Set after SendDefaultUniforms so that this value stands. The program is told the
        // internal size, not the size of the smaller target it draws into; preTexel carries that
        // one.
        p.Set("resolution", static_cast<float>(f.internal.w), static_cast<float>(f.internal.h));
        units.bind(0, f.input);
        p.Set("maxUV", f.maxU, f.maxV);
        units.bind(1, fields_.mask().current().GetTextureID());
        p.Set("fieldTexel", fields_.texelX(), fields_.texelY());
        // peek leaves the clock alone; advancing is left to stageMain, so the beat moves once per
        // frame however many passes read it.
        p.Set("beatClock", bars_.peek(GetClock().phase()));
        p.Set("preTexel", 1.0f / static_cast<float>(preSize_.w), 1.0f / static_cast<float>(preSize_.h));
        if (motionFieldOn_) units.bind(3, fields_.motion().current().GetTextureID());
        units.bind(5, fields_.body().current().GetTextureID());
    });
}

void FXBase::stageState(Frame& f) {
    // 1. The pair at the budgeted size; a new pair starts from a reset.
    bool reallocated = false;
    const fx::Size size = fx::budgetedSize(f.viewport[2], f.viewport[3], state_.scale);
    // Testing one member is enough: reallocate gives both targets or neither.
    if (size != stateSize_ || !statePair_.member[0].IsAllocated()) {
        stateSize_ = statePair_.reallocate(size, GL_RGBA16F) ? size : fx::Size{};
        reallocated = stateSize_.w > 0;
    }
    // 2. Step and reset.
    const double now = hostTime();
    // A new pair, a first call, a clock that ran backwards or a gap over a second starts the state
    // again from transparent black with a nominal step.
    if (reallocated || !stateClockSet_ || now < stateClock_ || now - stateClock_ > 1.0) {
        stateDt_ = 1.0f / 60.0f;
        if (stateSize_.w > 0) {
            fx::clearTarget(statePair_.member[0], f.hostFramebuffer);
            fx::clearTarget(statePair_.member[1], f.hostFramebuffer);
        }
    } else {
        // The step is held between 1/240 and 1/15 s, so a stall of 0.5 s advances the state by
        // only about 0.067 s.
        stateDt_ = static_cast<float>(std::clamp(now - stateClock_, 1.0 / 240.0, 1.0 / 15.0));
    }
    stateClock_ = now;
    stateClockSet_ = true;
    // 3-4.
    if (stateSize_.w == 0) return;
    // Each iteration reads current() and writes next(), since a texture must not be sampled while
    // it is drawn into; the flip then makes the new result current for the next iteration and for
    // stageMain. Every iteration gets the full stateDt_, not a share of it.
    for (int n = 0; n < state_.iterations; ++n) {
        fx::runPass(statePair_.next(), f.hostFramebuffer, stateProgram_, Quad(),
                    [&](ffglex::FFGLShader& p, fx::UnitBindings& units) {
                        p.Set("stateIter", n);
                        SendDefaultUniforms(p);
                        SendParams(p);
                        p.Set("resolution", static_cast<float>(f.viewport[2]), static_cast<float>(f.viewport[3]));
                        units.bind(0, f.input);
                        p.Set("maxUV", f.maxU, f.maxV);
                        units.bind(1, fields_.mask().current().GetTextureID());
                        p.Set("fieldTexel", fields_.texelX(), fields_.texelY());
                        p.Set("beatClock", bars_.peek(GetClock().phase()));
                        units.bind(8, statePair_.current().GetTextureID());
                        p.Set("stateTexel", 1.0f / static_cast<float>(stateSize_.w),
                              1.0f / static_cast<float>(stateSize_.h));
                        p.Set("stateDt", stateDt_);
                        if (motionFieldOn_) units.bind(3, fields_.motion().current().GetTextureID());
                        units.bind(5, fields_.body().current().GetTextureID());
                        // This is the current frame's pre picture only if stagePre has already
                        // run.
                        if (pre_.enabled && preSize_.w > 0) {
                            units.bind(4, preTarget_.GetTextureID());
                            p.Set("preTexel", 1.0f / static_cast<float>(preSize_.w),
                                  1.0f / static_cast<float>(preSize_.h));
                        }
                    });
        statePair_.flip();
    }
}

// The main program's steps this frame calls for, by the conditions the
// program itself tests.
int FXBase::mainSteps(const Frame& f) const {
    int steps = 0;
    // A missing Inertia parameter counts as fully on, whereas the other steps default to off.
    if (genericInertia_ && paramOr("Inertia", 1.0f) > 0.0f)
        steps |= kStepInertia | (f.inertiaPre ? kStepInertiaField : 0);
    if (paramOr("Studio_3D", 0.0f) > 0.001f) steps |= kStep3D;
    if (f.reveal) steps |= kStepReveal;
    if (!mainSwitch_.define.empty() && paramOr(mainSwitch_.param.c_str(), 0.0f) > mainSwitch_.offAtOrBelow)
        steps |= kStepEffect;
    // Drops steps the program does not have, but lets the field bit through separately. With
    // fullVariant_ 5 (inertia and reveal), a frame asking for 23 gets 21: inertia, reveal and the
    // field read. The result is at most 31, so it can index the variants.
    return steps & (fullVariant_ | kStepInertiaField);
}

void FXBase::stageMain(Frame& f) {
    // 1. Where the main pass draws: in a debris frame the debris effect
    // target; else the shared internal-size target when the picture is
    // scaled, else straight into the host's framebuffer.
    ffglex::FFGLFBO* redirect = nullptr;
    // If setUp fails, the chain falls through to the scaled branch and f.debrisRecord stays unset,
    // so the frame is drawn as an ordinary one.
    const int record = fx::debrisMaterialRecord(paramOr("Material", 0.0f), automaticMaterial_);
    if (record >= 0 && paramOr("Debris", 0.0f) > 0.001f &&
        debris_.setUp(f.internal.w, f.internal.h, f.hostFramebuffer)) {
        f.debrisRecord = record;
        redirect = debris_.effectTarget();
    } else if (f.scale < 0.999f) {
        // Without a copy program or a shared target, redirect stays null and the picture is drawn
        // at full size straight to the host.
        if (copyProgram_.IsReady() && fx::acquireSharedTarget(scaleTarget_, f.internal.w, f.internal.h)) {
            scaleTargetSize_ = f.internal;
            redirect = fx::sharedTargetFBO(scaleTarget_);
        } else {
            scaleTargetSize_ = fx::Size{};
        }
    }
    // True only when the picture waits in the shared target for stageBlit; a debris frame is
    // finished by stageDebris instead.
    f.redirected = redirect != nullptr && f.debrisRecord < 0;

    // The program leaves out the finishing steps that are off this frame (the
    // wrapper's own conditions); it then takes the uniforms the quickstart
    // layer gave its own program.
    const int variant = mainSteps(f);
    // The quickstart's own program serves only the complete set of steps with no text of its own.
    // Reading inertia from the field adds a bit, so that case uses a compiled variant.
    const bool full = variant == fullVariant_ && mainVariantText_[variant].empty();
    ffglex::FFGLShader& shader = full ? MainShader() : mainVariant_[variant];

    // With the nine taps, the tiles where the wrapper would fade every
    // displacement to nothing draw with the same steps but no taps.
    const int width = redirect ? redirect->GetWidth() : f.viewport[2];
    const int height = redirect ? redirect->GetHeight() : f.viewport[3];
    const float resX = static_cast<float>(redirect ? redirect->GetWidth() : static_cast<int>(GetViewport().width));
    const float resY = static_cast<float>(redirect ? redirect->GetHeight() : static_cast<int>(GetViewport().height));
    // The same steps without the taps: variant 5 becomes 4.
    const int still = variant & ~kStepInertia;
    // mark() stands last so that it runs only when tiles can be used. If any test fails, one
    // program draws the whole picture.
    drewTiles_ = inertiaTilesOn_ && (variant & kStepInertia) && !(variant & kStepInertiaField) &&
                 mainVariant_[still].IsReady() &&
                 tiles_.mark(f.hostFramebuffer, fields_.body().current().GetTextureID(), width, height, resY / resX,
                             Quad());

    // Every render call clears the shared target before drawing: other
    // instances use it too.
    if (redirect) fx::clearTarget(*redirect, f.hostFramebuffer);
    ffglex::ScopedFBOBinding fbo(redirect ? redirect->GetGLID() : f.hostFramebuffer, f.hostFramebuffer);
    if (redirect)
        glViewport(0, 0, redirect->GetWidth(), redirect->GetHeight());
    else if (drewTiles_)
        restoreViewport(f);
    fx::UnitBindings units;

    // 2. The fields and pictures every version reads, and the per-frame
    // values on top of what the quickstart layer uploaded.
    units.bind(0, f.input);
    units.bind(1, fields_.mask().current().GetTextureID());
    if (motionFieldOn_) units.bind(3, fields_.motion().current().GetTextureID());
    units.bind(5, fields_.body().current().GetTextureID());
    if (genericInertia_ && f.inertiaPre) units.bind(15, fields_.inertia().GetTextureID());
    if (drewTiles_) units.bind(14, tiles_.marks());
    if (ownsMotionParams_ && motionHistory_.current().IsAllocated())
        units.bind(6, motionHistory_.current().GetTextureID());
    const bool echoes = history_.count > 0 && echoSize_.w > 0;
    float ages[4] = {0, 0, 0, 0};
    if (echoes) {
        const int c = history_.count;
        const double now = hostTime();
        for (int i = 0; i < 4; ++i) {
            // Counts back from the newest slot; adding c before the second remainder keeps the
            // index from going negative. With 4 slots and echoWrite_ 0, i = 0 gives -1, then 3.
            // With fewer than 4 slots, the oldest one fills the remaining units.
            const int slot = ((echoWrite_ - 1 - std::min(i, c - 1)) % c + c) % c;
            units.bind(static_cast<GLuint>(9 + i), echo_[slot].GetTextureID());
            const double age = now - echoTime_[slot];
            ages[i] = age > 0.0 ? static_cast<float>(age) : 0.0f;
        }
    }
    const bool state = state_.enabled && stateSize_.w > 0;
    if (state) units.bind(8, statePair_.current().GetTextureID());
    const bool pre = pre_.enabled && preSize_.w > 0;
    if (pre) units.bind(4, preTarget_.GetTextureID());
    // Advanced once here, outside the draw lambda, so both draws of a tiled frame show the same
    // beat.
    const float beat = bars_.advance(GetClock().phase());
    // i_uv from the window position (main_wrapper.glsl): maxUV per viewport
    // size, from the viewport's corner.
    const float originX = redirect ? 0.0f : static_cast<float>(f.viewport[0]);
    const float originY = redirect ? 0.0f : static_cast<float>(f.viewport[1]);
    const float mapX = f.maxU / static_cast<float>(width), mapY = f.maxV / static_cast<float>(height);

    // 3. One draw of the whole picture, or the marked tiles with the taps and
    // the rest without.
    auto draw = [&](ffglex::FFGLShader& program, bool quickstartOwn, int take) {
        // The quickstart's program already holds these values; the variants are separate programs
        // with uniforms of their own.
        if (!quickstartOwn) {
            SendDefaultUniforms(program);
            SendParams(program);
        }
        ffglex::ScopedShaderBinding bound(program.GetGLID());
        program.Set("maxUV", f.maxU, f.maxV);
        program.Set("fxPixelMap", mapX, mapY, -originX * mapX, -originY * mapY);
        program.Set("fieldTexel", fields_.texelX(), fields_.texelY());
        if (redirect) program.Set("resolution", resX, resY);
        program.Set("beatClock", beat);
        if (genericInertia_) program.Set("fxInertiaPre", f.inertiaPre ? 1.0f : 0.0f);
        if (echoes) {
            program.Set("echoAge", ages[0], ages[1], ages[2], ages[3]);
            program.Set("echoCount", history_.count);
        }
        if (state) {
            program.Set("stateTexel", 1.0f / static_cast<float>(stateSize_.w), 1.0f / static_cast<float>(stateSize_.h));
            program.Set("stateDt", stateDt_);
        }
        if (pre) program.Set("preTexel", 1.0f / static_cast<float>(preSize_.w), 1.0f / static_cast<float>(preSize_.h));
        // Sent even when it is 0, because a program keeps its uniforms between draws and may have
        // drawn tiles in the frame before.
        program.Set("fxTileTake", take);
        if (take != 0) {
            program.Set("fxTileColumns", tiles_.grid().w);
            program.Set("fxTileStep", tiles_.stepX(), tiles_.stepY());
        }
        // The hooks surround each draw, so a tiled frame calls them twice, with a different
        // program bound each time.
        BeforeMainDraw();
        if (take == 0)
            Quad().Draw();
        else
            Quad().DrawInstances(tiles_.count());
        AfterMainDraw();
    };
    if (drewTiles_) {
        // Both draws go through all the tiles; 1 keeps the marked ones and -1 the others, so
        // together they cover the picture.
        draw(shader, full, 1);
        draw(mainVariant_[still], false, -1);
    } else {
        draw(shader, full, 0);
    }
    if (redirect) restoreViewport(f);
}

void FXBase::stageBlit(Frame& f) {
    // Other instances of the same size and context draw into this target too, so the copy must
    // follow stageMain within the same render call. A non-null handle does not show that this
    // frame was scaled; f.redirected does.
    ffglex::FFGLFBO* source = fx::sharedTargetFBO(scaleTarget_);
    if (!source) return;
    restoreViewport(f);
    ffglex::ScopedShaderBinding program(copyProgram_.GetGLID());
    fx::UnitBindings units;
    units.bind(0, source->GetTextureID());
    Quad().Draw();
}

// Needs a frame in which stageMain chose the debris target, since that is where debris_ is set up
// and f.debrisRecord gets its value.
void FXBase::stageDebris(Frame& f) {
    fx::DebrisFrame d;
    d.hostFramebuffer = f.hostFramebuffer;
    for (int k = 0; k < 4; ++k) d.viewport[k] = f.viewport[k];
    d.dt = fields_.frameStep();
    d.record = f.debrisRecord;
    d.controls.amount = paramOr("Debris", 0.0f);
    // An effect without these parameters gets collisions, ground and inertia at full strength.
    d.controls.collide = paramOr("Collide", 1.0f);
    d.controls.ground = paramOr("Ground", 1.0f);
    d.controls.inertia = paramOr("Inertia", 1.0f);
    d.physField = fields_.body().current().GetTextureID();
    d.maskField = fields_.mask().current().GetTextureID();
    d.motionField = motionFieldOn_ ? fields_.motion().current().GetTextureID() : 0;
    // Stepping first makes the draw show the debris as moved by this frame's dt.
    debris_.step(d, Quad());
    debris_.draw(d, Quad());
}
