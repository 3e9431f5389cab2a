// The debris simulation program on real GL against the CPU port of its
// formulas: hand-made slots through the live update, free slots through the
// break-off search, the material table and how the parameters reach the
// program, and the atlas pass that captures a new piece's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DebrisShaders.h"
#include "PassShaders.h"
#include "SimulationPort.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"
#include "ffgl/ffglex/GLLoader.h"
#include "ffgl/ffglex/Texture2D.h"
#include "fx/debris/Debris.h"
#include "fx/debris/DebrisMaterials.h"
#include "fx/debris/Prelude.h"
#include "support/GLTest.h"

namespace {

using simport::Frame;
using simport::Grid;
using simport::kSlots;
using simport::Scene;
using simport::Slot;
using simport::Trace;
using simport::Vec2;
using simport::Vec4;

// Records in table order.
enum Record { kFragment, kSolid, kLeafPaper, kWater, kViscous, kGasFire, kLight, kSparks, kSandDust, kDigital };

float fl(int v) { return static_cast<float>(v); }
const fx::DebrisMaterial& material(Record r) { return fx::kDebrisMaterials[r].record; }

fx::DebrisControls controls(float amount, float collide = 1.0f, float ground = 1.0f, float inertia = 1.0f) {
    fx::DebrisControls c;
    c.amount = amount;
    c.collide = collide;
    c.ground = ground;
    c.inertia = inertia;
    return c;
}

// The n-th debris frame's number in the rolls' cycle.
uint32_t cycleFrameOf(uint32_t n) { return n % fx::kDebrisRollCycle; }

// The state is 32-bit float and the program does the port's float operations,
// but exp, sqrt and the GL's filtering weights need not round like the C
// library's; the worst seen is half this tolerance (a velocity after a body
// hit, through the filtered slope of the blur). The rolls are integer hashes
// and must agree bit for bit (DebrisRolls).
constexpr float kRel = 1e-4f, kAbs = 1e-5f;
// Decisions (thresholds on hashes, field samples, positions) must be clear by
// this much in a fixture, or the GPU and the port could rightly differ: the
// largest difference seen between them is about 7e-6.
constexpr float kDecisionMargin = 5e-5f;

bool close(float gpu, float cpu) { return std::fabs(gpu - cpu) <= kAbs + kRel * std::fabs(cpu); }

const char* const kFieldNames[16] = {"pos.x", "pos.y", "vel.x",   "vel.y", "life", "gravity", "angle", "spin",
                                     "size",  "phase", "spawned", "lifeS", "z",    "zv",      "tilt",  "tiltv"};

float fieldOf(const Slot& s, int f) {
    const Vec4 t = s.texel(f / 4);
    switch (f % 4) {
        case 0:
            return t.x;
        case 1:
            return t.y;
        case 2:
            return t.z;
        default:
            return t.w;
    }
}

// ---------------------------------------------------------------------------
// GL side

// A texture owned by a test.
class Texture {
public:
    Texture(int w, int h, GLenum internalFormat, const void* data, GLenum filter) {
        texture_.allocate(w, h, internalFormat, data, filter);
    }
    GLuint name() const { return texture_.id(); }

private:
    ffglex::Texture2D texture_;
};

std::vector<float> floats(const std::vector<Vec4>& v) {
    std::vector<float> out;
    out.reserve(v.size() * 4);
    for (const Vec4& t : v) out.insert(out.end(), {t.x, t.y, t.z, t.w});
    return out;
}

uint8_t byteOf(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// A float field as the pipeline's targets are sampled: linear, clamped.
std::unique_ptr<Texture> floatTexture(const Grid& g) {
    const std::vector<float> data = floats(g.texels);
    return std::make_unique<Texture>(g.w, g.h, GL_RGBA32F, data.data(), GL_LINEAR);
}

// The effect picture is 8-bit; the grid already holds byte values.
std::unique_ptr<Texture> byteTexture(const Grid& g) {
    std::vector<uint8_t> data;
    for (const Vec4& t : g.texels) data.insert(data.end(), {byteOf(t.x), byteOf(t.y), byteOf(t.z), byteOf(t.w)});
    return std::make_unique<Texture>(g.w, g.h, GL_RGBA8, data.data(), GL_LINEAR);
}

void bindUnit(GLuint unit, GLuint texture) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
}

void unbindUnits() {
    for (GLuint unit = 0; unit < 8; ++unit) bindUnit(unit, 0);
    glActiveTexture(GL_TEXTURE0);
}

constexpr int kAtlasW = 384, kAtlasH = 256;

// The simulation and atlas programs with their targets: the state goes in
// as four 96 x 1 float textures, each stage draws into its own target.
class SimRig {
public:
    SimRig() {
        orutest::requireGL();
        ready_ = ffglex::initGLLoader() && sim_.Compile(kPassVS, fx::withDebrisPrelude(kDebrisSimFS)) &&
                 atlas_.Compile(kPassVS, kDebrisAtlasFS) && quad_.Initialise() &&
                 atlasOut_.Initialise(kAtlasW, kAtlasH, GL_RGBA8);
        for (ffglex::FFGLFBO& t : out_) ready_ = ready_ && t.Initialise(kSlots, 1, GL_RGBA32F);
    }
    ~SimRig() {
        for (ffglex::FFGLFBO& t : out_) t.Release();
        atlasOut_.Release();
        quad_.Release();
        sim_.FreeGLResources();
        atlas_.FreeGLResources();
    }
    SimRig(const SimRig&) = delete;
    SimRig& operator=(const SimRig&) = delete;
    bool ready() const { return ready_; }
    ffglex::FFGLShader& simulation() { return sim_; }

    // What a frame reads: the state as four 96 x 1 float textures, and the scene.
    struct Inputs {
        std::unique_ptr<Texture> state[4], fx, phys, field, motion;
    };
    static Inputs upload(const std::vector<Slot>& slots, const Scene& scene) {
        Inputs in;
        for (int k = 0; k < 4; ++k) {
            std::vector<Vec4> row;
            for (const Slot& s : slots) row.push_back(s.texel(k));
            const std::vector<float> data = floats(row);
            in.state[k] = std::make_unique<Texture>(kSlots, 1, GL_RGBA32F, data.data(), GL_NEAREST);
        }
        in.fx = byteTexture(scene.fx);
        in.phys = floatTexture(scene.phys);
        in.field = floatTexture(scene.field);
        in.motion = floatTexture(scene.motion);
        return in;
    }

