// The size rules of the frame pipeline's targets.
#include <gtest/gtest.h>

#include "fx/RenderTargets.h"

namespace {

// Checks tables of worked sizes against the functions that turn a host viewport into render target
// dimensions. The first tests take the functions one at a time, covering rounding, lower clamps,
// area caps and missing or unknown options. The last test chains them: the viewport gives a scale,
// the scale an internal size, and that size the pre target, while the field, state and echo sizes
// come straight from the viewport. The cases share no state, so the tests can run in any order.
TEST(FieldSize, KeepsTheHostAspectAt480WideAndBoundsTallLayers) {
    const struct {
        uint32_t w, h;
        int fw, fh;
    } cases[] = {
        {1920, 1080, 480, 270}, {1080, 1920, 480, 853}, {4000, 100, 480, 16}, {0, 0, 480, 480}, {640, 480, 480, 360},
        // Tall thin layers: the longer side at 2048, the aspect kept down to 16 texels across.
        {512, 2184, 480, 2048}, {512, 2200, 477, 2048}, {60, 1080, 114, 2048}, {8, 1080, 16, 2048}, {2, 900, 16, 2048},
        {1, 1, 480, 480}, {1920, 8, 480, 16},
    };
    for (const auto& c : cases) {
        // Heights round to nearest: 512 x 2184 gives 480 * 2184 / 512 = 2047.5, so 2048. At 512 x
        // 2200 the height would be 2062.5, so it is held at 2048 and the width becomes 2048 * 512
        // / 2200 = 476.5, or 477. An empty layer counts as square.
        const fx::Size s = fx::fieldSize(c.w, c.h);
        EXPECT_EQ(s.w, c.fw) << c.w << "x" << c.h;
        EXPECT_EQ(s.h, c.fh) << c.w << "x" << c.h;
    }
}

// The automatic scale is the square root of 3840 * 2160 over the viewport's area: 4096 x 2400
// gives sqrt(0.84375), about 0.91856. A viewport slightly over that area stays at full scale, as
// 4096 x 2160 does.
TEST(RenderScale, Table) {
    const float full = 1, three = 2, half = 3, autoValue = 0, unknown = 7;
    const struct {
        const char* name;
        // A pointer, so that a null one can stand for a missing parameter, a case apart from the
        // value 0.
        const float* option;
        int w, h;
        float scale;
        int iw, ih;
    } cases[] = {
        {"auto 1920 x 1080", &autoValue, 1920, 1080, 1.0f, 1920, 1080},
        {"auto 5120 x 2880", &autoValue, 5120, 2880, 0.75f, 3840, 2160},
        {"auto 4096 x 2400", &autoValue, 4096, 2400, 0.91855f, 3762, 2205},
        {"auto 4096 x 2160 stays full", &autoValue, 4096, 2160, 1.0f, 4096, 2160},
        {"auto 7680 x 4320", &autoValue, 7680, 4320, 0.5f, 3840, 2160},
        {"no parameter is automatic", nullptr, 5120, 2880, 0.75f, 3840, 2160},
        {"unknown value is automatic", &unknown, 1920, 1080, 1.0f, 1920, 1080},
        {"full", &full, 7680, 4320, 1.0f, 7680, 4320},
        {"75% on 100 x 16 clamps after rounding", &three, 100, 16, 0.75f, 75, 16},
        {"50%", &half, 1920, 1080, 0.5f, 960, 540},
        {"auto on an empty viewport", &autoValue, 0, 0, 1.0f, 16, 16},
    };
    for (const auto& c : cases) {
        const float s = fx::renderScaleFor(c.option, c.w, c.h);
        EXPECT_NEAR(s, c.scale, 1e-4f) << c.name;
        // Uses the computed scale, not the table's rounded one. Each axis rounds and is then held
        // to at least 16: at 75%, 100 x 16 gives 75 x 12, which becomes 75 x 16.
        const fx::Size in = fx::internalSize(c.w, c.h, s);
        EXPECT_EQ(in.w, c.iw) << c.name;
        EXPECT_EQ(in.h, c.ih) << c.name;
    }
}

// 2.6 must select option 3 and 1.4 option 1. Truncating would turn the first into 2, rounding up
// would turn the second into 2, and both would give 0.75.
TEST(RenderScale, RoundsTheOptionValue) {
    const float nearHalf = 2.6f, nearFull = 1.4f;
    EXPECT_EQ(fx::renderScaleFor(&nearHalf, 1920, 1080), 0.5f);
    EXPECT_EQ(fx::renderScaleFor(&nearFull, 1920, 1080), 1.0f);
}

TEST(BudgetedSize, Table) {
    const struct {
        const char* name;
        int w, h;
        float k;
        int bw, bh;
    } cases[] = {
        {"state 1.0 at 1920 x 1080 is the cap itself", 1920, 1080, 1.0f, 1920, 1080},
        {"state 1.0 at 3840 x 2160 caps per axis", 3840, 2160, 1.0f, 1920, 1080},
        {"echo 0.5 at 1920 x 1080", 1920, 1080, 0.5f, 960, 540},
        {"tiny viewport clamps to 8", 10, 4, 0.5f, 8, 8},
        {"cap truncates", 2000, 2000, 1.0f, 1440, 1440},
    };
    for (const auto& c : cases) {
        // k scales both axes first; a result over the cap then shrinks by one common factor, which
        // keeps the aspect. 2000 x 2000 shrinks by sqrt(2073600 / 4000000) = 0.72 to 1440 x 1440.
        const fx::Size s = fx::budgetedSize(c.w, c.h, c.k);
        EXPECT_EQ(s.w, c.bw) << c.name;
        EXPECT_EQ(s.h, c.bh) << c.name;
        // Truncation matters here: rounding both sides up can push the area past the cap.
        EXPECT_LE(static_cast<long>(s.w) * s.h, 2073600L) << c.name;
    }
}

TEST(PreSize, Table) {
    const struct {
        const char* name;
        fx::Size internal;
        float p;
        // Zero for both fixed sides means the size is derived from the internal one.
        int budget, fixedW, fixedH;
        int w, h;
        GLenum format;
    } cases[] = {
        {"600 high runs at full internal size", {1067, 600}, 0.5f, 1036800, 0, 0, 1067, 600, GL_RGBA16F},
        {"1080 high is held at 720 lines", {1920, 1080}, 0.5f, 1036800, 0, 0, 1280, 720, GL_RGBA16F},
        {"2160 high: 1920 x 1080, then the budget", {3840, 2160}, 0.5f, 1036800, 0, 0, 1357, 763, GL_RGBA16F},
        {"a larger scale below 720 lines stays", {640, 360}, 2.0f, 1036800, 0, 0, 1280, 720, GL_RGBA16F},
        {"tiny budgets are at least 4096", {1920, 1080}, 0.5f, 100, 0, 0, 85, 48, GL_RGBA16F},
        {"a fixed size wins, in 32-bit float", {1920, 1080}, 0.5f, 1036800, 64, 32, 64, 32, GL_RGBA32F},
    };
    for (const auto& c : cases) {
        // p scales the internal size, but the height does not drop below 720 lines, or below the
        // internal height if that is smaller. The budget then limits the area: 3840 x 2160 halves
        // to 1920 x 1080, and sqrt(1036800 / 2073600) brings it to 1357 x 763 after truncation.
        const fx::PreTargetSize s = fx::preSize(c.internal, c.p, c.budget, c.fixedW, c.fixedH);
        EXPECT_EQ(s.size.w, c.w) << c.name;
        EXPECT_EQ(s.size.h, c.h) << c.name;
        EXPECT_EQ(s.format, c.format) << c.name;
    }
}

// Every size the pipeline derives from one host viewport, as a render call
// works them out: scale and internal size, field size (the same viewport at
// initialisation), state pair (k 1.0), echo frames (k 0.5) and the default
// pre target (p 0.5, budget 1440 x 720).
TEST(TargetSizes, ChainFromTheHostViewport) {
    const float autoValue = 0, threeQuarters = 2;
    const struct {
        const char* name;
        int w, h;
        const float* option;
        float scale;
        fx::Size internal, field, state, echo, pre;
    } cases[] = {
        {"1920 x 1080 auto", 1920, 1080, &autoValue, 1.0f, {1920, 1080}, {480, 270}, {1920, 1080}, {960, 540},
         {1280, 720}},
        {"5120 x 2880 auto", 5120, 2880, &autoValue, 0.75f, {3840, 2160}, {480, 270}, {1920, 1080}, {1920, 1080},
         {1357, 763}},
        {"4096 x 2400 auto", 4096, 2400, &autoValue, 0.918559f, {3762, 2205}, {480, 281}, {1881, 1102}, {1881, 1102},
         {1329, 779}},
        {"4096 x 2160 auto", 4096, 2160, &autoValue, 1.0f, {4096, 2160}, {480, 253}, {1982, 1045}, {1982, 1045},
         {1402, 739}},
        {"75% on 100 x 16", 100, 16, &threeQuarters, 0.75f, {75, 16}, {480, 77}, {100, 16}, {50, 8}, {75, 16}},
    };
    for (const auto& c : cases) {
        const float s = fx::renderScaleFor(c.option, c.w, c.h);
        // Tighter than the table test above, so the expected scale needs six decimals.
        EXPECT_NEAR(s, c.scale, 1e-6f) << c.name;
        const fx::Size internal = fx::internalSize(c.w, c.h, s);
        EXPECT_EQ(internal, c.internal) << c.name;
        EXPECT_EQ(fx::fieldSize(static_cast<uint32_t>(c.w), static_cast<uint32_t>(c.h)), c.field) << c.name;
        EXPECT_EQ(fx::budgetedSize(c.w, c.h, 1.0f), c.state) << c.name;
        EXPECT_EQ(fx::budgetedSize(c.w, c.h, 0.5f), c.echo) << c.name;
        // Takes the internal size, so the render scale carries through to the pre target. The
        // state and echo sizes above ignore it: at 75% on 100 x 16 the state stays 100 x 16 while
        // the pre target is 75 x 16.
        const fx::PreTargetSize pre = fx::preSize(internal, 0.5f, 1036800, 0, 0);
        EXPECT_EQ(pre.size, c.pre) << c.name;
        EXPECT_EQ(pre.format, static_cast<GLenum>(GL_RGBA16F)) << c.name;
    }
}

}  // namespace
