// The main stage: the effect's own passes around its main program. The
// optional pre-pass and state passes draw first at reduced sizes; the main
// pass then draws the effect's picture with the version of its program that
// leaves out the steps this frame has off, in inertia tiles where it can;
// when the picture is scaled, it draws into a shared internal-size target and
// the copy brings it to the host.
#pragma once

#include <string>
#include <vector>

#include "EchoStage.h"
#include "FieldStage.h"
#include "FinishFields.h"
#include "InertiaTiles.h"
#include "PassUtil.h"
#include "RenderTargets.h"
#include "RevealTiles.h"
#include "ShaderAssembly.h"
#include "WarmUp.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"
#include "ffgl/ffglqs/Plugin.h"

namespace fx {

// The main program's steps a frame can leave out. With the inertia step,
// kStepInertiaField reads the displacement from the low-passed field, else
// from the per-pixel taps. kStepFinishSlopes and kStepFinishRim are the 3D
// finish's slopes of the mask field and its rim: a tile whose field is one
// value wherever the slopes read does without the first, one whose wide
// blur stays off the rim's band without the second (the rim needs both).
// kStepFinishShade is the other way round: a still tile without the motion
// reveal whose finish shadow is one value takes that value from the tile
// marks instead of reading the field.
constexpr int kStepInertia = 1, kStep3D = 2, kStepReveal = 4, kStepEffect = 8, kStepInertiaField = 16,
              kStepFinishSlopes = 32, kStepFinishRim = 64, kStepFinishShade = 128;
constexpr int kMainVariants = 256;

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

// The effect's places in the main pass (FXBase's hooks).
class MainHooks {
public:
    virtual void beforeMainDraw() = 0;
    virtual void afterMainDraw() = 0;

protected:
    ~MainHooks() = default;
};

// What one frame of the main stage reads.
struct MainFrame {
    GLuint hostFramebuffer = 0;
    GLuint input = 0;  // this frame's (stabilised) input
    float maxU = 1.0f, maxV = 1.0f;      // the host's picture in its texture: the coordinates
    float sourceU = 1.0f, sourceV = 1.0f;  // the picture's part of `input` (1: the stabilised copy)
    Viewport viewport;   // the host's
    Size resolution;     // the quickstart layer's "resolution"
    float scale = 1.0f;  // the render scale
    Size internal;       // the internal size at that scale
    bool inertiaPre = false;
    int steps = 0;  // the kStep... bits the frame calls for
    float inertia = 0.0f;   // "Inertia", which scales the displacement's reach
    float studio3D = 0.0f;  // "Studio_3D", which sets the rim's band
    double now = 0.0;
    float beatBefore = 0.0f;            // "beatClock" before this frame's bar update (pre, state)
    float beat = 0.0f;                  // and after it (main)
    GLuint reveal = 0;                  // the motion history, or 0
    Size revealSize;                    // its size
    float motion = 0.0f;                // "Motion", the reveal's strength
    ffglex::FFGLFBO* target = nullptr;  // where a debris frame draws; null: the stage decides
    const FieldStage* fields = nullptr;
    const EchoStage* echoes = nullptr;
    const ffglqs::Plugin* effect = nullptr;           // its parameter and host uniforms
    ffglex::FFGLShader* quickstartProgram = nullptr;  // the full version, compiled by the quickstart layer
    MainHooks* hooks = nullptr;
};

// The pre-pass: `fxPre` once per frame at a reduced size into "preTex".
class PreStage {
public:
    void configure(const PreSettings& s, std::string text);
    bool compile(const ffglqs::Plugin& effect);
    bool ensureTargets(Size internal);
    void draw(const MainFrame& f, const ffglex::FFGLScreenQuad& quad);
    void release();
    // Binds "preTex" and sets "preTexel" when there is a pre picture.
    bool bind(ffglex::FFGLShader& program, UnitBindings& units) const;

    const PreSettings& settings() const { return settings_; }
    const std::string& text() const { return text_; }
    Size size() const { return size_; }
    const ffglex::FFGLFBO& target() const { return target_; }
    ffglex::FFGLShader& program() { return program_; }

private:
    PreSettings settings_;
    std::string text_;
    ffglex::FFGLShader program_;
    ffglex::FFGLFBO target_;
    Size size_;
};

// The state: `fxState` drawn `iterations` times per frame, each draw reading
// the previous result as "stateTex", with its own clock.
class StateStage {
public:
    void configure(const StateSettings& s, std::string text);
    bool compile(const ffglqs::Plugin& effect);
    // True when the pair was made anew (the clock then restarts).
    bool ensureTargets(const Viewport& viewport);
    void draw(const MainFrame& f, const PreStage& pre, const ffglex::FFGLScreenQuad& quad);
    void release();
    // Binds "stateTex" and sets "stateTexel" and "stateDt" when there is a state.
    bool bind(ffglex::FFGLShader& program, UnitBindings& units) const;

    const StateSettings& settings() const { return settings_; }
    const std::string& text() const { return text_; }
    Size size() const { return size_; }
    float dt() const { return dt_; }
    const PingPong& pair() const { return pair_; }
    ffglex::FFGLShader& program() { return program_; }

private:
    StateSettings settings_;
    std::string text_;
    ffglex::FFGLShader program_;
    PingPong pair_;
    Size size_;
    double clock_ = 0.0;
    bool clockSet_ = false;
    float dt_ = 1.0f / 60.0f;
};

class MainStage {
public:
    MainStage() = default;
    MainStage(const MainStage&) = delete;
    MainStage& operator=(const MainStage&) = delete;