    // One frame of the program over all 96 slots.
    std::vector<Slot> step(const std::vector<Slot>& slots, const Scene& scene, const fx::DebrisMaterial& m,
                           const fx::DebrisControls& c, const Frame& f) {
        return step(upload(slots, scene), m, c, f);
    }
    std::vector<Slot> step(const Inputs& in, const fx::DebrisMaterial& m, const fx::DebrisControls& c,
                           const Frame& f) {
        const char* samplers[] = {"fxTex", "s0Tex", "s1Tex", "s2Tex", "s3Tex", "physTex", "fieldTex", "motionTex"};
        const int units[] = {0, 1, 2, 3, 7, 4, 5, 6};
        for (int k = 0; k < 8; ++k) sim_.Set(samplers[k], units[k]);
        fx::sendSimulationMaterial(sim_, m, c);
        sim_.Set("useMotion", f.useMotion);
        sim_.Set("dt", f.dt);
        sim_.Set("cycleFrame", static_cast<int>(f.cycleFrame));
        sim_.Set("aspect", f.aspect);

        bindUnit(0, in.fx->name());
        bindUnit(1, in.state[0]->name());
        bindUnit(2, in.state[1]->name());
        bindUnit(3, in.state[2]->name());
        bindUnit(7, in.state[3]->name());
        bindUnit(4, in.phys->name());
        bindUnit(5, in.field->name());
        bindUnit(6, in.motion->name());
        glActiveTexture(GL_TEXTURE0);
        glUseProgram(sim_.GetGLID());
        std::vector<Vec4> written[4];
        for (int k = 0; k < 4; ++k) {
            sim_.Set("stage", fl(k));
            glBindFramebuffer(GL_FRAMEBUFFER, out_[k].GetGLID());
            glViewport(0, 0, kSlots, 1);
            quad_.Draw();
            written[k].resize(kSlots);
            glReadPixels(0, 0, kSlots, 1, GL_RGBA, GL_FLOAT, written[k].data());
        }
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        unbindUnits();

        std::vector<Slot> result;
        for (int i = 0; i < kSlots; ++i) {
            const Vec4 t[4] = {written[0][static_cast<size_t>(i)], written[1][static_cast<size_t>(i)],
                               written[2][static_cast<size_t>(i)], written[3][static_cast<size_t>(i)]};
            result.push_back(Slot::fromTexels(t));
        }
        return result;
    }

    // The atlas pass after the last step: s0 and s2 are the state it wrote.
    // Returns the new atlas, RGBA bytes row by row from the bottom.
    std::vector<uint8_t> atlas(const Grid& fxPicture, const std::vector<uint8_t>& previous, float aspect) {
        const auto fxTex = byteTexture(fxPicture);
        const Texture prev(kAtlasW, kAtlasH, GL_RGBA8, previous.data(), GL_LINEAR);
        atlas_.Set("fxTex", 0);
        atlas_.Set("prevAtlas", 1);
        atlas_.Set("s0Tex", 2);
        atlas_.Set("s2Tex", 3);
        atlas_.Set("aspect", aspect);
        bindUnit(0, fxTex->name());
        bindUnit(1, prev.name());
        bindUnit(2, out_[0].GetTextureID());
        bindUnit(3, out_[2].GetTextureID());
        glActiveTexture(GL_TEXTURE0);
        glUseProgram(atlas_.GetGLID());
        glBindFramebuffer(GL_FRAMEBUFFER, atlasOut_.GetGLID());
        glViewport(0, 0, kAtlasW, kAtlasH);
        quad_.Draw();
        std::vector<uint8_t> pixels(static_cast<size_t>(kAtlasW * kAtlasH * 4));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kAtlasW, kAtlasH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        unbindUnits();
        return pixels;
    }

private:
    bool ready_ = false;
    ffglex::FFGLShader sim_, atlas_;
    ffglex::FFGLScreenQuad quad_;
    ffglex::FFGLFBO out_[4];
    ffglex::FFGLFBO atlasOut_;
};

// ---------------------------------------------------------------------------
// Scenes

Grid makeGrid(int w, int h, const std::function<Vec4(Vec2)>& at) {
    Grid g;
    g.w = w;
    g.h = h;
    g.texels.clear();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) g.texels.push_back(at({(fl(x) + 0.5f) / fl(w), (fl(y) + 0.5f) / fl(h)}));
    return g;
}

// What an 8-bit texture holds.
Grid quantised(Grid g) {
    const auto q = [](float v) { return fl(byteOf(v)) / 255.0f; };
    for (Vec4& t : g.texels) t = {q(t.x), q(t.y), q(t.z), q(t.w)};
    return g;
}

Grid constant(Vec4 v) {
    return makeGrid(8, 8, [v](Vec2) { return v; });
}

constexpr float kAspect = 16.0f / 9.0f;
constexpr int kFieldW = 128, kFieldH = 72;
constexpr Vec2 kCentre{0.5f, 0.5f};
constexpr float kRadius = 0.25f;  // frame heights

// A disc subject: coverage inside, the small blur across a 0.04 band and the
// large blur across a 0.25 band of the outline, so the large blur's slope
// points inwards around the outline and is flat deep inside.
Vec4 discTexel(Vec2 uv) {
    const float sd = simport::length(Vec2{(uv.x - kCentre.x) * kAspect, uv.y - kCentre.y}) - kRadius;
    return {sd < 0.0f ? 1.0f : 0.0f, std::clamp(0.5f - sd / 0.04f, 0.0f, 1.0f),
            std::clamp(0.5f - sd / 0.25f, 0.0f, 1.0f), 0.5f};
}

// The opaque effect picture with a smooth pattern, alpha `alpha(uv)`.
Grid picture(const std::function<float(Vec2)>& alpha) {
    return quantised(makeGrid(128, 72, [&](Vec2 uv) {
        const float a = alpha(uv);
        return Vec4{uv.x * a, uv.y * a, (0.3f + 0.4f * uv.x * uv.y) * a, a};
    }));
}

Scene discScene(Vec2 bodyVelocity) {
    Scene s;
    s.fx = picture([](Vec2) { return 1.0f; });
    s.phys = constant({bodyVelocity.x, bodyVelocity.y, 0.0f, 0.0f});
    s.field = makeGrid(kFieldW, kFieldH, discTexel);
    s.motion = constant({1.0f, 0.0f, 0.0f, 0.0f});
    return s;
}

// Points of the disc in uv, at `sd` from the outline in direction `deg`.
Vec2 discPoint(float deg, float sd) {
    const float a = deg * 3.14159265f / 180.0f, r = kRadius + sd;
    return {kCentre.x + std::cos(a) * r / kAspect, kCentre.y + std::sin(a) * r};
}

// ---------------------------------------------------------------------------
// Both sides

struct Outcome {
    std::vector<Slot> gpu, cpu;
    std::vector<Trace> traces;
};

