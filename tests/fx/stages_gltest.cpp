// The input, echo and main stages held alone: each is handed its frame
// description, its targets are read back and checked against the passes'
// formulas, and the host gets its bindings back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "StagesRig.h"
#include "fx/PassUtil.h"
#include "fx/TextureUnits.h"

namespace {

using fieldstest::Field;
using fieldstest::FieldsInput;
using fieldstest::quantise;
using fieldstest::readTarget;
using orutest::RGBA;
using stagestest::EchoRig;
using stagestest::InputRig;
using stagestest::MainRig;

// 8-bit targets: one step, and a little for the GPU's own rounding.
constexpr float kByte = 1.0f / 255.0f + 1e-4f;

float smoothstepRef(float a, float b, float x) { return fieldstest::smoothstepRef(a, b, x); }
float fl(int v) { return static_cast<float>(v); }

RGBA premultiplied(float r, float g, float b, float a) { return {r * a, g * a, b * a, a}; }

using orutest::expectRGBA;

// ---------------------------------------------------------------------------
// The input stage

// The stabiliser's blend (alpha_stab.fs.glsl): this frame's input for the
// two warm-up frames, then the alpha eased from the last result by amin plus
// a step that grows with the change, the colour of this frame unless it is
// nearly transparent. Every frame's result is the input of later passes.
TEST(InputStageRig, StabiliserEasesTheAlphaByItsFormula) {
    InputRig rig(false);
    ASSERT_TRUE(rig.ready());
    FieldsInput in(12, 6, 16, 8);
    const float amin = 0.3f;
    const struct {
        float r, g, b, a;
    } frames[] = {{0.6f, 0.3f, 0.9f, 1.0f}, {0.6f, 0.3f, 0.9f, 1.0f}, {0.6f, 0.3f, 0.9f, 0.8f},
                  {0.6f, 0.3f, 0.9f, 0.8f}, {0.2f, 0.7f, 0.4f, 0.1f}, {0.2f, 0.7f, 0.4f, 0.0f},
                  {1.0f, 0.0f, 0.2f, 1.0f}};
    RGBA previous{0, 0, 0, 0};
    for (size_t n = 0; n < std::size(frames); ++n) {
        const std::string what = "frame " + std::to_string(n);
        const auto& c = frames[n];
        in.fill([&](int, int) { return premultiplied(c.r, c.g, c.b, c.a); });
        const RGBA cur = in.picture().at(0, 0);
        fx::InputFrame f = rig.frameOf(in);
        f.steady = true;
        f.amin = amin;
        const GLuint picture = rig.draw(f);
        ASSERT_EQ(picture, rig.stage().stabilised().GetTextureID()) << what;
        const Field got = readTarget(rig.stage().stabilised());
        // The picture's size, not the host's texture's.
        ASSERT_EQ(got.w, 12) << what;
        ASSERT_EQ(got.h, 6) << what;

        const bool warm = n >= 2;
        const float k = std::clamp(amin + smoothstepRef(0.1f, 0.45f, std::fabs(cur.a - previous.a)), 0.0f, 1.0f);
        const float sa = warm ? previous.a + (cur.a - previous.a) * k : cur.a;
        RGBA straight{0, 0, 0, 0};
        if (cur.a > 0.02f)
            straight = {cur.r / cur.a, cur.g / cur.a, cur.b / cur.a, 0};
        else if (previous.a > 0.001f)
            straight = {previous.r / previous.a, previous.g / previous.a, previous.b / previous.a, 0};
        const RGBA want{std::min(straight.r, 1.0f) * sa, std::min(straight.g, 1.0f) * sa,
                        std::min(straight.b, 1.0f) * sa, sa};
        for (int y = 0; y < in.height(); y += 5)
            for (int x = 0; x < in.width(); x += 4) expectRGBA(got.at(x, y), want, kByte, what);
        previous = got.at(3, 3);  // what the next frame eases from, as stored
    }
    // Off: the host's input is the picture again, and nothing is drawn.
    fx::InputFrame off = rig.frameOf(in);
    const GLuint before = rig.stage().stabilised().GetTextureID();
    EXPECT_EQ(rig.draw(off), in.name());
    EXPECT_EQ(rig.stage().stabilised().GetTextureID(), before);
}

// The motion history (hist.fs.glsl): once both warm-ups are over, a change
// over the whole neighbourhood writes raw motion 1, and a still picture then
// lets the trail fade by "Motion_Decay" per sixtieth of a second.
TEST(InputStageRig, HistoryFadesByTheDecayPerSixtieth) {
    InputRig rig(true);
    ASSERT_TRUE(rig.ready());
    FieldsInput in(16, 8);
    const float decayPer60th = 0.9f, frameStep = 1.0f / 30.0f;
    const float perFrame = fx::perSixtieth(decayPer60th, frameStep);
    ASSERT_NEAR(perFrame, 0.81f, 1e-6f);
    float trail = 0.0f;
    for (int n = 0; n < 9; ++n) {
        const std::string what = "frame " + std::to_string(n);
        const float grey = n < 3 ? 0.2f : 0.9f;  // the picture changes at frame 3
        in.fill([&](int, int) { return RGBA{grey, grey, grey, 1.0f}; });
        fx::InputFrame f = rig.frameOf(in);
        f.reveal = true;
        f.motionSens = 0.5f;
        f.motionDecay = decayPer60th;
        f.frameStep = frameStep;
        rig.draw(f);
        const Field h = readTarget(rig.stage().history().current());
        const float raw = n == 3 ? 1.0f : 0.0f;
        const float want = std::max(raw, trail * perFrame);
        for (int y = 0; y < h.h; y += 3)
            for (int x = 0; x < h.w; x += 5) {
                ASSERT_NEAR(h.at(x, y, 0), want, kByte) << what << " at " << x << "," << y;
                ASSERT_NEAR(h.at(x, y, 1), raw, kByte) << what << " at " << x << "," << y;
            }
        trail = h.at(8, 4, 0);
    }
    // Five still frames after the change: 0.81^5 of it is left.
    EXPECT_NEAR(trail, std::pow(0.81f, 5.0f), 5.0f * kByte);
}

// Both passes draw into their own targets at the picture's size (never the
// host texture's), or at the internal size when the picture is scaled below it; the host gets
// back its framebuffer, viewport, no program, no textures and unit 0.
TEST(InputStageRig, TheStageHandsTheHostItsBindingsBack) {
    InputRig rig(true);
    ASSERT_TRUE(rig.ready());
    FieldsInput in(20, 10, 32, 16);
    in.fill([](int x, int y) { return RGBA{fl(x) / 20.0f, fl(y) / 10.0f, 0.5f, (x + y) % 3 ? 1.0f : 0.5f}; });
    orutest::ContractGuard guard;
    guard.setHost(rig.host());
    const struct {
        float scale;
        fx::Size internal, want;
    } cases[] = {{1.0f, {20, 10}, {20, 10}}, {0.5f, {10, 5}, {10, 5}}, {0.75f, {40, 8}, {20, 8}}};
    for (const auto& c : cases) {
        for (int n = 0; n < 3; ++n) {
            const std::string what = "scale " + std::to_string(c.scale) + ", frame " + std::to_string(n);
            fx::InputFrame f = rig.frameOf(in);
            f.steady = true;
            f.reveal = true;
            f.scale = c.scale;
            f.internal = c.internal;
            rig.host().bindAsHost();
            guard.around(what, [&] { rig.stage().draw(f, rig.quad()); });
        }
        EXPECT_EQ(rig.stage().size(), c.want) << c.scale;
        EXPECT_EQ(rig.stage().history().current().GetWidth(), c.want.w) << c.scale;
    }
}

// ---------------------------------------------------------------------------
// The echo stage

// The frame each echo slot holds, told by its blue channel (frame k: k / 10).
int frameIn(const ffglex::FFGLFBO& slot) { return static_cast<int>(std::lround(readTarget(slot).at(4, 4, 2) * 10.0f)); }

// The frames the main pass would read as echoTex0.., newest first, and
// their ages, through the units the stage binds them to.
std::vector<int> newestFirst(const fx::EchoStage& stage, double now, std::vector<float>& ages) {
    std::vector<int> frames;
    float age[fx::EchoStage::kSlots] = {-1, -1, -1, -1};
    {
        fx::UnitBindings units;
        stage.bindNewest(units, now, age);
        for (int i = 0; i < stage.count(); ++i) {
            GLint bound = 0;
            glActiveTexture(GL_TEXTURE0 + fx::kUnitEcho0 + static_cast<GLenum>(i));
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            for (int s = 0; s < stage.count(); ++s)
                if (stage.slot(s).GetTextureID() == static_cast<GLuint>(bound)) frames.push_back(frameIn(stage.slot(s)));
        }
        glActiveTexture(GL_TEXTURE0);
    }
    ages.assign(age, age + stage.count());
    return frames;
}

// Each slot holds the used part of the input stretched over it, at the
// viewport's budgeted size. A capture takes the oldest slot once the
// interval has passed; the first frame, and a clock that runs back, fill
// every slot.
TEST(EchoStageRig, CapturesOnTheIntervalAndReadsNewestFirst) {
    EchoRig rig(3, 0.5f);
    ASSERT_TRUE(rig.ready());
    FieldsInput in(20, 10, 32, 16);
    const struct {
        double now;
        std::vector<int> frames;  // newest first after this frame
    } timeline[] = {
        {0.0, {0, 0, 0}},    {0.0625, {0, 0, 0}}, {0.125, {2, 0, 0}},   {0.25, {3, 2, 0}},
        {0.375, {4, 3, 2}}, {0.4375, {4, 3, 2}}, {0.1875, {6, 6, 6}},  // the clock ran back
    };
    for (size_t k = 0; k < std::size(timeline); ++k) {
        const std::string what = "frame " + std::to_string(k) + " at " + std::to_string(timeline[k].now);
        in.fill([&](int x, int y) { return RGBA{fl(x) / 20.0f, fl(y) / 10.0f, static_cast<float>(k) / 10.0f, 1.0f}; });
        rig.draw(rig.frameOf(in, timeline[k].now, 0.125));
        std::vector<float> ages;
        EXPECT_EQ(newestFirst(rig.stage(), timeline[k].now, ages), timeline[k].frames) << what;
        for (size_t i = 0; i < ages.size(); ++i) {
            const double captured = timeline[static_cast<size_t>(timeline[k].frames[i])].now;
            EXPECT_NEAR(ages[i], timeline[k].now - captured, 1e-6) << what << ", echo " << i;
        }
    }
    // The newest slot against the input it was copied from: 32 x 16 at half
    // scale is 16 x 8, each texel the input at uv x maxUV.
    EXPECT_EQ(rig.stage().size(), (fx::Size{16, 8}));
    const Field slot = readTarget(rig.stage().slot((rig.stage().writeIndex() + 2) % 3));
    ASSERT_EQ(slot.w, 16);
    ASSERT_EQ(slot.h, 8);
    const fieldstest::Picture& picture = in.picture();
    for (int y = 0; y < slot.h; ++y)
        for (int x = 0; x < slot.w; ++x) {
            const RGBA want = picture.sample(slot.u(x) * picture.maxU(), slot.v(y) * picture.maxV());
            expectRGBA(slot.at(x, y), want, 1.5f / 255.0f, "slot texel " + std::to_string(x) + "," + std::to_string(y));
        }
}

TEST(EchoStageRig, TheStageHandsTheHostItsBindingsBack) {
    EchoRig rig(4, 0.5f);
    ASSERT_TRUE(rig.ready());
    FieldsInput in(20, 10, 32, 16);
    in.fill([](int x, int y) { return RGBA{fl(x) / 20.0f, fl(y) / 10.0f, 0.5f, 1.0f}; });
    orutest::ContractGuard guard;
    guard.setHost(rig.host());
    for (int n = 0; n < 4; ++n) {
        const fx::EchoFrame f = rig.frameOf(in, 0.1 * n, 0.1);
        rig.host().bindAsHost();
        guard.around("echo frame " + std::to_string(n), [&] { rig.stage().draw(f, rig.quad()); });
    }
}

// ---------------------------------------------------------------------------
// The main stage

// The effect's colour is its picture coordinate, which the main pass works
// out from the window position and the viewport's corner.
const char* const kCoordinateSource = "void main() { fragColor = vec4( fxUV0 / maxUV, 0.25, 1.0 ); }\n";

// Drawn straight into the host's viewport, or at a reduced internal size and
// copied up with linear filtering, with the stage's own version (steps 0)
// and with the quickstart's full program (the 3D step, at 0): every host
// pixel of the viewport shows its coordinate, the rest is untouched. A
// scaled picture is the linear ramp at the internal texel centres, so the
// copy gives the same ramp, held at the outermost centres.
TEST(MainStageRig, DrawsThePictureCoordinateIntoTheHostViewport) {
    const struct {
        const char* name;
        fx::Viewport viewport;
        float scale;
        int steps;
    } cases[] = {
        {"whole, own version", {0, 0, 32, 16}, 1.0f, 0},
        {"offset, own version", {8, 4, 16, 8}, 1.0f, 0},
        {"offset, quickstart's program", {8, 4, 16, 8}, 1.0f, fx::kStep3D},
        {"half scale, own version", {0, 0, 32, 16}, 0.5f, 0},
        {"half scale, quickstart's program", {0, 0, 32, 16}, 0.5f, fx::kStep3D},
    };
    MainRig rig(kCoordinateSource, 32, 16);
    ASSERT_TRUE(rig.ready());
    FieldsInput in(20, 10, 32, 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RGBA background{1.0f, 0.0f, 1.0f, 1.0f};
        rig.host().clear(background);
        fx::MainFrame f = rig.frameOf(in, c.viewport, c.scale);
        f.steps = c.steps;
        rig.draw(f);
        EXPECT_EQ(rig.stage().scaled(), c.scale < 1.0f);
        const std::vector<RGBA> got = rig.host().read();
        const float iw = static_cast<float>(f.internal.w), ih = static_cast<float>(f.internal.h);
        for (int y = 0; y < rig.host().height(); ++y)
            for (int x = 0; x < rig.host().width(); ++x) {
                const RGBA& g = got[static_cast<size_t>(y * rig.host().width() + x)];
                const std::string at = std::to_string(x) + "," + std::to_string(y);
                const int vx = x - c.viewport.x, vy = y - c.viewport.y;
                if (vx < 0 || vy < 0 || vx >= c.viewport.w || vy >= c.viewport.h) {
                    expectRGBA(g, background, 0.0f, "outside the viewport at " + at);
                    continue;
                }
                float u = (static_cast<float>(vx) + 0.5f) / static_cast<float>(c.viewport.w);
                float v = (static_cast<float>(vy) + 0.5f) / static_cast<float>(c.viewport.h);
                if (c.scale < 1.0f) {
                    u = std::clamp(u, 0.5f / iw, 1.0f - 0.5f / iw);
                    v = std::clamp(v, 0.5f / ih, 1.0f - 0.5f / ih);
                }
                expectRGBA(g, RGBA{u, v, 0.25f, 1.0f}, c.scale < 1.0f ? 2.0f * kByte : kByte, at);
            }
    }
}

TEST(MainStageRig, TheStageHandsTheHostItsBindingsBack) {
    MainRig rig(kCoordinateSource, 32, 16);
    ASSERT_TRUE(rig.ready());
    FieldsInput in(20, 10, 32, 16);
    orutest::ContractGuard guard;
    guard.setHost(rig.host());
    for (const float scale : {1.0f, 0.5f})
        for (const int steps : {0, fx::kStep3D}) {
            fx::MainFrame f = rig.frameOf(in, {0, 0, 32, 16}, scale);
            f.steps = steps;
            rig.host().bindAsHost();
            guard.around("main stage at scale " + std::to_string(scale) + ", steps " + std::to_string(steps), [&] {
                rig.stage().draw(f, rig.quad());
                rig.stage().drawCopy(f, rig.quad());
            });
        }
}

}  // namespace