    // Construction: the version texts of the effect's source, each leaving
    // out a set of the steps; `switchDefine` names the effect's own
    // switchable part, if any, and `switchIsVolume` says that part is the
    // library's volume look, which gives back its input on a flat, filled
    // mask field.
    // The pre and state texts too, for the parts configured before.
    void assemble(const std::string& source, const AssemblyOptions& options, const std::string& switchDefine,
                  bool switchIsVolume = false);
    // The steps the effect's program has at all.
    int fullVariant() const { return fullVariant_; }
    // The text of a version; empty for the full one without an inertia read
    // (the quickstart's own program) and for sets the effect cannot reach.
    const std::string& variantText(int steps) const;
    // The text of the program that draws the source alone where the motion
    // reveal keeps none of the effect; empty without the reveal.
    const std::string& sourceText() const { return sourceText_; }
    PreStage& pre() { return pre_; }
    const PreStage& pre() const { return pre_; }
    StateStage& state() { return state_; }
    const StateStage& state() const { return state_; }

    // GL initialisation; also sets the samplers of the quickstart's program.
    bool compile(const ffglqs::Plugin& effect, ffglex::FFGLShader& quickstartProgram);
    // The copy target of a scaled frame (the debris target is the caller's).
    bool ensureTargets(const MainFrame& f);
    // The pre and state passes, then the main pass; the host viewport is
    // restored after each.
    void drawPre(const MainFrame& f, const ffglex::FFGLScreenQuad& quad);
    void drawState(const MainFrame& f, const ffglex::FFGLScreenQuad& quad);
    void draw(const MainFrame& f, const ffglex::FFGLScreenQuad& quad);
    // The copy of a scaled picture to the host, when the main pass drew one.
    void drawCopy(const MainFrame& f, const ffglex::FFGLScreenQuad& quad);
    // GL initialisation, after every stage's compile: waits for the programs
    // and draws, with a stage of its own at the kit's size, the pre and state
    // passes and every version the effect can reach (in tiles where a frame
    // would) from each input format, into each host format and into an
    // internal target (a scaled or a debris frame's), and the copy into each
    // host format. `frame` gives the effect, its full program, its hooks, the
    // scratch fields and echoes and the reveal picture; `pictures` the
    // internal sizes the frames may meet (each render scale at the host's
    // size), whose tile counts may be powers of two where the kit's are not.
    // False when a program did not build.
    bool warm(WarmUp& kit, const MainFrame& frame, const std::vector<Size>& pictures,
              const ffglex::FFGLScreenQuad& quad);
    // The sizes the warm-up draws the tiled versions at for these pictures:
    // three tiles a side, and one on a side where a picture's count is a
    // power of two (llvmpipe reads such a tile table otherwise).
    static std::vector<Size> warmSizes(const std::vector<Size>& pictures);
    void release();

    Size scaleTargetSize() const { return scaleTargetSize_; }
    SharedTargetHandle scaleTarget() const { return scaleTarget_; }
    bool scaled() const { return scaled_; }
    // Whether the main pass may draw the tiles the inertia cannot move
    // without the taps (on by default; tests compare with it off).
    void setInertiaTiles(bool on) { tilesOn_.moving = on; }
    // Whether the main pass may draw the tiles where the mask field is flat
    // without the finish's slopes (and the volume look), and those where the
    // rim cannot show without it; on by default, tests compare with it off.
    void setFinishTiles(bool on) { tilesOn_.finish = on; }
    // Whether, with those, the still tiles whose shadow is one value take it
    // from the marks (on by default).
    void setShadeTiles(bool on) { tilesOn_.shade = on; }
    // Whether the main pass may draw the tiles where the motion reveal keeps
    // none of the effect with the source alone (on by default).
    void setRevealTiles(bool on) { tilesOn_.reveal = on; }
    // Whether the tiles may be drawn as points where the driver allows (on
    // by default; else each is two triangles).
    void setPointTiles(bool on) { tilesOn_.points = on; }
    // Whether the last frame's main pass drew in tiles, and whether some of
    // them were sorted by the finish's outline.
    bool drewTiles() const { return drew_.moving; }
    bool drewFinishTiles() const { return drew_.finish; }
    bool drewShadeTiles() const { return drew_.shade; }
    // And whether some were drawn with the source alone.
    bool drewRevealTiles() const { return drew_.reveal; }
    bool drewPointTiles() const { return drew_.points; }
    const InertiaTiles& tiles() const { return tiles_; }

private:
    // The version a tile draws: `slopes` and `rim` say what of the finish's
    // outline work it needs; without the slopes it needs no volume look.
    int tileVariant(int variant, bool slopes, bool rim) const;
    // Whether the version of these steps reads the finish's fields.
    bool readsFinishFields(int variant) const;

    PreStage pre_;
    StateStage state_;
    bool genericInertia_ = false;
    bool switchIsVolume_ = false;
    int fullVariant_ = 0;
    std::string variantText_[kMainVariants];
    ffglex::FFGLShader variant_[kMainVariants];
    ffglex::FFGLShader copyProgram_;
    InertiaTiles tiles_;
    RevealTiles reveal_;
    FinishFields finishFields_;  // drawn for the versions that read them
    bool finishFieldsOn_ = false;  // some version reads them
    std::string sourceText_;  // the reveal tiles' program, when the effect has the reveal
    SharedTargetHandle scaleTarget_ = nullptr;
    Size scaleTargetSize_;
    bool scaled_ = false;  // the last main pass drew into the scale target
    // Which kinds of tile the main pass may tell apart (the setters above),
    // and which it drew the last frame.
    struct TileKinds {
        bool moving = true, finish = true, shade = true, reveal = true, points = true;
    };
    TileKinds tilesOn_;
    TileKinds drew_{false, false, false, false, false};
    bool warmEveryTile_ = false;  // the warm-up's: each version draws every tile
};

}  // namespace fx