Outcome runBoth(SimRig& rig, const std::vector<Slot>& slots, const Scene& scene, const fx::DebrisMaterial& m,
                const fx::DebrisControls& c, const Frame& f) {
    Outcome r;
    r.gpu = rig.step(slots, scene, m, c, f);
    const simport::Uniforms u = simport::uniformsFor(m, c, f);
    for (int i = 0; i < kSlots; ++i) {
        Trace t;
        r.cpu.push_back(simport::step(slots[static_cast<size_t>(i)], i, u, scene, &t));
        r.traces.push_back(t);
    }
    return r;
}

// Every value of every slot agrees with the port, and no slot's decisions sat
// on a threshold. `label(i)` names slot i in messages.
void expectAgree(const Outcome& r, const std::function<std::string(int)>& label) {
    for (int i = 0; i < kSlots; ++i) {
        const size_t k = static_cast<size_t>(i);
        EXPECT_GT(r.traces[k].margin, kDecisionMargin)
            << "slot " << i << " (" << label(i) << "): the fixture sits on a threshold";
        for (int f = 0; f < 16; ++f) {
            const float g = fieldOf(r.gpu[k], f), c = fieldOf(r.cpu[k], f);
            EXPECT_TRUE(close(g, c)) << "slot " << i << " (" << label(i) << ") " << kFieldNames[f] << ": program " << g
                                     << ", port " << c;
        }
    }
}

int spawnCount(const std::vector<Slot>& slots) {
    return static_cast<int>(std::count_if(slots.begin(), slots.end(), [](const Slot& s) { return s.spawned > 0.5f; }));
}

// ---------------------------------------------------------------------------
// Live update

enum Flag : unsigned {
    kCollided = 1,
    kPushed = 2,
    kFloor = 4,
    kBounced = 8,
    kSettled = 16,
    kWall = 32,
    kDied = 64,
};

unsigned flagsOf(const Trace& t) {
    return (t.collided ? kCollided : 0u) | (t.pushed ? kPushed : 0u) | (t.floor ? kFloor : 0u) |
           (t.bounced ? kBounced : 0u) | (t.settled ? kSettled : 0u) | (t.wall ? kWall : 0u) | (t.died ? kDied : 0u);
}

// A live piece in mid life with every quantity non-zero, so each formula
// shows; stored "spawned" 1 must read 0 after the frame.
Slot piece(Vec2 pos, Vec2 vel) {
    Slot s;
    s.pos = pos;
    s.vel = vel;
    s.life = 0.6f, s.grav = 4.9f, s.angle = 0.3f, s.spin = 1.5f;
    s.size = 0.021f, s.phase = 40.0f, s.spawned = 1.0f, s.lifeS = 1.2f;
    s.z = 0.1f, s.zv = 0.2f, s.tilt = 0.4f, s.tiltv = 1.0f;
    return s;
}

struct LiveCase {
    const char* name;
    Vec2 pos, vel;
    void (*tweak)(Slot&);
    unsigned flags;  // the branches the case is there for, with "Solid" and full collisions
};

void none(Slot&) {}

// Hand-made slots against the disc body, drifting at (-0.1, 0.05) before the
// factor 1.6, with a floor and walls.
const std::vector<LiveCase>& liveCases() {
    // clang-format off
    static const std::vector<LiveCase> cases = {
        {"drag, middle size", {0.2f, 0.8f}, {0.3f, 0.2f}, none, 0},
        {"drag, small piece clamps at 0.35", {0.15f, 0.75f}, {0.3f, 0.2f}, [](Slot& s) { s.size = 0.004f; }, 0},
        {"drag, big piece clamps at 2.8", {0.1f, 0.7f}, {-0.2f, 0.4f}, [](Slot& s) { s.size = 0.08f; }, 0},
        {"body, moving in", discPoint(0.0f, -0.05f), {-0.5f, 0.0f}, none, kCollided | kPushed},
        {"body, moving out", discPoint(0.0f, -0.05f), {0.5f, 0.1f}, none, kPushed},
        {"body, grazing the top", discPoint(90.0f, -0.05f), {0.4f, -0.3f}, none, kCollided | kPushed},
        {"body, oblique hit", discPoint(45.0f, -0.03f), {-0.2f, -0.5f}, none, kCollided | kPushed},
        {"body, sweeps into a still piece", discPoint(180.0f, -0.05f), {0.0f, 0.0f}, none, kCollided | kPushed},
        // Ages 0.070 and 0.090 s with "Solid"'s 2.2 s life.
        {"body, within the first 0.08 s", discPoint(0.0f, -0.05f), {-0.5f, 0.0f}, [](Slot& s) { s.life = 0.968f; }, 0},
        {"body, just after 0.08 s", discPoint(0.0f, -0.05f), {-0.5f, 0.0f}, [](Slot& s) { s.life = 0.959f; },
         kCollided | kPushed},
        {"body, towards the camera", discPoint(0.0f, -0.05f), {-0.5f, 0.0f}, [](Slot& s) { s.z = -0.29f; }, 0},
        {"body, away from the camera", discPoint(0.0f, -0.05f), {-0.5f, 0.0f}, [](Slot& s) { s.z = 0.29f; }, 0},
        {"body, near its depth", discPoint(0.0f, -0.05f), {-0.5f, 0.0f}, [](Slot& s) { s.z = -0.27f; },
         kCollided | kPushed},
        {"body, deep inside where the blur is flat", {0.5f, 0.5f}, {-0.5f, 0.0f}, none, 0},
        {"floor, bounce", {0.2f, 0.035f}, {0.3f, -1.0f}, none, kFloor | kBounced},
        {"floor, bounces just above 0.06", {0.22f, 0.04f}, {0.2f, -0.0635f}, none, kFloor | kBounced},
        {"floor, settles", {0.25f, 0.04f}, {0.2f, 0.0f}, [](Slot& s) { s.tilt = -0.4f; },
         kFloor | kBounced | kSettled},
        {"floor, slides", {0.3f, 0.03f}, {0.4f, 0.5f}, none, kFloor},
        {"floor, lies flat", {0.35f, 0.03f}, {0.0f, 0.3f}, [](Slot& s) { s.tilt = 2.8f, s.tiltv = 0.0f; }, kFloor},
        {"floor, a floating piece passes", {0.4f, 0.02f}, {0.0f, -0.1f}, [](Slot& s) { s.grav = 0.04f; }, 0},
        {"floor, a rising piece passes", {0.45f, 0.01f}, {0.0f, -0.1f}, [](Slot& s) { s.grav = -0.9f; }, 0},
        {"floor, from below the frame", {0.65f, -0.19f}, {0.0f, -1.0f}, none, kFloor | kBounced},
        {"wall left, outward", {-0.005f, 0.55f}, {-0.5f, 0.0f}, none, kWall},
        {"wall left, inward", {-0.1f, 0.55f}, {0.4f, 0.0f}, none, 0},
        {"wall right, outward", {1.005f, 0.6f}, {0.5f, 0.0f}, none, kWall},
        {"wall right, inward", {1.1f, 0.6f}, {-0.3f, 0.0f}, none, 0},
        {"depth, far clamp", {0.8f, 0.8f}, {0.0f, 0.0f}, [](Slot& s) { s.z = 2.99f, s.zv = 5.0f; }, 0},
        {"depth, near clamp", {0.85f, 0.8f}, {0.0f, 0.0f}, [](Slot& s) { s.z = -1.09f, s.zv = -5.0f; }, 0},
        {"rotation", {0.8f, 0.6f}, {0.1f, 0.1f},
         [](Slot& s) { s.angle = 1.0f, s.spin = 9.0f, s.tilt = 0.5f, s.tiltv = -4.0f; }, 0},
        {"ageing, own rate", {0.85f, 0.6f}, {0.1f, 0.1f}, [](Slot& s) { s.lifeS = 1.4f; }, 0},
        {"ageing, scale 0.1 reads as 1", {0.9f, 0.6f}, {0.1f, 0.1f}, [](Slot& s) { s.lifeS = 0.1f; }, 0},
        {"ageing, last frame", {0.9f, 0.7f}, {0.1f, 0.1f}, [](Slot& s) { s.life = 0.005f; }, 0},
        {"margin, above the frame survives", {0.7f, 1.3f}, {0.0f, 1.5f}, none, 0},
        {"margin, above 1.35 dies", {0.75f, 1.345f}, {0.0f, 1.5f}, none, kDied},
        {"margin, left dies", {-0.25f, 0.6f}, {0.5f, 0.0f}, none, kDied},
        {"margin, left survives", {-0.19f, 0.6f}, {0.5f, 0.0f}, none, 0},
        {"margin, right dies", {1.25f, 0.6f}, {-0.5f, 0.0f}, none, kDied},
        {"margin, right survives", {1.19f, 0.6f}, {-0.5f, 0.0f}, none, 0},
        {"margin, bottom dies", {0.6f, -0.19f}, {0.0f, -1.0f}, [](Slot& s) { s.grav = 0.04f; }, kDied},
        {"margin, bottom survives", {0.62f, -0.18f}, {0.0f, -0.5f}, [](Slot& s) { s.grav = 0.04f; }, 0},
    };
    // clang-format on
    return cases;
}

