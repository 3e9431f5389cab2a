// The passes of stages 0 and 1 on real GL: the mask field with its blurs and
// temporal stabiliser, the input stabiliser, the motion history and motion
// field, the frame step, the body flow with its spring and the inertia
// low-pass. Each test feeds frames built for it at a controlled host time and
// compares the read-back targets with values worked out from the formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "FieldsRig.h"

namespace {

using namespace fieldstest;

constexpr float kHalf = 1e-3f;          // half-float targets
constexpr float kByte = 1.0f / 255.0f;  // 8-bit targets

float fl(int v) { return static_cast<float>(v); }
double at60(int n) { return static_cast<double>(n) / 60.0; }
RGBA grey(float v, float a = 1.0f) { return {v * a, v * a, v * a, a}; }
RGBA bytes(int r, int g, int b, int a) { return {fl(r) / 255.0f, fl(g) / 255.0f, fl(b) / 255.0f, fl(a) / 255.0f}; }

// The least per-frame blend of the stabilisers at "Edge_Smooth" e and step dt.
float aminFor(float e, float dt) {
    if (e <= 0.001f) return 1.0f;
    return 1.0f - static_cast<float>(std::pow(static_cast<double>(0.9f * e), 60.0 * static_cast<double>(dt)));
}

// The mask pass at field texel (x, y): coverage and brightness of the 2 x 2
// supersample.
struct MaskValue {
    float coverage, brightness;
    float luma;  // of the premultiplied colour, as the motion field takes it
};
MaskValue maskAt(const Picture& p, int fw, int fh, int x, int y, int mode, float key) {
    const float u = (fl(x) + 0.5f) / fl(fw), v = (fl(y) + 0.5f) / fl(fh);
    const float ox = 0.25f / fl(fw), oy = 0.25f / fl(fh);
    const float offsets[4][2] = {{-ox, -oy}, {ox, -oy}, {-ox, oy}, {ox, oy}};
    float m = 0, l = 0, pm = 0;
    for (const auto& o : offsets) {
        // Never into the padding: at most to the outermost picture texels' centres.
        const float s =
            std::clamp(std::clamp(u + o[0], 0.0f, 1.0f) * p.maxU(), 0.5f / fl(p.hw), p.maxU() - 0.5f / fl(p.hw));
        const float t =
            std::clamp(std::clamp(v + o[1], 0.0f, 1.0f) * p.maxV(), 0.5f / fl(p.hh), p.maxV() - 0.5f / fl(p.hh));
        const RGBA c = p.sample(s, t);
        const float luma = c.a > 0.0001f ? lumaOf({c.r / c.a, c.g / c.a, c.b / c.a, 1}) : 0.0f;
        const float mm = mode == 2   ? 1.0f
                         : mode == 1 ? smoothstepRef(key - 0.04f, key + 0.04f, luma) * (c.a >= 0.0001f ? 1.0f : 0.0f)
                                     : c.a;
        m += mm;
        l += luma * c.a;
        pm += lumaOf(c);
    }
    return {m * 0.25f, l * 0.25f, pm * 0.25f};
}

// A smooth brightness pattern over a full-frame subject.
float pattern(float x, float y) {
    return 0.5f + 0.2f * std::sin(x * 0.21f) * std::cos(y * 0.17f) + 0.15f * std::sin(x * 0.077f + y * 0.05f + 1.0f) +
           0.1f * std::cos(x * 0.13f - y * 0.29f);
}

// ---------------------------------------------------------------------------
// Mask field

// Full frame covers everything, alpha mode covers an opaque input; both on a
// host texture padded beyond the picture, whose padding is no picture for the
// mask nor for the motion field.
TEST(MaskField, FullFrameAndOpaqueAlphaAreOneInRGB) {
    struct Case {
        const char* name;
        int mode;  // 2 full frame, 0 alpha
        bool opaque;
    };
    for (const Case& c : {Case{"full frame", 2, false}, Case{"alpha, opaque input", 0, true}}) {
        SCOPED_TRACE(c.name);
        StageRig rig;
        ASSERT_TRUE(rig.ready());
        FieldsInput in(30, 14, 32, 16);
        in.fill([&](int x, int y) {
            const float a = c.opaque ? 1.0f : ((x + y) % 4 == 0 ? 0.0f : (x % 3 == 0 ? 0.5f : 1.0f));
            return RGBA{a * fl(x) / 29.0f, a * fl(y) / 13.0f, a * 0.3f, a};
        });
        fx::FieldFrame f = rig.frameOf(in, 0.0);
        f.maskMode = static_cast<float>(c.mode);
        rig.draw(f);
        const Field m = rig.mask(), motion = rig.motion();
        ASSERT_EQ(m.w, 480);
        ASSERT_EQ(m.h, 16);
        int wrong = 0;
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x) {
                for (int ch = 0; ch < 3; ++ch)
                    if (std::fabs(m.at(x, y, ch) - 1.0f) > kHalf && wrong++ < 5)
                        ADD_FAILURE() << "channel " << ch << " at " << x << "," << y << " is " << m.at(x, y, ch);
                // Brightness: straight luma times alpha, over the supersample.
                const float want = maskAt(in.picture(), m.w, m.h, x, y, c.mode, 0.12f).brightness;
                if (std::fabs(m.at(x, y, 3) - want) > 4e-3f && wrong++ < 5)
                    ADD_FAILURE() << "brightness at " << x << "," << y << " is " << m.at(x, y, 3) << ", want " << want;
                // The motion field's luma reads the same picture, padding left out.
                const float luma = maskAt(in.picture(), m.w, m.h, x, y, c.mode, 0.12f).luma;
                if (std::fabs(motion.at(x, y, 2) - luma) > 4e-3f && wrong++ < 5)
                    ADD_FAILURE() << "motion luma at " << x << "," << y << " is " << motion.at(x, y, 2) << ", want "
                                  << luma;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// The luma key cuts between key - 0.04 and key + 0.04 of the straight luma;
// transparent pixels are out whatever their colour. The first two frames
// after allocation are unstabilised, so two keys fit in one run.
TEST(MaskField, LumaKeyCut) {
    RigOptions o;
    o.maskPreset = 1;
    FieldsRig rig(o);
    ASSERT_TRUE(rig.ready());
    rig.set("Edge_Smooth", 0.0f);  // no input stabiliser: the host's texels reach the mask as they are
    // 40-texel stripes, one field texel per input texel.
    const std::vector<RGBA> stripes = {
        bytes(10, 10, 10, 255),   // luma 0.039
        bytes(20, 20, 20, 255),   // 0.078: just below the cut at key 0.12
        bytes(25, 25, 25, 255),   // 0.098: on the slope
        bytes(31, 31, 31, 255),   // 0.122: about half way
        bytes(36, 36, 36, 255),   // 0.141
        bytes(41, 41, 41, 255),   // 0.161: just above the cut
        bytes(90, 60, 30, 255),   // coloured, luma 0.262
        bytes(255, 255, 255, 0),  // transparent with a white colour
        bytes(51, 51, 51, 102),   // straight 0.5 at alpha 0.4: keyed in fully, brightness 0.2
        bytes(13, 13, 13, 128),   // straight 0.1 at alpha 0.5
        bytes(200, 200, 200, 255), bytes(0, 0, 0, 255),
    };
    FieldsInput in(480, 16);
    in.fill([&](int x, int) { return stripes[static_cast<size_t>(x / 40)]; });
    struct Frame {
        float key;
        double time;
    };
    for (const Frame& f : {Frame{0.12f, 0.0}, Frame{0.30f, at60(1)}}) {
        SCOPED_TRACE("key " + std::to_string(f.key));
        rig.set("Luma_Key", f.key);
        ASSERT_TRUE(rig.frame(in, f.time));
        const Field m = rig.mask();
        for (size_t s = 0; s < stripes.size(); ++s) {
            const int x = static_cast<int>(s) * 40 + 20;
            const MaskValue want = maskAt(in.picture(), m.w, m.h, x, 8, 1, f.key);
            EXPECT_NEAR(m.at(x, 8, 0), want.coverage, kHalf) << "stripe " << s;
            EXPECT_NEAR(m.at(x, 8, 3), want.brightness, kHalf) << "stripe " << s;
        }
        if (f.key == 0.12f) {
            EXPECT_NEAR(m.at(60, 8, 0), 0.0f, kHalf) << "luma 0.078 is cut";
            EXPECT_NEAR(m.at(220, 8, 0), 1.0f, kHalf) << "luma 0.161 is in";
            EXPECT_NEAR(m.at(300, 8, 0), 0.0f, kHalf) << "transparent white is out";
            EXPECT_NEAR(m.at(340, 8, 0), 1.0f, kHalf) << "half-transparent mid grey is in";
            EXPECT_NEAR(m.at(340, 8, 3), 0.2f, 3e-3f) << "its brightness carries its alpha";
        }
    }
}

// g and b are the separable 9-tap (sigma 2) and 15-tap stride-3 (sigma 12)
// Gaussians of r, normalised, with clamped edges.
TEST(MaskField, BlursAreNormalisedGaussians) {
    RigOptions o;
    o.initHeight = 48;
    FieldsRig rig(o);
    ASSERT_TRUE(rig.ready());
    rig.set("Edge_Smooth", 0.0f);
    FieldsInput in(480, 48);
    in.fill([](int x, int y) {
        const bool disc = std::hypot(fl(x) - 100.0f, fl(y) - 24.0f) < 6.0f;
        const bool dot = x == 250 && y == 30;
        const bool corner = x < 12 && y < 12;
        const bool half = x >= 380;
        return (disc || dot || corner || half) ? grey(0.7f) : RGBA{0, 0, 0, 0};
    });
    ASSERT_TRUE(rig.frame(in, 0.0));  // unstabilised: the blurred field as it is
    const Field m = rig.mask();
    auto convolve = [](const Field& src, int channel, bool horizontal, int taps, int stride, float twoSigma2) {
        std::vector<float> out(src.px.size());
        for (int y = 0; y < src.h; ++y)
            for (int x = 0; x < src.w; ++x) {
                float sum = 0, weight = 0;
                for (int i = -taps; i <= taps; ++i) {
                    const float w = std::exp(-fl(i * i) / twoSigma2);
                    sum += w * (horizontal ? src.at(x + i * stride, y, channel) : src.at(x, y + i * stride, channel));
                    weight += w;
                }
                out[static_cast<size_t>(y * src.w + x)] = sum / weight;
            }
        return out;
    };
    // Horizontal pass of r into g and b, then vertical passes of each.
    Field pass = m;
    const std::vector<float> softH = convolve(m, 0, true, 4, 1, 8.0f), wideH = convolve(m, 0, true, 7, 3, 32.0f);
    for (size_t i = 0; i < pass.px.size(); ++i) {
        pass.px[i].g = softH[i];
        pass.px[i].b = wideH[i];
    }
    const std::vector<float> soft = convolve(pass, 1, false, 4, 1, 8.0f), wide = convolve(pass, 2, false, 7, 3, 32.0f);
    int wrong = 0;
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            const size_t i = static_cast<size_t>(y * m.w + x);
            if ((std::fabs(m.px[i].g - soft[i]) > 2e-3f || std::fabs(m.px[i].b - wide[i]) > 2e-3f) && wrong++ < 5)
                ADD_FAILURE() << "at " << x << "," << y << ": g " << m.px[i].g << " want " << soft[i] << ", b "
                              << m.px[i].b << " want " << wide[i];
        }
    EXPECT_EQ(wrong, 0);
    // Normalised: deep inside the covered half both blurs are exactly 1, far
    // from everything 0; the isolated texel keeps its mass in the soft blur.
    EXPECT_NEAR(m.at(470, 24, 1), 1.0f, kHalf);
    EXPECT_NEAR(m.at(470, 24, 2), 1.0f, kHalf);
    EXPECT_NEAR(m.at(175, 24, 1), 0.0f, kHalf);
    float softMass = 0, coverage = 0;
    for (int y = 20; y < 41; ++y)
        for (int x = 240; x < 261; ++x) {
            softMass += m.at(x, y, 1);
            coverage += m.at(x, y, 0);
        }
    EXPECT_NEAR(coverage, 1.0f, 0.01f);
    EXPECT_NEAR(softMass, coverage, 0.01f);
}

// Small changes move by "amin" a frame, changes of 0.35 or more pass at once,
// per channel; the per-frame blend follows the frame rate; the first two
// frames after allocation pass unstabilised; "Edge_Smooth" 0 follows at once.
TEST(MaskField, TemporalStabiliser) {
    RigOptions o;
    o.maskPreset = 2;  // full frame: brightness (a) carries the changes, stage 0 stays off
    FieldsRig rig(o);
    ASSERT_TRUE(rig.ready());
    FieldsInput in(32, 16);
    struct Step {
        int level;    // grey byte of the whole picture
        double time;  // host time
        float edge;   // "Edge_Smooth"
        bool warm;    // the field blends with the previous one
    };
    const double t4 = at60(4);
    const std::vector<Step> steps = {
        {128, 0.0, 0.8f, false},
        {133, at60(1), 0.8f, false},
        {138, at60(2), 0.8f, true},
        {240, at60(3), 0.8f, true},
        {190, t4, 0.8f, true},
        {185, t4 + 1.0 / 30.0, 0.8f, true},
        {180, t4 + 2.0 / 30.0, 0.8f, true},
        {175, t4 + 3.0 / 30.0, 0.8f, true},
        {100, t4 + 4.0 / 30.0, 0.0f, true},
    };
    float previous = 0.0f, previousStep = 1.0f / 60.0f;
    double previousTime = -1.0;
    for (size_t n = 0; n < steps.size(); ++n) {
        const Step& s = steps[n];
        SCOPED_TRACE("frame " + std::to_string(n + 1));
        rig.set("Edge_Smooth", s.edge);
        in.fill([&](int, int) { return grey(fl(s.level) / 255.0f); });
        ASSERT_TRUE(rig.frame(in, s.time));
        const float c = fl(s.level) / 255.0f;
        float want = c;
        if (s.warm) {
            // "amin" comes from the step the previous frame stored.
            const float a = std::clamp(
                aminFor(s.edge, previousStep) + smoothstepRef(0.06f, 0.35f, std::fabs(c - previous)), 0.0f, 1.0f);
            want = previous + (c - previous) * a;
        }
        const Field m = rig.mask();
        // Blended frames carry the half-float rounding of both inputs.
        const float tolerance = s.warm ? 2e-3f : kHalf;
        for (const auto& xy : {std::pair<int, int>{0, 0}, {240, 8}, {479, 15}}) {
            EXPECT_NEAR(m.at(xy.first, xy.second, 3), want, tolerance);
            EXPECT_NEAR(m.at(xy.first, xy.second, 0), 1.0f, kHalf);
        }
        if (n == 2) {
            // 60 frames a second at "Edge_Smooth" 0.8: a small change moves 0.28 of the way.
            EXPECT_NEAR((m.at(240, 8, 3) - previous) / (c - previous), 0.28f, 0.02f);
        }
        if (n == 6) {
            // After a frame at 30 a second: 1 - 0.72^2 of the way.
            EXPECT_NEAR((m.at(240, 8, 3) - previous) / (c - previous), 0.4816f, 0.02f);
        }
        if (n == 3) {
            EXPECT_NEAR(m.at(240, 8, 3), c, kHalf) << "a jump of 0.4 passes at once";
        }
        previous = m.at(240, 8, 3);
        previousStep = previousTime < 0.0
                           ? 1.0f / 60.0f
                           : std::clamp(static_cast<float>(s.time - previousTime), 1.0f / 240.0f, 1.0f / 15.0f);
        previousTime = s.time;
        EXPECT_NEAR(rig.fx().fieldStage().frameStep(), previousStep, 1e-6f);
    }
}

// ---------------------------------------------------------------------------
// Stage 0

struct Stage0Case {
    const char* name;
    float scope;  // 0 "Full Frame", 1 "Person"
    float edge;
    float motionMode;
    float motion;
    bool stabiliser;
    bool history;
};

// Which of the two stage-0 passes run, frame after frame, as the parameters
// change under a running instance.
TEST(Stage0, DecisionTable) {
    FieldsRig rig;
    ASSERT_TRUE(rig.ready());
    FieldsInput in(30, 14, 32, 16);
    in.fill([](int x, int y) { return grey(fl(x + y) / 44.0f); });
    const std::vector<Stage0Case> cases = {
        {"full frame without reveal", 0, 0.8f, 0, 1, false, false},
        {"person, Edge_Smooth 0, no reveal", 1, 0.0f, 0, 1, false, false},
        {"person, Edge_Smooth 0.8", 1, 0.8f, 0, 1, true, false},
        {"full frame with reveal", 0, 0.8f, 1, 1, true, true},
        {"reveal with Motion 0 is no reveal", 1, 0.8f, 1, 0, true, false},
        {"full frame, Edge_Smooth 0, reveal", 0, 0.0f, 1, 0.5f, true, true},
        {"off again", 0, 0.8f, 0, 1, false, false},
    };
    double t = 0.0;
    for (const Stage0Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.set("Scope", c.scope);
        rig.set("Edge_Smooth", c.edge);
        rig.set("Motion_Mode", c.motionMode);
        rig.set("Motion", c.motion);
        const unsigned stab = rig.fx().inputStage().stabilisedFrames();
        const int hist = rig.fx().inputStage().history().index;
        ASSERT_TRUE(rig.frame(in, t));
        t += 1.0 / 60.0;
        EXPECT_EQ(rig.fx().inputStage().stabilisedFrames() != stab, c.stabiliser);
        EXPECT_EQ(rig.fx().inputStage().history().index != hist, c.history);
        if (c.stabiliser) {
            // The picture's size, not its texture's.
            EXPECT_EQ(rig.fx().inputStage().size(), (fx::Size{30, 14}));
        }
        if (c.history) {
            EXPECT_TRUE(rig.fx().inputStage().history().allocated());
        }
    }
}

// The input stabiliser: "Edge_Smooth" 0 passes the input through (8-bit);
// 0.8 moves a small alpha flicker 28 % of the way a frame, a larger change
// further, and a cut at once. The colour is this frame's, except where this
// frame is nearly transparent: there the previous colour fades out.
TEST(Stage0, InputStabiliser) {
    RigOptions o;
    o.maskPreset = 2;
    FieldsRig rig(o);
    ASSERT_TRUE(rig.ready());
    rig.set("Motion_Mode", 1.0f);  // reveal: stage 0 runs under the full frame
    FieldsInput in(30, 14, 32, 16);
    const RGBA warmColour{0.8f, 0.4f, 0.2f, 1.0f}, coldColour{0.1f, 0.2f, 0.9f, 1.0f};
    struct Step {
        float edge;
        float alpha;  // left half; the right half has 1 - alpha
        bool cold;
    };
    const std::vector<Step> steps = {
        {0.0f, 0.50f, false}, {0.0f, 0.55f, false}, {0.0f, 0.50f, true},  {0.0f, 0.55f, false},
        {0.8f, 0.50f, false}, {0.8f, 0.55f, false}, {0.8f, 0.50f, false}, {0.8f, 0.75f, false},
        {0.8f, 0.0f, false},  {0.8f, 1.0f, false},  {0.8f, 0.06f, false}, {0.8f, 4.0f / 255.0f, true},
    };
    Field previous;
    for (size_t n = 0; n < steps.size(); ++n) {
        const Step& step = steps[n];
        SCOPED_TRACE("frame " + std::to_string(n + 1));
        rig.set("Edge_Smooth", step.edge);
        const RGBA colour = step.cold ? coldColour : warmColour;
        in.fill([&](int x, int) {
            const float a = x < 15 ? step.alpha : 1.0f - step.alpha;
            return RGBA{colour.r * a, colour.g * a, colour.b * a, a};
        });
        ASSERT_TRUE(rig.frame(in, at60(static_cast<int>(n))));
        const Field s = rig.stabilised();
        ASSERT_EQ(s.w, 30);
        for (int x : {3, 20}) {
            const RGBA c = in.picture().at(x, 5);
            float want = c.a;
            if (n >= 2 && step.edge > 0.0f) {
                const float p = previous.at(x, 5, 3);
                const float k = std::clamp(
                    aminFor(step.edge, 1.0f / 60.0f) + smoothstepRef(0.1f, 0.45f, std::fabs(c.a - p)), 0.0f, 1.0f);
                want = quantise(p + (c.a - p) * k);
            }
            EXPECT_NEAR(s.at(x, 5, 3), want, kByte * 1.01f) << "alpha at x " << x;
            // The straight colour at the steadied alpha.
            const float a = s.at(x, 5, 3);
            const RGBA p = n > 0 ? previous.at(x, 5) : RGBA{0, 0, 0, 0};
            for (int ch = 0; ch < 3; ++ch) {
                const float straight = c.a > 0.02f ? channel(c, ch) / c.a : channel(p, ch) / p.a;
                EXPECT_NEAR(s.at(x, 5, ch), straight * a, 1.5f * kByte) << "channel " << ch << " at x " << x;
            }
        }
        if (n + 1 == steps.size()) {
            EXPECT_GT(s.at(3, 5, 0), 5.0f * kByte) << "the fading edge keeps the previous, warm colour";
        }
        if (step.edge == 0.0f) {
            for (int y = 0; y < 14; ++y)
                for (int x = 0; x < 30; ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        ASSERT_NEAR(s.at(x, y, ch), channel(in.picture().at(x, y), ch), kByte * 1.01f)
                            << x << "," << y << " channel " << ch;
        }
        previous = s;
    }
}

// The motion history: an isolated changed pixel is noise (raw 0), a 3 x 3
// block that moves counts fully (raw 1), and the trail then fades by
// "decay" with its five-point spread.
TEST(Stage0, MotionHistory) {
    RigOptions o;
    o.maskPreset = 2;
    FieldsRig rig(o);
    ASSERT_TRUE(rig.ready());
    rig.set("Motion_Mode", 1.0f);
    FieldsInput in(32, 16);
    int blockX = 8, changedX = -1;
    auto draw = [&]() {
        in.fill([&](int x, int y) {
            const bool block = std::abs(x - blockX) <= 1 && std::abs(y - 8) <= 1;
            const bool pixel = x == changedX && y == 3;
            return (block || pixel) ? grey(1.0f) : grey(0.1f);
        });
    };
    draw();
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(rig.frame(in, at60(n)));  // warm-up, then a still frame
    Field h = rig.history();
    for (const RGBA& t : h.px) ASSERT_EQ(t.g, 0.0f) << "nothing moved";
    // Frame 4: one pixel changes.
    changedX = 24;
    draw();
    ASSERT_TRUE(rig.frame(in, at60(3)));
    h = rig.history();
    for (int y = 1; y < 6; ++y)
        for (int x = 22; x < 27; ++x) EXPECT_EQ(h.at(x, y, 1), 0.0f) << "a single pixel at " << x << "," << y;
    // Frame 5: the block jumps 4 texels to the right.
    blockX = 12;
    draw();
    ASSERT_TRUE(rig.frame(in, at60(4)));
    h = rig.history();
    EXPECT_NEAR(h.at(12, 8, 1), 1.0f, kByte) << "raw at the block's new centre";
    EXPECT_NEAR(h.at(8, 8, 1), 1.0f, kByte) << "raw at its old centre";
    EXPECT_NEAR(h.at(12, 8, 0), 1.0f, kByte) << "trail follows raw";
    EXPECT_EQ(h.at(20, 3, 1), 0.0f);
    // Frame 6: still. The trail spreads and fades by 0.92 a sixtieth.
    const Field before = h;
    ASSERT_TRUE(rig.frame(in, at60(5)));
    h = rig.history();
    for (int x : {8, 10, 12, 14}) {
        const float hb = 0.5f * before.at(x, 8, 0) + 0.125f * (before.at(x + 2, 8, 0) + before.at(x - 2, 8, 0) +
                                                               before.at(x, 10, 0) + before.at(x, 6, 0));
        EXPECT_NEAR(h.at(x, 8, 0), hb * 0.92f, 1.5f * kByte) << "trail at x " << x;
        EXPECT_EQ(h.at(x, 8, 1), 0.0f);
    }
}

// Stage 0 on a moving picture, texel by texel against its formulas, borders
// included: a soft-edged disc of checks sliding over a ramp, an alpha that
// flickers, a nearly transparent strip where the previous colour fades out.
// Each frame's stabilised input is worked out from this frame's input and
// the previous frame's read back; the history from the two stabilised frames
// and the previous history read back. In place where the driver can, and
// strip by strip as where it cannot; the pictures are tall enough for
// several strips, of odd sizes and in host textures padded beyond them, and
// one is resampled below the render scale.
struct MovingCase {
    const char* name;
    int w, h, hw, hh;   // the picture in the host's texture
    float renderScale;  // "Render_Scale" option, 0 for the automatic full size
};
constexpr MovingCase kMovingCases[] = {
    {"padded", 40, 150, 48, 160, 0},
    {"odd, the texture's own size", 37, 149, 37, 149, 0},
    {"odd, in a power-of-two texture", 33, 131, 64, 256, 0},
    {"resampled at 50%", 40, 150, 48, 160, 3},
};

// The moving picture's frame n at texel (x, y) of a w x h picture.
RGBA movingTexel(int n, int w, int h, int x, int y) {
    const float cx = 8.0f + 3.0f * fl(n), cy = 0.4f * fl(h) + 0.5f * fl(n % 3) + 4.0f * fl(n);
    const float d = std::hypot(fl(x) - cx, fl(y) - cy);
    const float disc = std::clamp((7.0f - d) / 2.5f, 0.0f, 1.0f);
    const bool check = ((x / 2) + (y / 2)) % 2 == 0;
    RGBA ground{0.1f + 0.02f * fl(x), 0.3f, 0.6f - 0.6f * fl(y) / fl(h), 1.0f};
    if (y % 30 >= 26) {
        // Nearly transparent: the stabiliser keeps the previous colour.
        const float a = n % 2 ? 0.01f : 0.6f;
        ground = {0.9f * a, 0.5f * a, 0.1f * a, a};
    } else if (x >= w - 6) {
        const float a = n % 2 ? 0.5f : 0.56f;  // flicker below the cut
        ground = {0.7f * a, 0.2f * a, 0.4f * a, a};
    }
    const RGBA top = check ? RGBA{1.0f, 0.9f, 0.2f, 1.0f} : RGBA{0.05f, 0.1f, 0.3f, 1.0f};
    return RGBA{ground.r + (top.r - ground.r) * disc, ground.g + (top.g - ground.g) * disc,
                ground.b + (top.b - ground.b) * disc, ground.a + (top.a - ground.a) * disc};
}

class MovingPicture : public ::testing::TestWithParam<bool> {};

TEST_P(MovingPicture, FollowsTheFormulas) {
    for (const MovingCase& mc : kMovingCases) {
        SCOPED_TRACE(mc.name);
        RigOptions o;
        o.maskPreset = 0;  // Person: the stabiliser steadies the alpha
        o.hostWidth = mc.w;
        o.hostHeight = mc.h;
        FieldsRig rig(o);
        ASSERT_TRUE(rig.ready());
        rig.fx().inputStage().forceStrips(GetParam());
        rig.set("Motion_Mode", 1.0f);
        if (mc.renderScale > 0) rig.set("Render_Scale", mc.renderScale);
        const bool resampled = mc.renderScale > 0;
        const int sw = resampled ? mc.w / 2 : mc.w, sh = resampled ? mc.h / 2 : mc.h;
        FieldsInput in(mc.w, mc.h, mc.hw, mc.hh);
        const float thr = 0.14f - 0.11f * 0.6f, decay = 0.92f, amin = aminFor(0.8f, 1.0f / 60.0f);
        // Bilinear reads of the input round their weights.
        const float tolerance = (resampled ? 2.01f : 1.01f) * kByte;
        Field prevStab, prevHist;
        for (int n = 0; n < 9; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            in.fill([&](int x, int y) { return movingTexel(n, mc.w, mc.h, x, y); });
            ASSERT_TRUE(rig.frame(in, at60(n)));
            const Field s = rig.stabilised();
            const Field h = rig.history();
            ASSERT_EQ(s.w, sw);
            ASSERT_EQ(s.h, sh);
            ASSERT_EQ(h.w, s.w);
            ASSERT_EQ(h.h, s.h);
            const bool warm = n >= 2;
            int wrong = 0, ties = 0;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) {
                    // The stabiliser: the input at the texel's centre over the picture.
                    const RGBA c = resampled ? in.picture().sample((fl(x) + 0.5f) / fl(s.w) * in.picture().maxU(),
                                                                   (fl(y) + 0.5f) / fl(s.h) * in.picture().maxV())
                                             : in.picture().at(x, y);
                    // The targets start cleared; the colour fallback reads them in the warm-up.
                    const RGBA p = n > 0 ? prevStab.at(x, y) : RGBA{0, 0, 0, 0};
                    const float k = std::clamp(amin + smoothstepRef(0.1f, 0.45f, std::fabs(c.a - p.a)), 0.0f, 1.0f);
                    const float sa = warm ? p.a + (c.a - p.a) * k : c.a;
                    for (int ch = 0; ch < 4; ++ch) {
                        float straight = 0.0f;
                        if (c.a > 0.02f)
                            straight = channel(c, ch) / c.a;
                        else if (p.a > 0.001f)
                            straight = channel(p, ch) / p.a;
                        const float want = ch == 3 ? sa : std::clamp(straight, 0.0f, 1.0f) * sa;
                        if (std::fabs(s.at(x, y, ch) - want) > tolerance && wrong++ < 5)
                            ADD_FAILURE() << "stabilised " << x << "," << y << " channel " << ch << ": "
                                          << s.at(x, y, ch) << ", want " << want;
                    }
                    // The history.
                    if (!warm) {
                        if (h.at(x, y, 1) != 0.0f && wrong++ < 5)
                            ADD_FAILURE() << "raw in the warm-up at " << x << "," << y;
                        continue;
                    }
                    int count = 0;
                    bool tie = false;
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i) {
                            const RGBA a = s.at(x + i, y + j), b = prevStab.at(x + i, y + j);
                            const float change =
                                std::max(std::fabs(lumaOf(a) - lumaOf(b)), std::fabs(a.a - b.a) * 0.8f);
                            count += change >= thr;
                            tie = tie || std::fabs(change - thr) < 1e-4f;
                        }
                    if (tie) {
                        ++ties;
                        continue;
                    }
                    const float raw = smoothstepRef(2.5f, 5.0f, fl(count));
                    const float hb =
                        0.5f * prevHist.at(x, y, 0) + 0.125f * (prevHist.at(x + 2, y, 0) + prevHist.at(x - 2, y, 0) +
                                                                prevHist.at(x, y + 2, 0) + prevHist.at(x, y - 2, 0));
                    const float trail = std::max(raw, hb * decay);
                    if (std::fabs(h.at(x, y, 1) - raw) > 1.01f * kByte && wrong++ < 5)
                        ADD_FAILURE() << "raw at " << x << "," << y << ": " << h.at(x, y, 1) << ", want " << raw;
                    if (std::fabs(h.at(x, y, 0) - trail) > 1.01f * kByte && wrong++ < 5)
                        ADD_FAILURE() << "trail at " << x << "," << y << ": " << h.at(x, y, 0) << ", want " << trail;
                }
            EXPECT_EQ(wrong, 0);
            EXPECT_LT(ties, 20);
            if (n == 8) {
                int moving = 0;
                for (const RGBA& t : h.px) moving += t.g > 0.5f;
                EXPECT_GT(moving, resampled ? 10 : 40) << "the disc moves";
            }
            prevStab = s;
            prevHist = h;
        }
    }
}
INSTANTIATE_TEST_SUITE_P(Stage0, MovingPicture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Strips" : "AsTheDriverCan"; });

// The two ways of bringing the picture up to date (in place where the driver
// can, strip by strip) leave the same stabilised picture and history, texel
// for texel, frame after frame.
TEST(MovingPicture, InPlaceAndStripsAgreeExactly) {
    for (const MovingCase& mc : kMovingCases) {
        SCOPED_TRACE(mc.name);
        RigOptions o;
        o.maskPreset = 0;
        o.hostWidth = mc.w;
        o.hostHeight = mc.h;
        FieldsRig asCan(o), strips(o);
        ASSERT_TRUE(asCan.ready());
        ASSERT_TRUE(strips.ready());
        strips.fx().inputStage().forceStrips(true);
        FieldsInput in(mc.w, mc.h, mc.hw, mc.hh);
        for (FieldsRig* rig : {&asCan, &strips}) {
            rig->set("Motion_Mode", 1.0f);
            if (mc.renderScale > 0) rig->set("Render_Scale", mc.renderScale);
        }
        for (int n = 0; n < 6; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            in.fill([&](int x, int y) { return movingTexel(n, mc.w, mc.h, x, y); });
            ASSERT_TRUE(asCan.frame(in, at60(n)));
            ASSERT_TRUE(strips.frame(in, at60(n)));
            const Field pictures[2] = {asCan.stabilised(), strips.stabilised()};
            const Field histories[2] = {asCan.history(), strips.history()};
            ASSERT_EQ(pictures[0].px.size(), pictures[1].px.size());
            ASSERT_EQ(histories[0].px.size(), histories[1].px.size());
            int differ = 0;
            for (size_t k = 0; k < pictures[0].px.size(); ++k) {
                const RGBA a = pictures[0].px[k], b = pictures[1].px[k];
                const RGBA g = histories[0].px[k], t = histories[1].px[k];
                if ((a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a || g.r != t.r || g.g != t.g) &&
                    differ++ < 5)
                    ADD_FAILURE() << "texel " << k % static_cast<size_t>(pictures[0].w) << ","
                                  << k / static_cast<size_t>(pictures[0].w) << " differs";
            }
            EXPECT_EQ(differ, 0);
        }
    }
}

// The motion reveal: where nothing moved, "Motion" 1 shows exactly the input;
// where the block moved, the effect. The reveal is read at the input texel of
// each pixel, also in a padded input texture.
TEST(Stage0, MotionRevealShowsTheInputWhereNothingMoved) {
    RigOptions o;
    o.maskPreset = 2;
    o.hostWidth = 30;
    o.hostHeight = 14;
    FieldsRig rig(o);
    ASSERT_TRUE(rig.ready());
    rig.set("Motion_Mode", 1.0f);
    rig.set("Motion", 1.0f);
    FieldsInput in(30, 14, 32, 16);
    int blockX = 21;
    auto draw = [&]() {
        in.fill([&](int x, int y) {
            if (std::abs(x - blockX) <= 1 && std::abs(y - 10) <= 1) return grey(1.0f);
            return RGBA{0.2f + 0.02f * fl(x), 0.1f + 0.05f * fl(y), 0.3f, 1.0f};
        });
    };
    draw();
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(rig.frame(in, at60(n)));
    blockX = 26;
    draw();
    ASSERT_TRUE(rig.frame(in, at60(3)));
    const RGBA magenta{1, 0, 1, 1};
    for (float motion : {1.0f, 0.5f}) {
        SCOPED_TRACE("Motion " + std::to_string(motion));
        if (motion != 1.0f) {
            rig.set("Motion", motion);
            ASSERT_TRUE(rig.frame(in, at60(4)));
        }
        const Field h = rig.history();
        const std::vector<RGBA> out = rig.output();
        int still = 0, moving = 0, wrong = 0;
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 30; ++x) {
                const float mv = smoothstepRef(0.02f, 0.5f, h.at(x, y, 0));
                const float keep = 1.0f + (mv - 1.0f) * motion;  // share of the effect
                const RGBA src = in.picture().at(x, y);
                const RGBA& got = out[static_cast<size_t>(y * 30 + x)];
                for (int ch = 0; ch < 4; ++ch) {
                    const float want = channel(src, ch) + (channel(magenta, ch) - channel(src, ch)) * keep;
                    if (std::fabs(channel(got, ch) - want) > 1.5f * kByte && wrong++ < 5)
                        ADD_FAILURE() << x << "," << y << " channel " << ch << ": " << channel(got, ch) << ", want "
                                      << want;
                }
                still += h.at(x, y, 0) == 0.0f;
                moving += mv == 1.0f;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(still, 300);
        if (motion == 1.0f) {
            EXPECT_GE(moving, 9);
        }
    }
}

// ---------------------------------------------------------------------------
// Motion field

// Raw motion against the previous frame's field luma, with the threshold of
// "Motion_Sens": about 0.012 at 1, about 0.14 at 0; nothing in the warm-up.
TEST(MotionField, SensitivityThresholds) {
    RigOptions o;
    o.maskPreset = 2;
    FieldsRig rig(o);
    ASSERT_TRUE(rig.ready());
    const int base = 60;
    const std::vector<int> deltas = {0, 2, 5, 8, 20, 40, 50, 110};  // grey bytes added in the changed frame
    FieldsInput in(480, 16);
    auto draw = [&](bool changed) {
        in.fill([&](int x, int) {
            const int d = changed ? deltas[static_cast<size_t>(x / 60)] : 0;
            return grey(fl(base + d) / 255.0f);
        });
    };
    draw(false);
    ASSERT_TRUE(rig.frame(in, 0.0));
    Field m = rig.motion();
    for (const RGBA& t : m.px) ASSERT_EQ(t.g, 0.0f) << "warm-up: no motion against the cleared field";
    ASSERT_TRUE(rig.frame(in, at60(1)));
    struct Step {
        float sens;
        bool changed;
    };
    Field previous = rig.motion();
    int n = 2;
    for (const Step& s : {Step{1.0f, true}, Step{0.0f, false}}) {
        SCOPED_TRACE("Motion_Sens " + std::to_string(s.sens));
        rig.set("Motion_Sens", s.sens);
        draw(s.changed);
        ASSERT_TRUE(rig.frame(in, at60(n++)));
        m = rig.motion();
        const float thr = 0.14f + (0.012f - 0.14f) * s.sens;
        for (size_t i = 0; i < deltas.size(); ++i) {
            const int x = static_cast<int>(i) * 60 + 30;
            const float lc = fl(base + (s.changed ? deltas[i] : 0)) / 255.0f;
            const float raw = smoothstepRef(thr, thr * 2.5f + 0.02f, std::fabs(lc - previous.at(x, 8, 2)));
            EXPECT_NEAR(m.at(x, 8, 2), lc, kHalf) << "luma, stripe " << i;
            EXPECT_NEAR(m.at(x, 8, 1), raw, 2e-3f) << "raw, luma change " << deltas[i] << "/255";
            // Trail: inside a stripe the neighbours equal the centre.
            EXPECT_NEAR(m.at(x, 8, 0), std::max(raw, previous.at(x, 8, 0) * 0.92f), 2e-3f) << "trail, stripe " << i;
        }
        if (s.sens == 1.0f) {
            EXPECT_LT(m.at(90, 8, 1), 0.05f) << "2/255 is below the fine threshold";
            EXPECT_GT(m.at(270, 8, 1), 0.99f) << "20/255 is motion at sensitivity 1";
        } else {
            EXPECT_LT(m.at(270, 8, 1), 0.01f) << "20/255 is no motion at sensitivity 0";
            EXPECT_GT(m.at(450, 8, 1), 0.99f) << "110/255 is";
        }
        previous = m;
    }
}

// ---------------------------------------------------------------------------
// Frame step and the field set

TEST(FrameStep, FromTheHostTime) {
    StageRig rig;
    ASSERT_TRUE(rig.ready());
    FieldsInput in(32, 16);
    in.fill([](int x, int) { return grey(fl(x) / 31.0f); });
    struct Step {
        double time;
        float step;
    };
    const std::vector<Step> steps = {
        {10.0, 1.0f / 60.0f},  // first frame
        {10.0 + 1.0 / 30.0, 1.0f / 30.0f},
        {11.5, 1.0f / 15.0f},     // a long pause is capped
        {11.501, 1.0f / 240.0f},  // a tiny step is raised
        {11.501, 1.0f / 60.0f},   // time stands still
        {11.0, 1.0f / 60.0f},     // time goes back
        {11.02, 0.02f},
    };
    for (const Step& s : steps) {
        fx::FieldFrame f = rig.frameOf(in, s.time);
        f.maskMode = 2.0f;
        rig.draw(f);
        EXPECT_FLOAT_EQ(rig.stage().frameStep(), s.step) << "at " << s.time;
    }
}

// A new aspect reallocates the field set: the physics clock is forgotten,
// the body and spring fields start from 0 and the mask field passes the first
// two frames unstabilised.
TEST(FrameStep, ReallocationRestarts) {
    RigOptions o;
    o.maskPreset = 2;
    FieldsRig rig(o);
    ASSERT_TRUE(rig.ready());
    FieldsInput in(480, 16);
    float level = 0.0f, offset = 0.0f;
    auto draw = [&]() { in.fill([&](int x, int y) { return grey(level + pattern(fl(x) - offset, fl(y))); }); };
    double t = 0.0;
    for (int n = 0; n < 6; ++n, t += 1.0 / 30.0) {
        offset += 2.0f;
        draw();
        ASSERT_TRUE(rig.frame(in, t));
    }
    EXPECT_FLOAT_EQ(rig.fx().fieldStage().frameStep(), 1.0f / 30.0f);
    float moving = 0;
    for (const RGBA& b : rig.body().px) moving = std::max(moving, std::fabs(b.r));
    EXPECT_GT(moving, 0.01f) << "the body moves before the resize";

    rig.resize(480, 32);
    level = 0.02f;  // a small change that the stabiliser would smooth
    draw();
    const int bodyIndex = rig.fx().fieldStage().body().index;
    ASSERT_TRUE(rig.frame(in, t));
    EXPECT_EQ(rig.fx().fieldStage().size(), (fx::Size{480, 32}));
    EXPECT_FLOAT_EQ(rig.fx().fieldStage().frameStep(), 1.0f / 60.0f) << "the physics clock starts again";
    // The members read this frame were cleared: no velocity, no displacement,
    // and the one written says so too (warm-up).
    const Field body = rig.body();
    for (const RGBA& b : body.px) {
        ASSERT_EQ(b.r, 0.0f);
        ASSERT_EQ(b.b, 0.0f);
    }
    EXPECT_NE(rig.fx().fieldStage().body().index, bodyIndex);
    const Field other = readTarget(rig.fx().fieldStage().body().member[bodyIndex]);
    for (const RGBA& b : other.px) ASSERT_EQ(b.r, 0.0f) << "cleared on allocation";
    // Unstabilised: the brightness is this frame's.
    const Field m = rig.mask();
    const MaskValue want = maskAt(in.picture(), m.w, m.h, 240, 16, 2, 0.12f);
    EXPECT_NEAR(m.at(240, 16, 3), want.brightness, 4e-3f);
}

// The stage draws many passes into its own targets; the host gets back its
// framebuffer, no program, no textures and unit 0, whatever the frame did.
TEST(FrameStep, TheStageHandsTheHostItsBindingsBack) {
    StageRig rig;
    ASSERT_TRUE(rig.ready());
    FieldsInput in(32, 16);
    in.fill([](int x, int y) { return grey(pattern(fl(x), fl(y))); });
    orutest::ContractGuard guard;
    guard.setHost(rig.host());
    for (int n = 0; n < 3; ++n) {
        fx::FieldFrame f = rig.frameOf(in, at60(n));
        f.inertiaPre = n == 2;  // the low-pass too
        rig.host().bindAsHost();
        guard.around("field stage frame " + std::to_string(n), [&]() {
            rig.stage().draw(f, rig.quad());
            glViewport(0, 0, rig.host().width(), rig.host().height());  // left to the caller
        });
    }
}

// ---------------------------------------------------------------------------
// Body motion and inertia

// A keyed disc moving sideways: along its outline the body velocity points
// the way it moves, and with the readers' factor 1.6 its speed is within a
// factor of two of the true one.
TEST(Physics, DiscOutlineMovesWithTheDisc) {
    struct Case {
        const char* name;
        double fps;
        float pixelsPerFrame;
    };
    for (const Case& c : {Case{"right at 30 fps", 30.0, 2.0f}, Case{"left at 60 fps", 60.0, -1.0f}}) {
        SCOPED_TRACE(c.name);
        RigOptions o;
        o.initHeight = 64;
        FieldsRig rig(o);
        ASSERT_TRUE(rig.ready());
        FieldsInput in(480, 64);  // one input texel per field texel
        const float radius = 14.0f;
        const float speed = c.pixelsPerFrame * static_cast<float>(c.fps) / 480.0f;  // uv per second
        for (int n = 0; n < 14; ++n) {
            const float cx = 240.0f + c.pixelsPerFrame * fl(n - 7);
            in.fill([&](int x, int y) {
                const float d = std::hypot(fl(x) + 0.5f - cx, fl(y) + 0.5f - 32.0f);
                return grey(0.9f, std::clamp(radius + 0.5f - d, 0.0f, 1.0f));
            });
            ASSERT_TRUE(rig.frame(in, static_cast<double>(n) / c.fps));
        }
        const Field b = rig.body(), m = rig.mask();
        int outline = 0, wrong = 0;
        for (int y = 0; y < b.h; ++y)
            for (int x = 0; x < b.w; ++x) {
                const float g = m.at(x, y, 1);
                if (g < 0.2f || g > 0.8f) continue;
                ++outline;
                const float vx = b.at(x, y, 0), vy = b.at(x, y, 1);
                const float len = std::hypot(vx, vy);
                const float cosine = len > 0.0f ? vx * (speed > 0 ? 1.0f : -1.0f) / len : -1.0f;
                const float ratio = len * 1.6f / std::fabs(speed);
                if ((cosine < std::cos(30.0f * 3.14159265f / 180.0f) || ratio < 0.5f || ratio > 2.0f) && wrong++ < 5)
                    ADD_FAILURE() << "at " << x << "," << y << ": velocity (" << vx << ", " << vy << "), true "
                                  << speed;
            }
        EXPECT_GT(outline, 200);
        EXPECT_EQ(wrong, 0);
    }
}

// The body velocity of one physics step, worked out from the fields it read:
// Lucas-Kanade over the 5 x 5 window of bilinear samples of the signal
// (0.75 soft mask + 0.25 brightness) against the last frame's, the
// regularised solve, the neighbour spread and the decay.
struct Velocity {
    float x, y;
};
Velocity bodyVelocityRef(const Field& F, const Field& P, const Field& V, int x, int y, float dt) {
    const float ex = 1.0f / fl(F.w), ey = 1.0f / fl(F.h);
    const float u = F.u(x), v = F.v(y);
    auto sig = [&](float a, float b) { return 0.75f * F.sample(a, b, 1) + 0.25f * F.sample(a, b, 3); };
    auto prevSig = [&](float a, float b) { return 0.75f * V.sample(a, b, 2) + 0.25f * V.sample(a, b, 3); };
    float sxx = 0, sxy = 0, syy = 0, sxt = 0, syt = 0;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
            const float qx = u + fl(i) * ex * 1.5f, qy = v + fl(j) * ey * 1.5f;
            const float gx = (sig(qx + ex, qy) - sig(qx - ex, qy)) / (2.0f * ex);
            const float gy = (sig(qx, qy + ey) - sig(qx, qy - ey)) / (2.0f * ey);
            const float t = (sig(qx, qy) - prevSig(qx, qy)) / dt;
            const float w = std::exp(-fl(i * i + j * j) * 0.25f);
            sxx += gx * gx * w;
            sxy += gx * gy * w;
            syy += gy * gy * w;
            sxt += gx * t * w;
            syt += gy * t * w;
        }
    const float tr = sxx + syy, lambda = 0.02f * tr + 0.001f;
    const float det = std::max((sxx + lambda) * (syy + lambda) - sxy * sxy, 0.000001f);
    float vnx = std::clamp(-((syy + lambda) * sxt - sxy * syt) / det, -4.0f, 4.0f);
    float vny = std::clamp(-((sxx + lambda) * syt - sxy * sxt) / det, -4.0f, 4.0f);
    const float noise = smoothstepRef(0.03f, 0.09f, std::hypot(vnx, vny));
    vnx *= noise;
    vny *= noise;
    const float cflow = smoothstepRef(20.0f, 200.0f, tr);
    float nx = 0, ny = 0, nw = 0;
    for (int k = 0; k < 8; ++k) {
        const float a = 6.2831853f * fl(k) / 8.0f;
        const float qx = u + std::cos(a) * ex * 2.5f, qy = v + std::sin(a) * ey * 2.5f;
        const float m = 0.3f + F.sample(qx, qy, 1);
        nx += m * P.sample(qx, qy, 0);
        ny += m * P.sample(qx, qy, 1);
        nw += m;
    }
    const float inside = smoothstepRef(0.3f, 0.7f, F.at(x, y, 1));
    const float keep = std::exp(-dt * (4.0f + (1.5f - 4.0f) * inside));
    const float bx = (nx / nw + (P.at(x, y, 0) - nx / nw) * 0.35f) * keep;
    const float by = (ny / nw + (P.at(x, y, 1) - ny / nw) * 0.35f) * keep;
    return {bx + (vnx - bx) * cflow * 0.6f, by + (vny - by) * cflow * 0.6f};
}

// A keyed, textured ellipse, cut by the borders, that starts to move and
// shear: every texel's body velocity follows its formula to rounding, the
// band along the borders (where the window's samples meet the edge clamp)
// as well as the inside.
TEST(Physics, BodyVelocityFollowsTheFlowFormula) {
    RigOptions o;
    o.initHeight = 64;
    FieldsRig rig(o);
    ASSERT_TRUE(rig.ready());
    rig.set("Edge_Smooth", 0.0f);
    FieldsInput in(480, 64);
    const double fps = 30.0;
    float worst = 0.0f, largest = 0.0f;
    int worstX = 0, worstY = 0;
    for (int n = 0; n < 8; ++n) {
        const float t = n < 3 ? 0.0f : fl(n - 3);
        in.fill([&](int x, int y) {
            const float shift = t * (3.0f + 2.0f * std::sin(fl(y) / 9.0f));
            const float dx = (fl(x) - 150.0f - shift) / 200.0f, dy = (fl(y) - 30.0f) / 40.0f;
            const float a = std::clamp((1.0f - std::hypot(dx, dy)) * 8.0f, 0.0f, 1.0f);
            return grey(pattern(fl(x) - shift, fl(y) * 2.0f), a);
        });
        const Field bodyBefore = rig.body(), springBefore = rig.spring();
        ASSERT_TRUE(rig.frame(in, static_cast<double>(n) / fps));
        if (n < 4) continue;  // warm-up, then motion
        const Field F = rig.mask(), b = rig.body();
        for (int y = 0; y < b.h; ++y)
            for (int x = 0; x < b.w; ++x) {
                const Velocity want = bodyVelocityRef(F, bodyBefore, springBefore, x, y, 1.0f / 30.0f);
                const float off = std::max(std::fabs(b.at(x, y, 0) - want.x), std::fabs(b.at(x, y, 1) - want.y));
                // Half-float targets: relative for speeds above 1 uv/s.
                const float relative = off / (1.0f + std::hypot(want.x, want.y));
                largest = std::max(largest, std::hypot(want.x, want.y));
                if (relative > worst) {
                    worst = relative;
                    worstX = x;
                    worstY = y;
                }
            }
    }
    EXPECT_GT(largest, 0.2f) << "motion to follow";
    EXPECT_LT(worst, 2e-3f) << "at texel " << worstX << "," << worstY;
}

// One step of the spring from the fields it read and the velocity it wrote.
void expectSpringStep(const Field& bodyBefore, const Field& springBefore, const Field& bodyAfter,
                      const Field& springAfter, float dt, float inertia) {
    const float k = 101.0f, c = 2.0f * 0.35f * std::sqrt(k);
    int wrong = 0;
    for (int y = 0; y < bodyAfter.h; y += 3)
        for (int x = 0; x < bodyAfter.w; x += 7)
            for (int axis = 0; axis < 2; ++axis) {
                const float p = bodyBefore.at(x, y, axis), d = bodyBefore.at(x, y, 2 + axis);
                const float v = springBefore.at(x, y, axis);
                const float acc = std::clamp((bodyAfter.at(x, y, axis) - p) / dt, -6.0f, 6.0f);
                const float sv = v + (-k * d - c * v - acc * 3.0f * inertia) * dt;
                const float dn = std::clamp(d + sv * dt, -0.08f, 0.08f);
                if ((std::fabs(springAfter.at(x, y, axis) - sv) > 2e-3f ||
                     std::fabs(bodyAfter.at(x, y, 2 + axis) - dn) > 1e-4f) &&
                    wrong++ < 5)
                    ADD_FAILURE() << "spring at " << x << "," << y << " axis " << axis << ": velocity "
                                  << springAfter.at(x, y, axis) << " want " << sv << ", displacement "
                                  << bodyAfter.at(x, y, 2 + axis) << " want " << dn;
            }
    EXPECT_EQ(wrong, 0);
}

// A subject that starts moving sideways at constant speed: still, there is no
// velocity; moving, the displacement swings against the motion, stays within
// 0.08 and settles within about a second. "Inertia" 0 leaves it at 0.
TEST(Physics, StartMovingSwingsAndSettles) {
    for (float inertia : {1.0f, 0.0f}) {
        SCOPED_TRACE("Inertia " + std::to_string(inertia));
        RigOptions o;
        o.maskPreset = 2;
        o.initHeight = 32;
        FieldsRig rig(o);
        ASSERT_TRUE(rig.ready());
        rig.set("Inertia", inertia);
        FieldsInput in(480, 32);
        const double fps = 30.0;
        const int start = 5, frames = 45;
        float least = 0.0f, leastTime = 0.0f, lateMost = 0.0f, most = 0.0f;
        for (int n = 0; n < frames; ++n) {
            const float offset = n < start ? 0.0f : 2.0f * fl(n - start);  // 2 px a frame: 0.125 uv/s
            in.fill([&](int x, int y) { return grey(pattern(fl(x) - offset, fl(y))); });
            const bool checkStep = n == start + 3;
            const Field bodyBefore = checkStep ? rig.body() : Field{},
                        springBefore = checkStep ? rig.spring() : Field{};
            ASSERT_TRUE(rig.frame(in, static_cast<double>(n) / fps));
            const Field b = rig.body();
            if (checkStep) expectSpringStep(bodyBefore, springBefore, b, rig.spring(), 1.0f / 30.0f, inertia);
            double sum = 0.0;
            int count = 0;
            for (int y = 0; y < b.h; ++y)
                for (int x = 0; x < b.w; ++x) {
                    most = std::max({most, std::fabs(b.at(x, y, 2)), std::fabs(b.at(x, y, 3))});
                    if (n < start) {
                        ASSERT_EQ(b.at(x, y, 0), 0.0f) << "a still subject has no velocity";
                    }
                    if (x >= 160 && x < 320) {
                        sum += b.at(x, y, 2);
                        ++count;
                    }
                }
            const float mean = static_cast<float>(sum / count);
            const float since = static_cast<float>(n - start) / static_cast<float>(fps);
            if (mean < least) {
                least = mean;
                leastTime = since;
            }
            if (since >= 1.0f) lateMost = std::max(lateMost, std::fabs(mean));
        }
        EXPECT_LE(most, 0.08f + 1e-4f);
        if (inertia == 0.0f) {
            EXPECT_EQ(most, 0.0f) << "no drive, no displacement";
            continue;
        }
        EXPECT_LT(least, -0.004f) << "the picture is left behind: against the motion";
        EXPECT_LT(leastTime, 0.5f);
        EXPECT_LT(lateMost, 0.2f * std::fabs(least)) << "settled a second after the start";
    }
}

// Released from a displacement with no motion anywhere, the spring swings
// past 0 and dies out as exp(-3.5 t), step by step as semi-implicit Euler
// with stiffness 101 and damping ratio 0.35 gives.
TEST(Physics, SpringOvershootsAndSettles) {
    RigOptions o;
    o.maskPreset = 2;
    FieldsRig rig(o);
    ASSERT_TRUE(rig.ready());
    FieldsInput in(32, 16);
    in.fill([](int, int) { return grey(0.4f); });  // no structure: no flow, no velocity
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(rig.frame(in, at60(n)));
    const float d0[2] = {0.05f, -0.03f};
    const fx::PingPong& body = rig.fx().fieldStage().body();
    fillTarget(body.member[body.index], {0.0f, 0.0f, d0[0], d0[1]});
    const fx::PingPong& spring = rig.fx().fieldStage().spring();
    fillTarget(spring.member[spring.index], {0.0f, 0.0f, 1.0f, 0.4f});
    const float dt = 1.0f / 60.0f, k = 101.0f, c = 2.0f * 0.35f * std::sqrt(k);
    float d[2] = {d0[0], d0[1]}, v[2] = {0.0f, 0.0f}, crossed = 0.0f;
    for (int n = 3; n <= 63; ++n) {
        ASSERT_TRUE(rig.frame(in, at60(n)));
        for (int axis = 0; axis < 2; ++axis) {
            v[axis] += (-k * d[axis] - c * v[axis]) * dt;
            d[axis] = std::clamp(d[axis] + v[axis] * dt, -0.08f, 0.08f);
        }
        const Field b = rig.body();
        for (int axis = 0; axis < 2; ++axis) {
            ASSERT_NEAR(b.at(240, 8, 2 + axis), d[axis], 2e-4f) << "frame " << n << " axis " << axis;
            ASSERT_NEAR(b.at(3, 1, 2 + axis), d[axis], 2e-4f) << "uniform";
            ASSERT_EQ(b.at(240, 8, axis), 0.0f) << "no body velocity";
        }
        crossed = std::min(crossed, b.at(240, 8, 2) / d0[0]);
    }
    EXPECT_LT(crossed, -0.2f) << "overshoots past 0";
    EXPECT_LT(std::fabs(d[0]), 0.05f * d0[0]) << "a second later it has settled";
    EXPECT_LT(std::fabs(rig.body().at(240, 8, 2)), 0.05f * d0[0]);
}

// A uniform velocity over a still, flat subject: no flow confidence, so it
// only decays, by exp(-1.5 dt) a frame inside the body and exp(-4 dt) outside.
TEST(Physics, StillSubjectDecays) {
    RigOptions o;
    o.initHeight = 32;
    FieldsRig rig(o);
    ASSERT_TRUE(rig.ready());
    rig.set("Edge_Smooth", 0.0f);
    FieldsInput in(480, 32);
    in.fill([](int x, int) { return x < 240 ? grey(0.5f) : RGBA{0, 0, 0, 0}; });
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(rig.frame(in, static_cast<double>(n) / 30.0));
    const RGBA v0{0.5f, -0.25f, 0.0f, 0.0f};
    const fx::PingPong& body = rig.fx().fieldStage().body();
    fillTarget(body.member[body.index], v0);
    const float dt = 1.0f / 30.0f;
    for (int step = 1; step <= 3; ++step) {
        ASSERT_TRUE(rig.frame(in, static_cast<double>(2 + step) / 30.0));
        const Field b = rig.body(), m = rig.mask();
        ASSERT_NEAR(m.at(100, 16, 1), 1.0f, kHalf);
        ASSERT_NEAR(m.at(380, 16, 1), 0.0f, kHalf);
        const float inside = std::exp(-1.5f * dt * fl(step)), outside = std::exp(-4.0f * dt * fl(step));
        for (int x : {20, 100, 180}) {
            EXPECT_NEAR(b.at(x, 16, 0), v0.r * inside, kHalf) << "inside, step " << step;
            EXPECT_NEAR(b.at(x, 16, 1), v0.g * inside, kHalf) << "inside, step " << step;
        }
        for (int x : {300, 380, 460}) {
            EXPECT_NEAR(b.at(x, 16, 0), v0.r * outside, kHalf) << "outside, step " << step;
            EXPECT_NEAR(b.at(x, 16, 1), v0.g * outside, kHalf) << "outside, step " << step;
        }
    }
}

// The inertia low-pass: drawn once per frame at 3840 x 2160, where it is the
// nine-tap disc of the displacement; not drawn at 1920 x 1080, nor with
// "Inertia" 0.
TEST(Physics, InertiaLowPassOnlyForLargeOutputs) {
    RigOptions o;
    o.maskPreset = 2;
    o.initWidth = 3840;
    o.initHeight = 128;  // field 480 x 16
    o.hostWidth = 48;
    o.hostHeight = 27;
    FieldsRig rig(o);
    ASSERT_TRUE(rig.ready());
    ASSERT_TRUE(rig.fx().HasGenericInertia());
    FieldsInput in(480, 16);
    const RGBA sentinel{7.0f, 7.0f, 7.0f, 7.0f};
    struct Step {
        int width, height;
        float inertia;
        bool drawn;
    };
    const std::vector<Step> steps = {
        {1920, 1080, 1.0f, false}, {1920, 1080, 1.0f, false}, {1920, 1080, 1.0f, false}, {1920, 1080, 1.0f, false},
        {3840, 2160, 1.0f, true},  {3840, 2160, 0.0f, false}, {3840, 2160, 1.0f, true},
    };
    for (size_t n = 0; n < steps.size(); ++n) {
        const Step& s = steps[n];
        SCOPED_TRACE("frame " + std::to_string(n + 1) + " at " + std::to_string(s.width));
        rig.setViewport(s.width, s.height);
        rig.set("Inertia", s.inertia);
        const float offset = 3.0f * static_cast<float>(n);
        in.fill([&](int x, int y) { return grey(pattern(fl(x) - offset, fl(y) * 4.0f)); });
        if (n > 0) fillTarget(rig.fx().fieldStage().inertia(), sentinel);
        ASSERT_TRUE(rig.frame(in, static_cast<double>(n) / 30.0));
        const Field inertia = rig.inertia();
        ASSERT_EQ(inertia.w, 480);
        ASSERT_EQ(inertia.h, 16);
        ASSERT_TRUE(rig.fx().fieldStage().inertia().IsAllocated());
        if (!s.drawn) {
            if (n > 0) {
                for (const RGBA& t : inertia.px) ASSERT_EQ(t.r, 7.0f) << "not drawn";
            }
            continue;
        }
        const Field b = rig.body();
        const float aspYX = fl(s.height) / fl(s.width);
        int wrong = 0;
        float largest = 0.0f;
        for (int y = 0; y < b.h; ++y)
            for (int x = 0; x < b.w; ++x) {
                float sum[2] = {2.0f * b.at(x, y, 2), 2.0f * b.at(x, y, 3)};
                for (int k = 1; k < 9; ++k) {
                    const float a = 2.39996f * fl(k), r = 0.04f * std::sqrt(fl(k) / 8.0f);
                    const float u = std::clamp(b.u(x) + std::cos(a) * r * aspYX, 0.0f, 1.0f);
                    const float v = std::clamp(b.v(y) + std::sin(a) * r, 0.0f, 1.0f);
                    sum[0] += b.sample(u, v, 2);
                    sum[1] += b.sample(u, v, 3);
                }
                largest = std::max(largest, std::fabs(sum[0] / 10.0f));
                const RGBA& got = inertia.at(x, y);
                if ((std::fabs(got.r - sum[0] / 10.0f) > 2e-4f || std::fabs(got.g - sum[1] / 10.0f) > 2e-4f ||
                     got.b != 0.0f || got.a != 1.0f) &&
                    wrong++ < 5)
                    ADD_FAILURE() << "at " << x << "," << y << ": (" << got.r << ", " << got.g << "), want ("
                                  << sum[0] / 10.0f << ", " << sum[1] / 10.0f << ")";
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(largest, 1e-3f) << "a displacement to low-pass";
    }
}

}  // namespace