// Slots from the cases, then free slots: cleared ones and ones holding stale
// values from an earlier life.
std::vector<Slot> liveSlots(const std::vector<LiveCase>& cases) {
    std::vector<Slot> slots;
    for (const LiveCase& c : cases) {
        Slot s = piece(c.pos, c.vel);
        c.tweak(s);
        slots.push_back(s);
    }
    while (slots.size() < static_cast<size_t>(kSlots)) {
        Slot s;
        if (slots.size() % 2 == 0) {
            s = piece({0.3f, 0.3f}, {0.5f, -0.5f});
            s.life = 0.0f;
            s.lifeS = 0.05f;
        }
        slots.push_back(s);
    }
    return slots;
}

std::function<std::string(int)> caseLabels(const std::vector<LiveCase>& cases) {
    return [&cases](int i) {
        return i < static_cast<int>(cases.size()) ? std::string(cases[static_cast<size_t>(i)].name)
                                                  : std::string("free");
    };
}

class DebrisSimulation : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.ready()); }
    SimRig rig;
};

TEST_F(DebrisSimulation, LiveUpdateMatchesThePort) {
    struct Group {
        const char* name;
        Record record;
        fx::DebrisControls controls;
        float dt;
        bool checkFlags;  // the cases' flags are worked out for "Solid", Collide 1, 1/60 s
    };
    // "Debris" 0: no free slot breaks off, so the live update is all that runs.
    const Group groups[] = {
        {"Solid", kSolid, controls(0.0f), 1.0f / 60.0f, true},
        {"Solid, Collide 0.5", kSolid, controls(0.0f, 0.5f), 1.0f / 60.0f, true},
        {"Solid, 1/15 s", kSolid, controls(0.0f), 1.0f / 15.0f, false},
        {"Gas Fire (turbulence), 1/30 s", kGasFire, controls(0.0f, 1.0f, 0.0f), 1.0f / 30.0f, false},
        {"Leaf Paper", kLeafPaper, controls(0.0f), 1.0f / 60.0f, false},
        {"Digital, Inertia 2", kDigital, controls(0.0f, 1.0f, 1.0f, 2.0f), 1.0f / 60.0f, false},
    };
    const std::vector<LiveCase>& cases = liveCases();
    const std::vector<Slot> slots = liveSlots(cases);
    const Scene scene = discScene({-0.1f, 0.05f});
    for (const Group& g : groups) {
        SCOPED_TRACE(g.name);
        Frame f;
        f.dt = g.dt;
        f.cycleFrame = cycleFrameOf(37);
        const Outcome r = runBoth(rig, slots, scene, material(g.record), g.controls, f);
        expectAgree(r, caseLabels(cases));
        if (g.checkFlags) {
            for (size_t i = 0; i < cases.size(); ++i)
                EXPECT_EQ(flagsOf(r.traces[i]), cases[i].flags) << cases[i].name << ": the case misses its branch";
        }
        EXPECT_EQ(spawnCount(r.gpu), 0);
    }
}

// Turbulence kicks every piece differently, by the same amount on both sides.
TEST_F(DebrisSimulation, TurbulenceKicksEachSlotItsOwnWay) {
    std::vector<Slot> slots(static_cast<size_t>(kSlots));
    for (int i = 0; i < kSlots; ++i) {
        slots[static_cast<size_t>(i)] = piece({0.05f + 0.009f * fl(i), 0.85f}, {0.0f, 0.0f});
        slots[static_cast<size_t>(i)].grav = -0.8f;
    }
    Frame f;
    f.dt = 1.0f / 30.0f;
    f.cycleFrame = cycleFrameOf(5);
    const Outcome r = runBoth(rig, slots, discScene({0.0f, 0.0f}), material(kGasFire), controls(0.0f), f);
    expectAgree(r, [](int) { return std::string("mid-air"); });
    // Without turbulence every slot would keep vel.x 0.
    int kicked = 0;
    for (const Slot& s : r.gpu) kicked += std::fabs(s.vel.x) > 1e-3f ? 1 : 0;
    EXPECT_GT(kicked, kSlots / 2);
}

// "Light" has collision strength 0 in its record: neither "Collide" nor
// "Ground" brings back the body, the floor or the walls.
TEST_F(DebrisSimulation, LightNeverCollides) {
    const std::vector<LiveCase> cases = {
        {"body, moving in", discPoint(0.0f, -0.05f), {-0.5f, 0.0f}, none, 0},
        {"floor, bounce", {0.2f, 0.035f}, {0.3f, -1.0f}, none, 0},
        {"wall left, outward", {-0.005f, 0.55f}, {-0.5f, 0.0f}, none, 0},
        {"wall right, outward", {1.005f, 0.6f}, {0.5f, 0.0f}, none, 0},
    };
    const std::vector<Slot> slots = liveSlots(cases);
    const Scene scene = discScene({-0.1f, 0.05f});
    std::vector<Slot> first;
    for (const fx::DebrisControls& c :
         {controls(0.0f, 1.0f, 1.0f), controls(0.0f, 0.6f, 0.8f), controls(0.0f, 0.0f, 0.0f)}) {
        SCOPED_TRACE("Collide " + std::to_string(c.collide) + ", Ground " + std::to_string(c.ground));
        const Outcome r = runBoth(rig, slots, scene, material(kLight), c, Frame{});
        expectAgree(r, caseLabels(cases));
        for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(flagsOf(r.traces[i]), 0u) << cases[i].name;
        // Unpushed inside the body (a push moves it at least 0.004 / aspect),
        // under the floor, outside the frame.
        EXPECT_NEAR(r.gpu[0].pos.x, slots[0].pos.x - 0.5f / 60.0f, 1e-3f);
        EXPECT_LT(r.gpu[1].pos.y, 0.03f + slots[1].size * 0.5f);
        EXPECT_LT(r.gpu[2].pos.x, 0.0f);
        EXPECT_LT(r.gpu[2].vel.x, 0.0f);
        EXPECT_GT(r.gpu[3].pos.x, 1.0f);
        if (first.empty()) first = r.gpu;
        for (size_t i = 0; i < cases.size(); ++i)
            for (int f = 0; f < 16; ++f) EXPECT_EQ(fieldOf(r.gpu[i], f), fieldOf(first[i], f)) << cases[i].name;
    }
}

// The floor needs collisions ("Collide" above 0) and "Ground" above 0.5.
TEST_F(DebrisSimulation, FloorNeedsCollideAndGroundAboveHalf) {
    struct Case {
        const char* name;
        float collide, ground;
        bool floor;
    };
    const Case table[] = {
        {"Collide 1, Ground 1", 1.0f, 1.0f, true},    {"Collide 1, Ground 0.51", 1.0f, 0.51f, true},
        {"Collide 1, Ground 0.5", 1.0f, 0.5f, false}, {"Collide 1, Ground 0", 1.0f, 0.0f, false},
        {"Collide 0, Ground 1", 0.0f, 1.0f, false},   {"Collide 0.2, Ground 1", 0.2f, 1.0f, true},
    };
    const std::vector<LiveCase> cases = {
        {"floor, bounce", {0.2f, 0.035f}, {0.3f, -1.0f}, none, 0},
        {"falling out at the bottom", {0.65f, -0.19f}, {0.0f, -1.0f}, none, 0},
    };
    const std::vector<Slot> slots = liveSlots(cases);
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        const Outcome r = runBoth(rig, slots, discScene({0.0f, 0.0f}), material(kSolid),
                                  controls(0.0f, c.collide, c.ground), Frame{});
        expectAgree(r, caseLabels(cases));
        const float fy = 0.03f + slots[0].size * 0.5f;
        if (c.floor) {
            EXPECT_FLOAT_EQ(r.gpu[0].pos.y, fy);
            EXPECT_GT(r.gpu[0].vel.y, 0.0f);
            EXPECT_FLOAT_EQ(r.gpu[1].pos.y, fy);
            EXPECT_GT(r.gpu[1].life, 0.0f);
        } else {
            EXPECT_LT(r.gpu[0].pos.y, fy);
            EXPECT_LT(r.gpu[0].vel.y, 0.0f);
            EXPECT_EQ(r.gpu[1].life, 0.0f) << "falls out of the frame";
        }
    }
}

// A piece lying on the floor stays there at any frame rate, while one that
// falls onto it still bounces.
TEST_F(DebrisSimulation, LyingPieceStaysDownAtAnyFrameRate) {
    const float fy = 0.03f + 0.021f * 0.5f;
    const std::vector<LiveCase> cases = {
        {"lying still", {0.3f, fy}, {0.2f, 0.0f}, [](Slot& s) { s.tilt = 0.0f, s.tiltv = 0.0f; }, 0},
        {"falling onto the floor", {0.5f, 0.05f}, {0.0f, -1.5f}, none, 0},
    };
    const std::vector<Slot> slots = liveSlots(cases);
    for (const float fps : {60.0f, 30.0f, 24.0f, 15.0f}) {
        SCOPED_TRACE(std::to_string(fps) + " fps");
        Frame f;
        f.dt = 1.0f / fps;
        const Outcome r = runBoth(rig, slots, discScene({0.0f, 0.0f}), material(kSolid), controls(0.0f), f);
        expectAgree(r, caseLabels(cases));
        EXPECT_FLOAT_EQ(r.gpu[0].pos.y, fy);
        EXPECT_EQ(r.gpu[0].vel.y, 0.0f);
        EXPECT_GT(r.gpu[1].vel.y, 0.06f);
    }
}

// ---------------------------------------------------------------------------
// Break-off search

std::vector<Slot> freeSlots() { return std::vector<Slot>(static_cast<size_t>(kSlots)); }

// The first frame over a field where every candidate qualifies: the slots
// that break off are exactly those whose roll is under the spawn chance, and
// their number is binomial.
TEST_F(DebrisSimulation, FirstFrameSpawnCountIsBinomial) {
    Scene scene;
    scene.fx = picture([](Vec2) { return 1.0f; });
    scene.phys = constant({0.4f, 0.1f, 0.0f, 0.0f});
    scene.field = constant({1.0f, 1.0f, 0.5f, 0.5f});
    scene.motion = constant({0.0f, 0.0f, 0.0f, 0.0f});
    struct Case {
        const char* name;
        Record record;
        float amount, chance;
    };
    const Case table[] = {
        {"Debris 0.35, mSpawn 1", kFragment, 0.35f, 0.21f},
        {"Debris 0.35, mSpawn 1 (Solid)", kSolid, 0.35f, 0.21f},
        {"Debris 1, mSpawn 3: capped at 0.95", kSandDust, 1.0f, 0.95f},
    };
    const uint32_t frames[] = {1, 2, 3, 4, 5, 6, 7, 8, 9972};
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        int total = 0;
        for (const uint32_t n : frames) {
            Frame f;
            f.cycleFrame = cycleFrameOf(n);
            SCOPED_TRACE("debris frame " + std::to_string(n));
            const Outcome r = runBoth(rig, freeSlots(), scene, material(c.record), controls(c.amount), f);
            expectAgree(r, [](int) { return std::string("free"); });
            const int count = spawnCount(r.gpu);
            for (int i = 0; i < kSlots; ++i) {
                const bool under = simport::roll(static_cast<uint32_t>(i), simport::kSpawn, f.cycleFrame) < c.chance;
                EXPECT_EQ(r.gpu[static_cast<size_t>(i)].spawned > 0.5f, under) << "frame " << n << " slot " << i;
                if (under) {
                    EXPECT_EQ(r.traces[static_cast<size_t>(i)].candidate, 0) << "the first candidate qualifies";
                }
            }
            const float mean = 96.0f * c.chance, sd = std::sqrt(96.0f * c.chance * (1.0f - c.chance));
            EXPECT_GE(fl(count), mean - 4.0f * sd) << "frame " << n;
            EXPECT_LE(fl(count), mean + 4.0f * sd) << "frame " << n;
            total += count;
        }
        const float n = 96.0f * fl(static_cast<int>(std::size(frames)));
        const float mean = n * c.chance, sd = std::sqrt(n * c.chance * (1.0f - c.chance));
        EXPECT_NEAR(fl(total), mean, 4.0f * sd);
    }
}

// At every frame of the cycle the rolls are the port's to the bit, and each
// slot breaks off at the set rate early, in the middle and late in it, the
// wrap included. Over a field where every candidate qualifies a slot breaks
// off exactly when its roll is under the chance, at its first candidate's
// point, with the phase of its first piece roll.
TEST_F(DebrisSimulation, RollsAreThePortsAndEvenThroughTheCycle) {
    Scene scene;
    scene.fx = picture([](Vec2) { return 1.0f; });
    scene.phys = constant({0.4f, 0.1f, 0.0f, 0.0f});
    scene.field = constant({1.0f, 1.0f, 0.5f, 0.5f});
    scene.motion = constant({0.0f, 0.0f, 0.0f, 0.0f});
    const SimRig::Inputs in = SimRig::upload(freeSlots(), scene);
    const float chance = 0.21f;  // "Debris" 0.35, mSpawn 1
    struct Window {
        const char* name;
        uint32_t first, count;
    };
    const Window windows[] = {{"early", 1, 500}, {"middle", 4800, 500}, {"late, over the wrap", 9700, 500}};
    for (const Window& w : windows) {
        SCOPED_TRACE(w.name);
        std::vector<int> spawns(static_cast<size_t>(kSlots), 0);
        for (uint32_t n = w.first; n < w.first + w.count; ++n) {
            Frame f;
            f.cycleFrame = cycleFrameOf(n);
            const std::vector<Slot> gpu = rig.step(in, material(kFragment), controls(0.35f), f);
            for (uint32_t i = 0; i < static_cast<uint32_t>(kSlots); ++i) {
                const Slot& s = gpu[i];
                const bool under = simport::roll(i, simport::kSpawn, f.cycleFrame) < chance;
                ASSERT_EQ(s.spawned > 0.5f, under) << "debris frame " << n << " slot " << i;
                if (!under) continue;
                ++spawns[i];
                const Vec2 c = simport::candidate(i, 0, f.cycleFrame);
                ASSERT_EQ(s.pos.x, c.x) << "debris frame " << n << " slot " << i;
                ASSERT_EQ(s.pos.y, c.y) << "debris frame " << n << " slot " << i;
                ASSERT_EQ(s.phase, simport::roll(i, simport::kPiece, f.cycleFrame) * 97.0f)
                    << "debris frame " << n << " slot " << i;
            }
        }
        const float mean = fl(static_cast<int>(w.count)) * chance;
        const float bound = 5.0f * std::sqrt(mean * (1.0f - chance));
        for (int i = 0; i < kSlots; ++i) EXPECT_NEAR(fl(spawns[static_cast<size_t>(i)]), mean, bound) << "slot " << i;
    }
}

// A still subject sheds nothing, except drips from its underside for the
// dripping materials.
TEST_F(DebrisSimulation, StillSubjectShedsOnlyDrips) {
    struct Case {
        Record record;
        const char* name;
        bool drips;
    };
    const Case table[] = {
        {kFragment, "Fragment", false}, {kSolid, "Solid", false},    {kSparks, "Sparks", false},
        {kWater, "Water", true},        {kViscous, "Viscous", true},
    };
    const Scene scene = discScene({0.0f, 0.0f});
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        int drips = 0;
        for (const uint32_t n : {1u, 3u, 4u, 5u, 7u, 8u}) {
            Frame f;
            f.cycleFrame = cycleFrameOf(n);
            SCOPED_TRACE("debris frame " + std::to_string(n));
            const Outcome r = runBoth(rig, freeSlots(), scene, material(c.record), controls(1.0f), f);
            expectAgree(r, [](int) { return std::string("free"); });
            for (const Slot& s : r.gpu) {
                if (s.spawned < 0.5f) continue;
                ++drips;
                EXPECT_TRUE(c.drips) << "a still subject shed a piece";
                EXPECT_FLOAT_EQ(s.vel.x, 0.0f);
                EXPECT_FLOAT_EQ(s.vel.y, -0.05f);
                EXPECT_EQ(s.zv, 0.0f);
                EXPECT_LT(s.pos.y, kCentre.y - kRadius * 0.5f) << "drips come from the underside";
            }
        }
        if (c.drips) {
            EXPECT_GT(drips, 0) << "the fixture shows no drip";
        }
    }
}

// Nothing breaks off where the effect leaves the picture transparent, nor
// where the motion field is still when the effect has one.
TEST_F(DebrisSimulation, BreakOffNeedsEffectAlphaAndMotion) {
    struct Case {
        const char* name;
        float alphaLeft, alphaRight;  // of the effect picture, left and right of x 0.5
        float useMotion, trail;
        bool any;
    };
    const Case table[] = {
        {"alpha 1", 1.0f, 1.0f, 0.0f, 0.0f, true},
        {"alpha 0.58", 0.58f, 0.58f, 0.0f, 0.0f, false},
        {"alpha 0.62", 0.62f, 0.62f, 0.0f, 0.0f, true},
        {"alpha 0.5 left, 1 right", 0.5f, 1.0f, 0.0f, 0.0f, true},
        {"motion field, trail 0.2", 1.0f, 1.0f, 1.0f, 0.2f, false},
        {"motion field, trail 0.4", 1.0f, 1.0f, 1.0f, 0.4f, true},
        {"no motion field, trail 0.2 unread", 1.0f, 1.0f, 0.0f, 0.2f, true},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        Scene scene = discScene({0.4f, 0.1f});
        scene.fx = picture([&c](Vec2 uv) { return uv.x < 0.5f ? c.alphaLeft : c.alphaRight; });
        scene.motion = constant({c.trail, 0.0f, 0.0f, 0.0f});
        int count = 0;
        for (const uint32_t n : {1u, 2u, 3u}) {
            Frame f;
            f.cycleFrame = cycleFrameOf(n);
            SCOPED_TRACE("debris frame " + std::to_string(n));
            f.useMotion = c.useMotion;
            const Outcome r = runBoth(rig, freeSlots(), scene, material(kSolid), controls(1.0f), f);
            expectAgree(r, [](int) { return std::string("free"); });
            count += spawnCount(r.gpu);
            for (const Slot& s : r.gpu) {
                if (s.spawned > 0.5f) {
                    EXPECT_GE(scene.fx.sample(s.pos).w, 0.6f) << "at " << s.pos.x << ", " << s.pos.y;
                }
            }
        }
        if (c.any) {
            EXPECT_GT(count, 0);
        } else {
            EXPECT_EQ(count, 0);
        }
    }
}

// A moving subject whose body velocity spreads out from the centre, so
// candidates differ in speed and violence; every material's break-off
// values against the port.
TEST_F(DebrisSimulation, SpawnedPiecesMatchThePort) {
    Scene scene = discScene({0.0f, 0.0f});
    scene.phys = makeGrid(32, 18, [](Vec2 uv) {
        return Vec4{0.05f + 0.8f * (uv.x - 0.5f), 0.02f + 0.9f * (uv.y - 0.5f), 0.0f, 0.0f};
    });
    struct Case {
        Record record;
        const char* name;
        fx::DebrisControls controls;
    };
    const Case table[] = {
        {kFragment, "Fragment", controls(0.6f)},
        {kSolid, "Solid, Inertia 1.5", controls(1.0f, 1.0f, 1.0f, 1.5f)},
        {kLeafPaper, "Leaf Paper", controls(1.0f)},
        {kWater, "Water, Inertia 0.7", controls(0.5f, 1.0f, 1.0f, 0.7f)},
        {kViscous, "Viscous", controls(1.0f)},
        {kGasFire, "Gas Fire", controls(1.0f)},
        {kLight, "Light, Inertia 2", controls(1.0f, 1.0f, 1.0f, 2.0f)},
        {kSparks, "Sparks", controls(0.4f)},
        {kSandDust, "Sand Dust", controls(0.2f)},
        {kDigital, "Digital", controls(1.0f)},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        int spawned = 0;
        for (const uint32_t n : {1u, 211u}) {
            Frame f;
            f.cycleFrame = cycleFrameOf(n);
            SCOPED_TRACE("debris frame " + std::to_string(n));
            const Outcome r = runBoth(rig, freeSlots(), scene, material(c.record), c.controls, f);
            expectAgree(r, [](int) { return std::string("free"); });
            spawned += spawnCount(r.gpu);
        }
        EXPECT_GE(spawned, 10) << "the fixture breaks off too few pieces to show anything";
    }
}

// A slot freed in this frame may break off again only in the next one, and a
// slot that stays free keeps what it held.
TEST_F(DebrisSimulation, DyingAndFreeSlotsKeepTheirValues) {
    std::vector<Slot> slots = liveSlots({});
    for (size_t i = 0; i < slots.size(); i += 3) slots[i] = piece({0.9f, 0.9f}, {0.0f, 0.0f}), slots[i].life = 0.001f;
    Frame f;
    f.cycleFrame = cycleFrameOf(3);
    const Outcome r = runBoth(rig, slots, discScene({0.4f, 0.1f}), material(kSolid), controls(1.0f), f);
    expectAgree(r, [](int) { return std::string("mixed"); });
    for (size_t i = 0; i < slots.size(); i += 3) {
        EXPECT_EQ(r.gpu[i].life, 0.0f) << "slot " << i << " ages out, not below 0";
        EXPECT_EQ(r.gpu[i].spawned, 0.0f) << "slot " << i;
    }
}

// ---------------------------------------------------------------------------
// Materials

// What each material is: one row per record, fields in declaration
// order, mShape as a float.
// clang-format off
const float kMaterialValues[10][23] = {
    {0.03f, 0.3f, 2.0f, 0.13f, 3.5f, 0, 0, 0, 0, 0, 0, 1.8f, 0.012f, 0.034f, 1, 0, 0, 0, 0, 0.3f, 0.25f, 0.4f, 1},
    {4.9f, 2.5f, 1.2f, 0.35f, 6, 0, 0, 0, 0, 0, 0, 2.2f, 0.012f, 0.03f, 1, 0, 0, 0, 1, 1, 0.45f, 0.3f, 1},
    {4.9f, 0.09f, 1.4f, 0.2f, 1.5f, 0.28f, 5, 0, 0, 0, 0, 3, 0.016f, 0.032f, 1, 0, 0, 0, 2, 0.5f, 0.1f, 0.6f, 1},
    {4.9f, 1.5f, 1.3f, 0.45f, 0, 0, 0, 0.12f, 0, 0, 0, 1.4f, 0.004f, 0.012f, 2.2f, 1, 0, 0, 3, -1, 0.05f, 0.25f, 1},
    {4.9f, 0.9f, 0.9f, 0.15f, 0, 0, 0, 0.25f, 0, 0, 0, 1.6f, 0.008f, 0.022f, 1, 1, 0, 0, 3, -0.5f, 0, 0.9f, 1},
    {-0.9f, 0.45f, 0.8f, 0.1f, 0.8f, 0, 0, 0, 2.2f, 0, 0.5f, 2, 0.02f, 0.045f, 1.2f, 0, 0, 0.25f, 4, 1, 0, 0.05f, 1},
    {0, 0.35f, 0.7f, 0.08f, 0, 0, 0, 0, 0, 1, 1, 1, 0.006f, 0.016f, 1.6f, 0, 0, 0.05f, 5, 0, 0, 0, 0},
    {2.2f, 0.7f, 1.6f, 0.3f, 0, 0, 0, 0.35f, 0, 0.3f, 1, 0.9f, 0.004f, 0.01f, 2, 0, 0, 0, 6, -0.3f, 0.5f, 0.2f, 1},
    {4.9f, 0.22f, 1.1f, 0.15f, 0, 0, 0, 0.05f, 0, 0, 0, 1.6f, 0.003f, 0.007f, 3, 0, 0, 0.02f, 7, 0, 0.2f, 0.5f, 1},
    {3, 0.6f, 1, 0.12f, 0, 0, 0, 0, 0, 0, 0, 1.2f, 0.008f, 0.02f, 1.2f, 0, 1, 0, 8, 0.5f, 0.3f, 0.3f, 1},
};
// clang-format on

TEST(DebrisMaterials, TableHoldsEveryMaterialsValues) {
    const char* names[23] = {"mG",       "mTau",     "mInherit", "mPop",     "mSpin",     "mFlutA",
                             "mFlutW",   "mStretch", "mExpand",  "mTwinkle", "mAdditive", "mLife",
                             "mSizeMin", "mSizeMax", "mSpawn",   "mDrip",    "mQuant",    "mTurb",
                             "mShape",   "mSizeBy",  "mRest",    "mFric",    "mCollide"};
    for (int r = 0; r < 10; ++r) {
        const fx::DebrisMaterial& m = fx::kDebrisMaterials[r].record;
        const float held[23] = {m.mG,         m.mTau,     m.mInherit, m.mPop,     m.mSpin,     m.mFlutA,
                                m.mFlutW,     m.mStretch, m.mExpand,  m.mTwinkle, m.mAdditive, m.mLife,
                                m.mSizeMin,   m.mSizeMax, m.mSpawn,   m.mDrip,    m.mQuant,    m.mTurb,
                                fl(m.mShape), m.mSizeBy,  m.mRest,    m.mFric,    m.mCollide};
        for (int k = 0; k < 23; ++k) EXPECT_EQ(held[k], kMaterialValues[r][k]) << "record " << r << " " << names[k];
    }
}

TEST(DebrisMaterials, RecordFromTheMaterialOption) {
    struct Case {
        float value;
        int automatic, record;
    };
    const Case table[] = {
        {0.0f, 2, -1}, {0.49f, 2, -1}, {-0.4f, 2, -1},  // "None"
        {0.5f, 2, 2},  {1.0f, 2, 2},   {1.49f, 7, 7},   // "Auto", halves away from zero
        {1.0f, -3, 0}, {1.0f, 12, 9},                   // the automatic record clamped
        {1.5f, 2, 0},  {2.0f, 2, 0},   {2.5f, 2, 1},    // 2.5 is 3, not 2
        {7.0f, 2, 5},  {11.0f, 2, 9},  {11.5f, 2, 9},   // the last label, and beyond it clamped
        {30.0f, 2, 9},
    };
    for (const Case& c : table)
        EXPECT_EQ(fx::debrisMaterialRecord(c.value, c.automatic), c.record)
            << "Material " << c.value << ", automatic " << c.automatic;
}

// Each uniform the simulation reads carries its record field, except the
// collision strength (scaled by "Collide") and the floor ("Ground").
TEST_F(DebrisSimulation, SimulationUniformsFollowTheParameters) {
    const fx::DebrisMaterial& m = material(kLeafPaper);
    fx::sendSimulationMaterial(rig.simulation(), m, controls(0.25f, 0.4f, 0.7f, 1.5f));
    struct Expect {
        const char* name;
        float value;
    };
    const Expect table[] = {
        {"mG", m.mG},         {"mTau", m.mTau},   {"mInherit", m.mInherit}, {"mPop", m.mPop},
        {"mSpin", m.mSpin},   {"mLife", m.mLife}, {"mSizeMin", m.mSizeMin}, {"mSizeMax", m.mSizeMax},
        {"mSpawn", m.mSpawn}, {"mDrip", m.mDrip}, {"mTurb", m.mTurb},       {"mSizeBy", m.mSizeBy},
        {"mRest", m.mRest},   {"mFric", m.mFric}, {"mCollide", 0.4f},       {"mFloor", 0.7f},
        {"amount", 0.25f},    {"inertia", 1.5f},
    };
    const GLuint program = rig.simulation().GetGLID();
    for (const Expect& e : table) {
        const GLint loc = glGetUniformLocation(program, e.name);
        ASSERT_GE(loc, 0) << e.name;
        GLfloat v = -1.0f;
        glGetUniformfv(program, loc, &v);
        EXPECT_FLOAT_EQ(v, e.value) << e.name;
    }
}

// ---------------------------------------------------------------------------
// Atlas

// In the frame a piece breaks off, its tile takes the effect picture over
// the piece's square; every other tile is the previous atlas's, untouched.
TEST_F(DebrisSimulation, AtlasCapturesNewPiecesAndKeepsTheRest) {
    Scene scene = discScene({0.4f, 0.1f});
    // A pattern that tells every texel of the picture apart.
    scene.fx = quantised(makeGrid(128, 72, [](Vec2 uv) {
        return Vec4{uv.x, uv.y, 0.5f + 0.45f * std::sin(uv.x * 9.0f + uv.y * 5.0f), 1.0f};
    }));
    Frame f;
    f.cycleFrame = cycleFrameOf(2);
    const std::vector<Slot> state = rig.step(freeSlots(), scene, material(kSolid), controls(1.0f), f);

    std::vector<uint8_t> previous(static_cast<size_t>(kAtlasW * kAtlasH * 4));
    uint32_t h = 12345u;
    for (uint8_t& b : previous) {
        h = h * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(h >> 24);
    }
    const std::vector<uint8_t> atlas = rig.atlas(scene.fx, previous, f.aspect);

    int captured = 0, kept = 0;
    for (int y = 0; y < kAtlasH; ++y)
        for (int x = 0; x < kAtlasW; ++x) {
            const size_t at = static_cast<size_t>((y * kAtlasW + x) * 4);
            const int slot = (y / 32) * 12 + x / 32;
            const Slot& s = state[static_cast<size_t>(slot)];
            if (s.spawned < 0.5f) {
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(atlas[at + static_cast<size_t>(c)], previous[at + static_cast<size_t>(c)])
                        << "texel " << x << ", " << y << " of the kept tile of slot " << slot;
                ++kept;
                continue;
            }
            // -1..1 across the tile, texel centres.
            const Vec2 loc{(fl(x % 32) + 0.5f) / 32.0f * 2.0f - 1.0f, (fl(y % 32) + 0.5f) / 32.0f * 2.0f - 1.0f};
            const Vec4 e = scene.fx.sample(s.pos + loc * s.size * Vec2{1.0f / f.aspect, 1.0f});
            const float want[4] = {e.x, e.y, e.z, e.w};
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(fl(atlas[at + static_cast<size_t>(c)]) / 255.0f, want[c], 1.5f / 255.0f)
                    << "texel " << x << ", " << y << " channel " << c << " of the new tile of slot " << slot;
            ++captured;
        }
    EXPECT_GE(captured, 10 * 32 * 32) << "too few pieces broke off to show the capture";
    EXPECT_GE(kept, 10 * 32 * 32) << "too few tiles kept to show the carry-over";
}

}  // namespace
