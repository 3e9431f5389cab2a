// The frame pipeline on a real GL: FXBase instances of a small test effect
// driven as a host drives them, with pixels and pipeline state read back and
// the context contract checked around every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "TestEffects.h"
#include "ffgl/ffglex/GLContexts.h"
#include "fx/RenderTargets.h"
#include "perf/PassTimers.h"
#include "support/ExtraContext.h"
#include "support/GLTest.h"

namespace {

using orutest::HostTarget;
using orutest::HostTexture;
using orutest::PipelineEffect;
using orutest::RGBA;

// A host picture two lines high: the field targets, always 480 wide, are then
// only 16 high, which keeps llvmpipe quick where the field is not the point.
constexpr int kStripW = 64;
constexpr int kStripH = 2;

ffgl::FFGLViewportStruct viewport(int w, int h) {
    return {0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

std::vector<RGBA> flat(int w, int h, RGBA c) { return std::vector<RGBA>(static_cast<size_t>(w * h), c); }

// An opaque flat input whose red channel names the frame: k * 16 / 255 is
// exact in an 8-bit texture.
float frameRed(int k) { return static_cast<float>(k * 16) / 255.0f; }

// One host on the current context: the contract guard and the calls a host
// makes, each checked.
class Host {
public:
    uint32_t init(FXBase& fx, const HostTarget& out) {
        guard_.setHost(out);
        uint32_t r = ffgl::kFailure;
        guard_.around("InitGL", [&] { r = fx.InitGL(viewport(out.width(), out.height())); });
        return r;
    }

    uint32_t process(FXBase& fx, const HostTexture* in, const HostTarget& out, double time, float barPhase = 0.0f) {
        fx.SetTime(time);
        fx.SetBeatInfo(120.0f, barPhase);
        ffgl::FFGLTextureStruct tex{};
        if (in)
            tex = {static_cast<uint32_t>(in->width()), static_cast<uint32_t>(in->height()),
                   static_cast<uint32_t>(in->hwWidth()), static_cast<uint32_t>(in->hwHeight()), in->name()};
        ffgl::FFGLTextureStruct* list[] = {&tex};
        const ffgl::ProcessOpenGLStruct rec{in ? 1u : 0u, in ? list : nullptr, out.fbo()};
        guard_.setHost(out);
        uint32_t r = ffgl::kFailure;
        guard_.around("ProcessOpenGL", [&] { r = fx.ProcessOpenGL(rec); });
        return r;
    }

    void deinit(FXBase& fx, const HostTarget& out) {
        guard_.setHost(out);
        guard_.around("DeInitGL", [&] { fx.DeInitGL(); });
    }

    orutest::ContractGuard& guard() { return guard_; }

private:
    orutest::ContractGuard guard_;
};

RGBA centre(const HostTarget& t) {
    return t.read()[static_cast<size_t>((t.height() / 2) * t.width() + t.width() / 2)];
}

// The centre texel of one of the framework's targets, read through its own
// framebuffer.
RGBA centreOf(const ffglex::FFGLFBO& t) {
    RGBA c{-1, -1, -1, -1};
    if (!t.IsAllocated()) return c;
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.GetGLID());
    glReadPixels(t.GetWidth() / 2, t.GetHeight() / 2, 1, 1, GL_RGBA, GL_FLOAT, &c);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return c;
}

using orutest::expectRGBA;

// ---------------------------------------------------------------------------
// Failure without input

TEST(Pipeline, RenderWithoutInputFailsAndLeavesTheOutputAlone) {
    orutest::requireGL();
    HostTarget out(kStripW, kStripH);
    HostTexture in(16, 16, 16, 16, flat(16, 16, {1, 1, 1, 1}));
    PipelineEffect fx;
    Host host;
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);

    const RGBA marker{0.2f, 0.4f, 0.6f, 0.8f};
    out.clear(marker);
    EXPECT_EQ(host.process(fx, nullptr, out, 0.0), ffgl::kFailure);
    // A list with a null entry is no input either.
    ffgl::FFGLTextureStruct* none[] = {nullptr};
    const ffgl::ProcessOpenGLStruct nullEntry{1, none, out.fbo()};
    host.guard().setHost(out);
    host.guard().around("ProcessOpenGL", [&] { EXPECT_EQ(fx.ProcessOpenGL(nullEntry), ffgl::kFailure); });
    for (const RGBA& p : out.read()) expectRGBA(p, marker, 1.0f / 255.0f, "untouched output");
    // Nothing was allocated by the failed calls.
    EXPECT_FALSE(fx.fieldStage().mask().member[0].IsAllocated());

    // The instance still works afterwards.
    EXPECT_EQ(host.process(fx, &in, out, 0.0), ffgl::kSuccess);
    EXPECT_TRUE(fx.fieldStage().mask().member[0].IsAllocated());
    host.deinit(fx, out);
}

// Layers of any shape render: an LED strip 8 wide and 1080 high once asked
// for a 480 x 64800 field and failed every frame.
TEST(Pipeline, ExtremeLayerShapesRender) {
    orutest::requireGL();
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {8, 1080}, {1920, 8}, {2, 900}, {60, 1080}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        HostTarget out(c.w, c.h);
        HostTexture in(c.w, c.h, c.w, c.h, flat(c.w, c.h, {0.5f, 0.5f, 0.5f, 1.0f}));
        PipelineEffect fx;
        fx.show(orutest::kShowScaleGrid);
        Host host;
        ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
        for (int frame = 0; frame < 2; ++frame)
            ASSERT_EQ(host.process(fx, &in, out, frame / 60.0), ffgl::kSuccess);
        const fx::Size field = fx.fieldStage().size();
        EXPECT_LE(std::max(field.w, field.h), fx::kFieldLongestSide);
        // Every pixel drawn, at the layer's own resolution.
        const std::vector<RGBA> got = out.read();
        for (int y = 0; y < c.h; y += std::max(1, c.h / 7))
            for (int x = 0; x < c.w; x += std::max(1, c.w / 7)) {
                const RGBA want{static_cast<float>(x % 2), (static_cast<float>(y) + 0.5f) / static_cast<float>(c.h),
                                static_cast<float>(c.w) / 1920.0f, 1.0f};
                expectRGBA(got[static_cast<size_t>(y * c.w + x)], want, 1.5f / 255.0f,
                           "pixel " + std::to_string(x) + ", " + std::to_string(y));
            }
        host.deinit(fx, out);
    }
}

// ---------------------------------------------------------------------------
// Echo history: order and ages

TEST(Pipeline, EchoFramesNewestFirstWithTheirAges) {
    orutest::requireGL();
    HostTarget out(kStripW, kStripH, GL_RGBA32F);
    PipelineEffect fx;
    fx.set("Edge_Smooth", 0.0f);  // the raw input reaches the echo capture
    Host host;
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);

    // Times are binary fractions so the 0.1 s interval test is exact.
    const struct Step {
        const char* name;
        double time;
        int frame;                  // red of this frame's input, in 16ths
        int echo[4];                // frame seen in "echoTex0".."echoTex3"
        float age[4];               // "echoAge"
        int writeIndex;
    } steps[] = {
        {"first frame fills every slot", 1.0, 1, {1, 1, 1, 1}, {0, 0, 0, 0}, 0},
        {"before the interval nothing is captured", 1.0625, 2, {1, 1, 1, 1}, {0.0625f, 0.0625f, 0.0625f, 0.0625f}, 0},
        {"capture into slot 0", 1.125, 3, {3, 1, 1, 1}, {0, 0.125f, 0.125f, 0.125f}, 1},
        {"capture into slot 1", 1.25, 4, {4, 3, 3, 3}, {0, 0.125f, 0.125f, 0.125f}, 0},
        {"capture into slot 0 again", 1.375, 5, {5, 4, 4, 4}, {0, 0.125f, 0.125f, 0.125f}, 1},
        {"time standing still captures nothing", 1.375, 6, {5, 4, 4, 4}, {0, 0.125f, 0.125f, 0.125f}, 1},
        {"a pause of 2 s refills every slot", 3.375, 7, {7, 7, 7, 7}, {0, 0, 0, 0}, 0},
        {"time going back refills every slot", 3.0, 8, {8, 8, 8, 8}, {0, 0, 0, 0}, 0},
    };
    for (const Step& s : steps) {
        HostTexture in(8, 8, 16, 8, flat(8, 8, {frameRed(s.frame), 0, 0, 1}));
        fx.show(orutest::kShowEchoFrames);
        ASSERT_EQ(host.process(fx, &in, out, s.time), ffgl::kSuccess) << s.name;
        const RGBA e = centre(out);
        expectRGBA(e, {frameRed(s.echo[0]), frameRed(s.echo[1]), frameRed(s.echo[2]), frameRed(s.echo[3])},
                   0.5f / 255.0f, s.name);
        EXPECT_EQ(fx.echoStage().writeIndex(), s.writeIndex) << s.name;

        // The same frame again (no time passes) shows the ages.
        fx.show(orutest::kShowEchoAges);
        ASSERT_EQ(host.process(fx, &in, out, s.time), ffgl::kSuccess) << s.name;
        expectRGBA(centre(out), {s.age[0], s.age[1], s.age[2], s.age[3]}, 1e-6f, std::string(s.name) + " (ages)");
    }
    EXPECT_EQ(fx.echoStage().size(), (fx::Size{32, 8}));  // half the viewport, at least 8
    host.deinit(fx, out);
}

// ---------------------------------------------------------------------------
// State: iterations, step and resets

TEST(Pipeline, StateDrawsEachIterationOnThePreviousOneAndResets) {
    orutest::requireGL();
    HostTarget out(kStripW, kStripH, GL_RGBA32F);
    HostTexture in(8, 8, 8, 8, flat(8, 8, {0.5f, 0.5f, 0.5f, 1}));
    PipelineEffect fx;  // 3 state iterations
    fx.show(orutest::kShowState);
    Host host;
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);

    const float k60 = 1.0f / 60.0f, k30 = 1.0f / 30.0f, k15 = 1.0f / 15.0f, k240 = 1.0f / 240.0f;
    const struct Step {
        const char* name;
        double time;
        bool reset;     // the pair was cleared: three draws from zero
        float draws;    // draws since the last reset
        float stateDt;
    } steps[] = {
        {"first frame", 10.0, true, 3, k60},
        {"30 fps", 10.0 + 1.0 / 30.0, false, 6, k30},
        {"10 fps is held at 1/15", 10.0 + 1.0 / 30.0 + 0.1, false, 9, k15},
        {"time standing still", 10.0 + 1.0 / 30.0 + 0.1, false, 12, k240},
        {"a jump back by 1 s", 9.0 + 1.0 / 30.0 + 0.1, true, 3, k60},
        {"a long pause", 20.0, true, 3, k60},
        {"exactly 1 s later is no pause", 21.0, false, 6, k15},
        {"a pause of 1.5 s", 22.5, true, 3, k60},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(host.process(fx, &in, out, s.time), ffgl::kSuccess) << s.name;
        EXPECT_FLOAT_EQ(fx.mainStage().state().dt(), s.stateDt) << s.name;
        const RGBA st = centre(out);
        EXPECT_EQ(st.r, s.draws) << s.name;
        // stateIter 0, 1, 2 in that order, each draw on the one before.
        if (s.reset) {
            EXPECT_EQ(st.g, 27.0f) << s.name;
        }
        EXPECT_NEAR(st.b, s.stateDt, s.stateDt * 1e-3f) << s.name << " (stateDt in the state pass)";
    }
    host.deinit(fx, out);
}

// ---------------------------------------------------------------------------
// Frame step and bar counter

TEST(Pipeline, FrameStepFollowsTheHostTime) {
    orutest::requireGL();
    HostTarget out(kStripW, kStripH);
    HostTexture in(8, 8, 8, 8, flat(8, 8, {0.5f, 0.5f, 0.5f, 1}));
    PipelineEffect fx(PipelineEffect::Options{false, 0, 0, false, 1, 0});
    Host host;
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
    const struct Step {
        const char* name;
        double time;
        float step;
    } steps[] = {
        {"first frame", 5.0, 1.0f / 60.0f},
        {"one second later: held at 1/15", 6.0, 1.0f / 15.0f},
        {"one millisecond later: held at 1/240", 6.001, 1.0f / 240.0f},
        {"time standing still", 6.001, 1.0f / 60.0f},
        {"time going back", 5.5, 1.0f / 60.0f},
        {"50 fps", 5.52, 0.02f},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(host.process(fx, &in, out, s.time), ffgl::kSuccess) << s.name;
        EXPECT_FLOAT_EQ(fx.fieldStage().frameStep(), s.step) << s.name;
    }
    // A host that never sets the time runs every frame at 1/60.
    PipelineEffect still(PipelineEffect::Options{false, 0, 0, false, 1, 0});
    ASSERT_EQ(host.init(still, out), ffgl::kSuccess);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(host.process(still, &in, out, 0.0), ffgl::kSuccess);
        EXPECT_FLOAT_EQ(still.fieldStage().frameStep(), 1.0f / 60.0f) << "frame " << i;
    }
    host.deinit(still, out);
    host.deinit(fx, out);
}

// The main pass advances the bar counter; the pre and state passes, earlier
// in the frame, see it as it stood before.
TEST(Pipeline, BeatClockInMainPreAndState) {
    orutest::requireGL();
    HostTarget out(kStripW, kStripH, GL_RGBA32F);
    HostTexture in(8, 8, 8, 8, flat(8, 8, {0.5f, 0.5f, 0.5f, 1}));
    PipelineEffect fx;
    fx.show(orutest::kShowClocks);
    Host host;
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
    const struct Step {
        float phase;
        float main;
        float early;  // pre and state
    } steps[] = {
        {0.50f, 0.50f, 0.50f}, {0.97f, 0.97f, 0.97f}, {0.02f, 1.02f, 0.02f}, {0.50f, 1.50f, 1.50f},
        {0.45f, 1.45f, 1.45f},  // a fall of less than half a bar is jitter
        {0.90f, 1.90f, 1.90f}, {0.30f, 2.30f, 1.30f},
    };
    double t = 0.0;
    for (const Step& s : steps) {
        t += 1.0 / 64.0;
        ASSERT_EQ(host.process(fx, &in, out, t, s.phase), ffgl::kSuccess) << "phase " << s.phase;
        const RGBA c = centre(out);
        EXPECT_NEAR(c.r, s.main, 1e-6f) << "main, phase " << s.phase;
        EXPECT_NEAR(c.g, s.early, 2e-3f) << "pre, phase " << s.phase;    // half float
        EXPECT_NEAR(c.b, s.early, 2e-3f) << "state, phase " << s.phase;  // half float
        EXPECT_EQ(c.a, 2.0f) << "echoCount";
        EXPECT_NEAR(fx.GetBeatClock(), s.main, 1e-6f);
    }
    host.deinit(fx, out);
}

// ---------------------------------------------------------------------------
// Pre and state sizes

struct SizeSeen {
    float resolutionW, resolutionH, w, h;
};

// What the pre or state pass saw, read from its own target and, when the main
// pass draws straight into the host's float target, as the main pass sees it.
SizeSeen sizesSeen(Host& host, PipelineEffect& fx, const HostTexture& in, const HostTarget& out,
                   orutest::ShowMode mode, double t) {
    fx.show(mode);
    EXPECT_EQ(host.process(fx, &in, out, t), ffgl::kSuccess);
    const fx::PingPong& state = fx.mainStage().state().pair();
    const RGBA c = centreOf(mode == orutest::kShowPreSizes ? fx.mainStage().pre().target() : state.member[state.index]);
    if (!fx.mainStage().scaleTarget()) expectRGBA(centre(out), c, 0.0f, "the main pass's view");
    return {c.r, c.g, c.b, c.a};
}

TEST(Pipeline, PreAndStateSizesAndResolutions) {
    orutest::requireGL();
    HostTexture in(8, 8, 8, 8, flat(8, 8, {0.5f, 0.5f, 0.5f, 1}));
    const struct Case {
        const char* name;
        int w, h;
        float renderScale;  // "Render_Scale" option
        fx::Size pre, preResolution, state;
    } cases[] = {
        {"small outputs run the pre-pass at full size", 64, 48, 1, {64, 48}, {64, 48}, {64, 48}},
        {"1000 lines: the pre target keeps 720", 1600, 1000, 1, {1152, 720}, {1600, 1000}, {1600, 1000}},
        {"scaled to 50%: pre at the internal size, state at the host's", 1600, 1000, 3, {800, 500}, {800, 500},
         {1600, 1000}},
    };
    // 1 / texel comes back through a half-float target: 0.5 apart above 512.
    const float texelTol = 0.5f;
    for (const Case& c : cases) {
        HostTarget out(c.w, c.h, GL_RGBA32F);
        PipelineEffect fx;
        fx.set("Render_Scale", c.renderScale);
        Host host;
        ASSERT_EQ(host.init(fx, out), ffgl::kSuccess) << c.name;
        const SizeSeen pre = sizesSeen(host, fx, in, out, orutest::kShowPreSizes, 1.0);
        EXPECT_EQ(fx.mainStage().pre().size(), c.pre) << c.name;
        EXPECT_EQ(fx.mainStage().pre().target().GetInternalFormat(), static_cast<GLenum>(GL_RGBA16F)) << c.name;
        EXPECT_EQ(pre.resolutionW, static_cast<float>(c.preResolution.w)) << c.name;
        EXPECT_EQ(pre.resolutionH, static_cast<float>(c.preResolution.h)) << c.name;
        EXPECT_NEAR(pre.w, static_cast<float>(c.pre.w), texelTol) << c.name << " (preTexel)";
        EXPECT_NEAR(pre.h, static_cast<float>(c.pre.h), texelTol) << c.name << " (preTexel)";
        const SizeSeen state = sizesSeen(host, fx, in, out, orutest::kShowStateSizes, 1.0 + 1.0 / 64.0);
        EXPECT_EQ(fx.mainStage().state().size(), c.state) << c.name;
        EXPECT_EQ(state.resolutionW, static_cast<float>(c.w)) << c.name << " (state resolution)";
        EXPECT_EQ(state.resolutionH, static_cast<float>(c.h)) << c.name << " (state resolution)";
        EXPECT_NEAR(state.w, static_cast<float>(c.state.w), texelTol) << c.name << " (stateTexel)";
        EXPECT_NEAR(state.h, static_cast<float>(c.state.h), texelTol) << c.name << " (stateTexel)";
        host.deinit(fx, out);
    }
}

TEST(Pipeline, FixedPreSizeIsFullFloat) {
    orutest::requireGL();
    HostTexture in(8, 8, 8, 8, flat(8, 8, {0.5f, 0.5f, 0.5f, 1}));
    HostTarget out(64, 48, GL_RGBA32F);
    PipelineEffect::Options o;
    o.fixedPreWidth = 40;
    o.fixedPreHeight = 20;
    PipelineEffect fx(o);
    Host host;
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
    const SizeSeen pre = sizesSeen(host, fx, in, out, orutest::kShowPreSizes, 1.0);
    EXPECT_EQ(fx.mainStage().pre().size(), (fx::Size{40, 20}));
    EXPECT_EQ(fx.mainStage().pre().target().GetInternalFormat(), static_cast<GLenum>(GL_RGBA32F));
    EXPECT_EQ(pre.w, 40.0f);
    EXPECT_EQ(pre.h, 20.0f);
    host.deinit(fx, out);
}

// A target the driver refuses (here a fixed pre size past the largest
// texture) skips its pass; the GL errors the refusal raised are consumed,
// and an error the host left pending before the call is still there after.
TEST(Pipeline, RefusedTargetLeavesOnlyTheHostsErrors) {
    orutest::requireGL();
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    HostTexture in(8, 8, 8, 8, flat(8, 8, {0.5f, 0.5f, 0.5f, 1}));
    HostTarget out(16, 8);
    PipelineEffect::Options o;
    o.fixedPreWidth = largest + 1;
    o.fixedPreHeight = 4;
    PipelineEffect fx(o);
    Host host;
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
    ffgl::FFGLTextureStruct tex{8, 8, 8, 8, in.name()};
    ffgl::FFGLTextureStruct* list[] = {&tex};
    const ffgl::ProcessOpenGLStruct rec{1, list, out.fbo()};
    for (const GLenum hostError : {static_cast<GLenum>(GL_NO_ERROR), static_cast<GLenum>(GL_INVALID_ENUM)}) {
        out.bindAsHost();
        while (glGetError() != GL_NO_ERROR) {
        }
        if (hostError == GL_INVALID_ENUM) glEnable(0x1234);
        EXPECT_EQ(fx.ProcessOpenGL(rec), ffgl::kSuccess);
        EXPECT_FALSE(fx.mainStage().pre().target().IsAllocated());
        EXPECT_EQ(glGetError(), hostError);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    host.deinit(fx, out);
}

// ---------------------------------------------------------------------------
// Render scale

TEST(Pipeline, HalfScaleDrawsMainAtHalfSizeAndTheCopyFillsTheHost) {
    orutest::requireGL();
    HostTarget out(1920, 1080);
    HostTexture in(8, 8, 8, 8, flat(8, 8, {0.5f, 0.5f, 0.5f, 1}));
    PipelineEffect fx(PipelineEffect::Options{false, 0, 0, false, 1, 0});
    fx.show(orutest::kShowScaleGrid);
    fx.set("Render_Scale", 3);  // 50%
    Host host;
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
    out.clear({1, 0, 1, 1});
    ASSERT_EQ(host.process(fx, &in, out, 0.0), ffgl::kSuccess);
    EXPECT_EQ(fx.mainStage().scaleTargetSize(), (fx::Size{960, 540}));
    ASSERT_NE(fx::sharedTargetFBO(fx.mainStage().scaleTarget()), nullptr);
    EXPECT_EQ(fx::sharedTargetFBO(fx.mainStage().scaleTarget())->GetWidth(), 960);

    // Column parity of a 960-wide target, stretched twice by linear
    // filtering, reads 1/4, 1/4, 3/4, 3/4 across four host columns (a
    // full-size draw would read 0, 1, 0, 1); "resolution" reads 960 x 540.
    const std::vector<RGBA> px = out.read();
    const float tol = 1.5f / 255.0f;
    int bad = 0;
    for (int y : {1, 270, 539, 540, 1078}) {
        for (int x = 1; x < 1919; ++x) {
            const RGBA& p = px[static_cast<size_t>(y * 1920 + x)];
            const float parity = (x % 4) < 2 ? 0.25f : 0.75f;
            const float row = (static_cast<float>(y) + 0.5f) / 1080.0f;
            if (std::fabs(p.r - parity) > tol || std::fabs(p.g - row) > tol || std::fabs(p.b - 0.5f) > tol ||
                p.a != 1.0f) {
                if (++bad <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << p.r << " " << p.g << " " << p.b << " "
                                  << p.a;
            }
        }
    }
    EXPECT_EQ(bad, 0);
    host.deinit(fx, out);
    EXPECT_EQ(fx.mainStage().scaleTarget(), nullptr);
}

// ---------------------------------------------------------------------------
// Shared targets

using SecondContext = orutest::ExtraContext;

TEST(SharedTargets, InstancesShareOnePerContextAndSize) {
    orutest::requireGL();
    const std::size_t before = fx::sharedTargetCount();
    HostTarget out(128, 8);
    HostTexture in(40, 30, 64, 32, flat(40, 30, {0.5f, 0.25f, 0.75f, 1}));
    Host host;
    auto a = std::make_unique<PipelineEffect>();
    auto b = std::make_unique<PipelineEffect>();
    for (PipelineEffect* fx : {a.get(), b.get()}) {
        fx->show(orutest::kShowScaleGrid);
        fx->set("Render_Scale", 3);  // 50%: internal 64 x 16
        ASSERT_EQ(host.init(*fx, out), ffgl::kSuccess);
        ASSERT_EQ(host.process(*fx, &in, out, 0.0), ffgl::kSuccess);
    }
    ASSERT_NE(a->mainStage().scaleTarget(), nullptr);
    EXPECT_EQ(a->mainStage().scaleTarget(), b->mainStage().scaleTarget());
    EXPECT_EQ(fx::sharedTargetRefs(b->mainStage().scaleTarget()), 2);
    EXPECT_EQ(fx::sharedTargetCount(), before + 1);
    const std::vector<RGBA> picture = out.read();

    // One goes; the target stays for the other, which draws as before.
    host.deinit(*a, out);
    a.reset();
    EXPECT_EQ(fx::sharedTargetRefs(b->mainStage().scaleTarget()), 1);
    EXPECT_TRUE(fx::sharedTargetFBO(b->mainStage().scaleTarget())->IsAllocated());
    out.clear({1, 0, 1, 1});
    ASSERT_EQ(host.process(*b, &in, out, 1.0 / 60.0), ffgl::kSuccess);
    const std::vector<RGBA> again = out.read();
    ASSERT_EQ(again.size(), picture.size());
    for (size_t i = 0; i < picture.size(); ++i) expectRGBA(again[i], picture[i], 0.0f, "after the other went");

    // Another context at the same size gets its own entry.
    {
        SecondContext second;
        ASSERT_TRUE(second.valid());
        ASSERT_TRUE(second.enter());
        {
            HostTarget out2(128, 8);
            HostTexture in2(40, 30, 64, 32, flat(40, 30, {0.5f, 0.25f, 0.75f, 1}));
            Host host2;
            PipelineEffect c;
            c.show(orutest::kShowScaleGrid);
            c.set("Render_Scale", 3);
            ASSERT_EQ(host2.init(c, out2), ffgl::kSuccess);
            ASSERT_EQ(host2.process(c, &in2, out2, 0.0), ffgl::kSuccess);
            EXPECT_NE(c.mainStage().scaleTarget(), b->mainStage().scaleTarget());
            EXPECT_EQ(fx::sharedTargetRefs(c.mainStage().scaleTarget()), 1);
            EXPECT_EQ(fx::sharedTargetCount(), before + 2);
            const std::vector<RGBA> there = out2.read();
            for (size_t i = 0; i < picture.size(); ++i) expectRGBA(there[i], picture[i], 0.0f, "second context");
            host2.deinit(c, out2);
            EXPECT_EQ(fx::sharedTargetCount(), before + 1);
        }
        second.leave();
    }
    EXPECT_EQ(fx::sharedTargetRefs(b->mainStage().scaleTarget()), 1);
    ASSERT_EQ(host.process(*b, &in, out, 2.0 / 60.0), ffgl::kSuccess);
    host.deinit(*b, out);
    EXPECT_EQ(fx::sharedTargetCount(), before);
}

// ---------------------------------------------------------------------------
// Reallocation on size changes

// A marker in a texture parameter the pipeline never sets: a texture that
// still carries it was not reallocated, whatever name GL hands out again.
const GLfloat kMarker[4] = {0.125f, 0.25f, 0.375f, 0.5f};

void mark(const ffglex::FFGLFBO& t) {
    glBindTexture(GL_TEXTURE_2D, t.GetTextureID());
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, kMarker);
    glBindTexture(GL_TEXTURE_2D, 0);
}

bool marked(const ffglex::FFGLFBO& t) {
    if (!t.IsAllocated()) return false;
    GLfloat c[4] = {0, 0, 0, 0};
    glBindTexture(GL_TEXTURE_2D, t.GetTextureID());
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, c);
    glBindTexture(GL_TEXTURE_2D, 0);
    return c[0] == kMarker[0] && c[1] == kMarker[1] && c[2] == kMarker[2] && c[3] == kMarker[3];
}

enum Group { kFields, kStab, kState, kEcho, kPre, kGroupCount };
const char* const kGroupNames[] = {"field targets", "stabilised input and history", "state pair", "echo slots",
                                   "pre target"};

struct Tracked {
    Group group;
    const char* name;
    const ffglex::FFGLFBO* target;
};

std::vector<Tracked> targetsOf(const PipelineEffect& fx) {
    return {
        {kFields, "scratch A", &fx.fieldStage().scratch(0)},
        {kFields, "scratch B", &fx.fieldStage().scratch(1)},
        {kFields, "mask 0", &fx.fieldStage().mask().member[0]},
        {kFields, "mask 1", &fx.fieldStage().mask().member[1]},
        {kFields, "motion 0", &fx.fieldStage().motion().member[0]},
        {kFields, "motion 1", &fx.fieldStage().motion().member[1]},
        {kFields, "body 0", &fx.fieldStage().body().member[0]},
        {kFields, "body 1", &fx.fieldStage().body().member[1]},
        {kFields, "spring 0", &fx.fieldStage().spring().member[0]},
        {kFields, "spring 1", &fx.fieldStage().spring().member[1]},
        {kFields, "inertia", &fx.fieldStage().inertia()},
        {kStab, "stabilised", &fx.inputStage().stabilised()},
        {kStab, "changes", &fx.inputStage().changes()},
        {kStab, "history 0", &fx.inputStage().history().member[0]},
        {kStab, "history 1", &fx.inputStage().history().member[1]},
        {kState, "state 0", &fx.mainStage().state().pair().member[0]},
        {kState, "state 1", &fx.mainStage().state().pair().member[1]},
        {kEcho, "echo 0", &fx.echoStage().slot(0)},
        {kEcho, "echo 1", &fx.echoStage().slot(1)},
        {kPre, "pre", &fx.mainStage().pre().target()},
    };
}

struct Warmth {
    int mask, motion, body, stab, history;
};
Warmth warmthOf(const PipelineEffect& fx) {
    return {fx.fieldStage().mask().warm, fx.fieldStage().motion().warm, fx.fieldStage().body().warm,
            fx.inputStage().stabilisedWarm(), fx.inputStage().history().warm};
}

TEST(Pipeline, SizeChangesReallocateOnlyWhatChanged) {
    orutest::requireGL();
    PipelineEffect fx;
    fx.set("Motion_Mode", 1);  // motion history in use
    Host host;
    HostTarget out(128, 8);
    HostTexture in(40, 30, 64, 32, flat(40, 30, {0.5f, 0.25f, 0.75f, 1}));
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
    double t = 0.0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(host.process(fx, &in, out, t += 1.0 / 60.0), ffgl::kSuccess);
    for (const Tracked& k : targetsOf(fx)) ASSERT_TRUE(k.target->IsAllocated()) << k.name;
    const Warmth settled = warmthOf(fx);
    EXPECT_EQ(settled.mask + settled.motion + settled.body + settled.stab + settled.history, 0);

    HostTarget wide(160, 4);
    HostTexture other(50, 30, 64, 64, flat(50, 30, {0.5f, 0.25f, 0.75f, 1}));
    const struct Change {
        const char* name;
        std::function<void()> apply;
        const HostTarget* target;
        const HostTexture* input;
        bool reallocated[kGroupCount];
        Warmth warmth;  // after the frame that follows the change
    } changes[] = {
        {"host viewport 160 x 4 (no resize)", [] {}, &wide, &in, {false, false, true, true, true}, {0, 0, 0, 0, 0}},
        {"resize to 160 x 4", [&] { fx.Resize(viewport(160, 4)); }, &wide, &in, {true, false, false, false, false},
         {1, 1, 1, 0, 0}},
        {"a larger input allocation", [] {}, &wide, &other, {false, true, false, false, false}, {0, 0, 0, 1, 1}},
        {"render scale 50%", [&] { fx.set("Render_Scale", 3); }, &wide, &other, {false, true, false, false, true},
         {0, 0, 0, 1, 1}},
    };
    for (const Change& c : changes) {
        for (const Tracked& k : targetsOf(fx)) mark(*k.target);
        c.apply();
        ASSERT_EQ(host.process(fx, c.input, *c.target, t += 1.0 / 60.0), ffgl::kSuccess) << c.name;
        for (const Tracked& k : targetsOf(fx)) {
            EXPECT_TRUE(k.target->IsAllocated()) << c.name << ": " << k.name;
            EXPECT_EQ(!marked(*k.target), c.reallocated[k.group])
                << c.name << ": " << k.name << " (" << kGroupNames[k.group] << ")";
        }
        const Warmth w = warmthOf(fx);
        EXPECT_EQ(w.mask, c.warmth.mask) << c.name << ": mask warm-up";
        EXPECT_EQ(w.motion, c.warmth.motion) << c.name << ": motion warm-up";
        EXPECT_EQ(w.body, c.warmth.body) << c.name << ": body warm-up";
        EXPECT_EQ(w.stab, c.warmth.stab) << c.name << ": stabiliser warm-up";
        EXPECT_EQ(w.history, c.warmth.history) << c.name << ": history warm-up";
    }
    EXPECT_EQ(fx.fieldStage().size(), (fx::Size{480, 16}));
    // The 50 x 30 picture (in a 64 x 64 texture) held to the 80 x 16 internal size.
    EXPECT_EQ(fx.inputStage().size(), (fx::Size{50, 16}));
    EXPECT_EQ(fx.mainStage().pre().size(), (fx::Size{80, 16}));
    EXPECT_EQ(fx.mainStage().state().size(), (fx::Size{160, 8}));
    EXPECT_EQ(fx.echoStage().size(), (fx::Size{80, 8}));
    host.deinit(fx, wide);
}

// After GL clean-up and a new initialisation everything starts over.
TEST(Pipeline, ReinitialisationStartsOver) {
    orutest::requireGL();
    PipelineEffect fx;
    fx.set("Motion_Mode", 1);
    Host host;
    HostTarget out(kStripW, kStripH, GL_RGBA32F);
    HostTexture in(16, 12, 16, 16, flat(16, 12, {0.5f, 0.25f, 0.75f, 1}));
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
    // With the motion reveal on, a still picture shows the input: the state
    // is read from its own pair.
    auto state = [&] { return centreOf(fx.mainStage().state().pair().member[fx.mainStage().state().pair().index]); };
    for (int i = 0; i < 4; ++i) ASSERT_EQ(host.process(fx, &in, out, 1.0 + i / 60.0), ffgl::kSuccess);
    EXPECT_EQ(state().r, 12.0f);

    host.deinit(fx, out);
    EXPECT_EQ(fx.fieldStage().size(), fx::Size{});
    EXPECT_EQ(fx.inputStage().size(), fx::Size{});
    EXPECT_EQ(fx.echoStage().size(), fx::Size{});
    EXPECT_EQ(fx.mainStage().pre().size(), fx::Size{});
    EXPECT_EQ(fx.mainStage().state().size(), fx::Size{});
    for (const Tracked& k : targetsOf(fx)) EXPECT_FALSE(k.target->IsAllocated()) << k.name;

    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
    // The next frame follows on in host time: only the clean-up restarts the state.
    ASSERT_EQ(host.process(fx, &in, out, 1.0 + 4 / 60.0), ffgl::kSuccess);
    EXPECT_EQ(state().r, 3.0f);
    EXPECT_EQ(state().g, 27.0f);
    const Warmth w = warmthOf(fx);
    EXPECT_EQ(w.mask, 1);
    EXPECT_EQ(w.motion, 1);
    EXPECT_EQ(w.body, 1);
    EXPECT_EQ(w.stab, 1);
    EXPECT_EQ(w.history, 1);
    EXPECT_FLOAT_EQ(fx.fieldStage().frameStep(), 1.0f / 60.0f);
    host.deinit(fx, out);
}

// ---------------------------------------------------------------------------
// Clean-up

struct ObjectCounts {
    int textures = 0, framebuffers = 0, renderbuffers = 0, programs = 0, shaders = 0, buffers = 0, vertexArrays = 0,
        queries = 0, samplers = 0;
    bool operator==(const ObjectCounts& o) const {
        return textures == o.textures && framebuffers == o.framebuffers && renderbuffers == o.renderbuffers &&
               programs == o.programs && shaders == o.shaders && buffers == o.buffers &&
               vertexArrays == o.vertexArrays && queries == o.queries && samplers == o.samplers;
    }
};

ObjectCounts operator+(ObjectCounts a, const ObjectCounts& b) {
    a.textures += b.textures;
    a.framebuffers += b.framebuffers;
    a.renderbuffers += b.renderbuffers;
    a.programs += b.programs;
    a.shaders += b.shaders;
    a.buffers += b.buffers;
    a.vertexArrays += b.vertexArrays;
    a.queries += b.queries;
    a.samplers += b.samplers;
    return a;
}

// What a test's host makes for one output: a target (texture and
// framebuffer) and an input texture.
const ObjectCounts kHostOutput = [] {
    ObjectCounts c;
    c.textures = 2;
    c.framebuffers = 1;
    return c;
}();

std::ostream& operator<<(std::ostream& s, const ObjectCounts& c) {
    return s << "textures " << c.textures << ", framebuffers " << c.framebuffers << ", renderbuffers "
             << c.renderbuffers << ", programs " << c.programs << ", shaders " << c.shaders << ", buffers "
             << c.buffers << ", vertex arrays " << c.vertexArrays << ", queries " << c.queries << ", samplers "
             << c.samplers;
}

// Every object that exists with a name up to `range`.
ObjectCounts countObjects(GLuint range) {
    ObjectCounts c;
    for (GLuint n = 1; n <= range; ++n) {
        c.textures += glIsTexture(n) == GL_TRUE;
        c.framebuffers += glIsFramebuffer(n) == GL_TRUE;
        c.renderbuffers += glIsRenderbuffer(n) == GL_TRUE;
        c.programs += glIsProgram(n) == GL_TRUE;
        c.shaders += glIsShader(n) == GL_TRUE;
        c.buffers += glIsBuffer(n) == GL_TRUE;
        c.vertexArrays += glIsVertexArray(n) == GL_TRUE;
        c.queries += glIsQuery(n) == GL_TRUE;
        c.samplers += glIsSampler(n) == GL_TRUE;
    }
    return c;
}

TEST(Pipeline, FiftyLivesLeaveNoGLObjectBehind) {
    orutest::requireGL();
    HostTarget out(kStripW, kStripH);
    HostTexture in(16, 12, 16, 16, flat(16, 12, {0.5f, 0.25f, 0.75f, 0.8f}));
    Host host;
    constexpr GLuint kRange = 20000;
    const ObjectCounts before = countObjects(kRange);

    // Every optional pass runs: pre, three state draws, two echo slots, the
    // motion history (with the reveal all but off, so the effect's own
    // picture shows), the scaled main pass with its copy.
    auto start = [&](PipelineEffect& fx) {
        fx.set("Motion_Mode", 1);
        fx.set("Motion", 0.002f);
        fx.set("Render_Scale", 3);
        fx.show(orutest::kShowMix);
        ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
        ASSERT_EQ(host.process(fx, &in, out, 0.0), ffgl::kSuccess);
    };
    auto life = [&](std::vector<RGBA>& picture) {
        auto fx = std::make_unique<PipelineEffect>();
        start(*fx);
        ASSERT_EQ(host.process(*fx, &in, out, 0.25), ffgl::kSuccess);
        ASSERT_NE(fx->mainStage().scaleTarget(), nullptr);
        picture = out.read();
        host.deinit(*fx, out);
    };
    std::vector<RGBA> first, last;
    // A life on its own compiles every program and releases it again.
    life(first);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(countObjects(kRange), before) << "after the first life";
    // Forty-nine more beside a long-lived instance, as on a host with several
    // layers: the lives share its programs and its scaled target.
    {
        PipelineEffect keeper;
        start(keeper);
        for (int i = 1; i < 50 && !HasFailure(); ++i) life(last);
        host.deinit(keeper, out);
    }
    ASSERT_FALSE(HasFailure());

    GLuint probe = 0;
    glGenTextures(1, &probe);
    glDeleteTextures(1, &probe);
    ASSERT_LT(probe, kRange / 2) << "names run past the probed range";
    EXPECT_EQ(countObjects(kRange), before);

    ASSERT_EQ(last.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) expectRGBA(last[i], first[i], 0.0f, "the fiftieth life");
}

// Two outputs, each on its own unshared context (so both hand out the same
// names), an instance on each with its scaled target from the shared cache.
// The instances and the contexts go in every order; an instance whose
// context is gone is cleaned up with the other context (or none of ours)
// current. Nothing of ours may then delete a name in a context it does not
// belong to: the survivor keeps drawing its picture exactly, with no GL
// error, and a context that goes after its instance holds no object of ours.
TEST(SharedTargets, InstancesOnTwoContextsGoInEveryOrder) {
    orutest::requireGL();
    const std::size_t targetsBefore = fx::sharedTargetCount();
    const std::size_t orphansBefore = ffglex::orphanCount();
    constexpr GLuint kRange = 2000;
    struct Output {
        SecondContext context;
        ObjectCounts empty;
        std::unique_ptr<HostTarget> out;
        std::unique_ptr<HostTexture> in;
        Host host;
        std::unique_ptr<PipelineEffect> fx;
        std::vector<RGBA> picture;
    };
    enum Event { kCleanA, kCleanB, kDestroyA, kDestroyB };
    int order[] = {kCleanA, kCleanB, kDestroyA, kDestroyB};
    do {
        std::string name = "order";
        for (int e : order) name += std::string(" ") + "abAB"[e];
        Output outputs[2];
        for (Output& o : outputs) {
            ASSERT_TRUE(o.context.valid());
            ASSERT_TRUE(o.context.enter());
            o.empty = countObjects(kRange);
            o.out = std::make_unique<HostTarget>(64, 8);
            o.in = std::make_unique<HostTexture>(40, 30, 64, 32, flat(40, 30, {0.5f, 0.25f, 0.75f, 1}));
            PipelineEffect::Options plain;
            plain.pre = plain.state = false;
            plain.history = 0;
            o.fx = std::make_unique<PipelineEffect>(plain);
            o.fx->show(orutest::kShowScaleGrid);
            o.fx->set("Render_Scale", 3);  // 50%: a shared target on each context
            ASSERT_EQ(o.host.init(*o.fx, *o.out), ffgl::kSuccess) << name;
            ASSERT_EQ(o.host.process(*o.fx, o.in.get(), *o.out, 0.0), ffgl::kSuccess) << name;
            ASSERT_NE(o.fx->mainStage().scaleTarget(), nullptr) << name;
            o.picture = o.out->read();
        }
        EXPECT_EQ(fx::sharedTargetCount(), targetsBefore + 2) << name;
        for (int e : order) {
            Output& o = outputs[e % 2];
            Output& other = outputs[1 - e % 2];
            if (e == kCleanA || e == kCleanB) {
                // On its own context while that lives, else on the other, else on the test's own.
                if (o.context.alive())
                    ASSERT_TRUE(o.context.enter());
                else if (other.context.alive())
                    ASSERT_TRUE(other.context.enter());
                else
                    o.context.leave();
                const ObjectCounts there = countObjects(kRange);
                o.fx->DeInitGL();
                EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << name;
                const ObjectCounts after = countObjects(kRange);
                if (o.context.alive()) {
                    EXPECT_EQ(after, o.empty + kHostOutput) << name << ": cleaned on its own";
                } else {
                    EXPECT_EQ(after, there) << name << ": cleaned on another context";
                }
                o.fx.reset();
            } else {
                // The host's own objects go on their context, then the context.
                ASSERT_TRUE(o.context.enter());
                o.out.reset();
                o.in.reset();
                if (!o.fx) {
                    EXPECT_EQ(countObjects(kRange), o.empty) << name << ": left behind";
                }
                o.context.destroy();
            }
            // The survivor draws as before.
            for (Output& s : outputs) {
                if (!s.fx || !s.context.alive()) continue;
                ASSERT_TRUE(s.context.enter());
                s.out->clear({1, 0, 1, 1});
                ASSERT_EQ(s.host.process(*s.fx, s.in.get(), *s.out, 1.0 / 60.0), ffgl::kSuccess) << name;
                const std::vector<RGBA> again = s.out->read();
                for (size_t i = 0; i < again.size(); ++i) expectRGBA(again[i], s.picture[i], 0.0f, name);
            }
            if (HasFailure()) return;
        }
        EXPECT_EQ(fx::sharedTargetCount(), targetsBefore) << name;
        EXPECT_EQ(ffglex::orphanCount(), orphansBefore) << name;
    } while (std::next_permutation(std::begin(order), std::end(order)));
}

// An instance cleaned up while another context is current leaves its objects
// to wait for their own; the next frame there deletes them, and nothing of
// the current context is touched meanwhile.
TEST(SharedTargets, OrphansWaitForTheirOwnContext) {
    orutest::requireGL();
    constexpr GLuint kRange = 2000;
    const std::size_t orphansBefore = ffglex::orphanCount();
    SecondContext first, second;
    ASSERT_TRUE(first.valid() && second.valid());
    ASSERT_TRUE(first.enter());
    const ObjectCounts empty = countObjects(kRange);
    HostTarget out(64, 8);
    HostTexture in(40, 30, 64, 32, flat(40, 30, {0.5f, 0.25f, 0.75f, 1}));
    Host host;
    PipelineEffect::Options plain;
    plain.pre = plain.state = false;
    plain.history = 0;
    PipelineEffect gone(plain), stays(plain);
    for (PipelineEffect* fx : {&gone, &stays}) {
        fx->set("Render_Scale", 3);
        ASSERT_EQ(host.init(*fx, out), ffgl::kSuccess);
        ASSERT_EQ(host.process(*fx, &in, out, 0.0), ffgl::kSuccess);
    }
    const ObjectCounts both = countObjects(kRange);
    {
        // The other context, with the same names in use by its own objects.
        ASSERT_TRUE(second.enter());
        HostTarget out2(64, 8);
        HostTexture in2(40, 30, 64, 32, flat(40, 30, {0.5f, 0.25f, 0.75f, 1}));
        Host host2;
        PipelineEffect there(plain);
        there.set("Render_Scale", 3);
        ASSERT_EQ(host2.init(there, out2), ffgl::kSuccess);
        ASSERT_EQ(host2.process(there, &in2, out2, 0.0), ffgl::kSuccess);
        const ObjectCounts secondBefore = countObjects(kRange);
        gone.DeInitGL();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(countObjects(kRange), secondBefore);
        EXPECT_GT(ffglex::orphanCount(), orphansBefore);
        ASSERT_EQ(host2.process(there, &in2, out2, 1.0 / 60.0), ffgl::kSuccess);
        host2.deinit(there, out2);
    }
    ASSERT_TRUE(first.enter());
    EXPECT_EQ(countObjects(kRange), both) << "deleted before their context was current";
    ASSERT_EQ(host.process(stays, &in, out, 1.0 / 60.0), ffgl::kSuccess);
    EXPECT_EQ(ffglex::orphanCount(), orphansBefore);
    EXPECT_LT(countObjects(kRange).framebuffers, both.framebuffers);
    host.deinit(stays, out);
    EXPECT_EQ(countObjects(kRange), empty + kHostOutput);
}

// A show that turns the motion reveal on and the render scale down after the
// start builds no program then: every one exists from GL initialisation.
TEST(Pipeline, NoProgramIsBuiltAfterInitialisation) {
    orutest::requireGL();
    HostTarget out(kStripW, kStripH);
    HostTexture in(16, 12, 16, 16, flat(16, 12, {0.5f, 0.25f, 0.75f, 1}));
    Host host;
    constexpr GLuint kRange = 20000;
    PipelineEffect fx;
    fx.show(orutest::kShowMix);
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
    const ObjectCounts atInit = countObjects(kRange);
    ASSERT_EQ(host.process(fx, &in, out, 0.0), ffgl::kSuccess);
    fx.set("Motion_Mode", 1);
    fx.set("Render_Scale", 3);  // 50%
    for (int n = 1; n < 4; ++n) ASSERT_EQ(host.process(fx, &in, out, n / 60.0), ffgl::kSuccess);
    ASSERT_NE(fx.mainStage().scaleTarget(), nullptr) << "the scaled copy ran";
    ASSERT_TRUE(fx.inputStage().history().allocated()) << "the motion history ran";
    const ObjectCounts later = countObjects(kRange);
    EXPECT_EQ(later.programs, atInit.programs);
    EXPECT_EQ(later.shaders, atInit.shaders);
    host.deinit(fx, out);
}

// An effect with a main switch on "Amount" at 0.25, that shows which program
// drew: red "Amount" where the part is kept, green 1 where it was left out,
// blue 1 where the program has the inertia step. It handles motion itself and
// has no 3D finish, so no other step touches its colour.
class SwitchProbe : public FXBase {
public:
    SwitchProbe() {
        AddParam(ffglqs::ParamRange::Create("Amount", 1.0f, {0.0f, 1.0f}));
        AddParam(ffglqs::ParamRange::Create("Motion_Sens", 0.5f, {0.0f, 1.0f}));
        AddMainSwitch("PROBE_FLAT", "Amount", 0.25f);
        FinishSetup("void main()\n{\n#ifdef PROBE_FLAT\n\tfragColor = vec4( 0.0, 1.0, float( FX_GENERIC_INERTIA ), "
                    "1.0 );\n#else\n\tfragColor = vec4( Amount, 0.0, float( FX_GENERIC_INERTIA ), 1.0 );\n#endif\n}\n",
                    false, 0, 2);
    }
    void set(const char* name, float value) { GetParam(std::string(name))->SetValue(value); }
};

TEST(Pipeline, MainSwitchLeavesThePartOutAtAndBelowItsValue) {
    orutest::requireGL();
    const struct Case {
        float amount, inertia;
        RGBA want;
    } cases[] = {
        {1.0f, 1.0f, {1.0f, 0.0f, 1.0f, 1.0f}},   {0.0f, 1.0f, {0.0f, 1.0f, 1.0f, 1.0f}},
        {0.25f, 1.0f, {0.0f, 1.0f, 1.0f, 1.0f}},  {0.2625f, 1.0f, {0.2625f, 0.0f, 1.0f, 1.0f}},
        {0.0f, 0.0f, {0.0f, 1.0f, 0.0f, 1.0f}},   {0.5f, 0.0f, {0.5f, 0.0f, 0.0f, 1.0f}},
    };
    HostTarget out(kStripW, kStripH, GL_RGBA32F);
    HostTexture in(8, 8, 8, 8, flat(8, 8, {0.5f, 0.5f, 0.5f, 1}));
    SwitchProbe fx;
    fx.mainStage().setInertiaTiles(false);  // at rest the tiles would take the version without the taps
    Host host;
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
    constexpr GLuint kRange = 20000;
    const ObjectCounts atInit = countObjects(kRange);
    int frame = 0;
    for (const Case& c : cases) {
        fx.set("Amount", c.amount);
        fx.set("Inertia", c.inertia);
        ASSERT_EQ(host.process(fx, &in, out, frame++ / 60.0), ffgl::kSuccess);
        expectRGBA(centre(out), c.want, 1e-6f,
                   "Amount " + std::to_string(c.amount) + ", Inertia " + std::to_string(c.inertia));
    }
    const ObjectCounts later = countObjects(kRange);
    EXPECT_EQ(later.programs, atInit.programs) << "every variant built at initialisation";
    host.deinit(fx, out);
}

// ---------------------------------------------------------------------------
// The inertia displacement of the effect's sampling coordinate

// Shows how far the main wrapper moved the effect's coordinate, in picture
// units: rg = (undisplaced - displaced) / maxUV, which is the capped, faded
// displacement times "Inertia". Full frame, so the effect covers every pixel.
class DisplacementProbe : public FXBase {
public:
    // b: 1 where the version with the inertia step drew the pixel.
    DisplacementProbe() {
        FinishSetup("void main() { fragColor = vec4( ( fxUV0 - i_uv ) / maxUV, float( FX_GENERIC_INERTIA ), 1.0 ); }\n",
                    false, 0, 2);
    }
    void set(const char* name, float value) { GetParam(std::string(name))->SetValue(value); }

    // When set, a uniform spring displacement replaces whatever the physics
    // left in the fields the main pass reads (a uniform field low-passes to
    // itself); with `lowPassOwn` the low-passed field gets one of its own.
    bool forced = false;
    float forcedD[2] = {0.0f, 0.0f};
    bool lowPassOwn = false;
    float lowPassD[2] = {0.0f, 0.0f};
    // When its width is above 0, a rectangle of body-field texels (x, y, w, h)
    // that holds `patchD` instead.
    int patch[4] = {0, 0, 0, 0};
    float patchD[2] = {0.0f, 0.0f};

protected:
    void AfterFieldPasses() override {
        if (!forced) return;
        fill(fieldStage().body().member[fieldStage().body().index], {0.0f, 0.0f, forcedD[0], forcedD[1]});
        if (patch[2] > 0) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(patch[0], patch[1], patch[2], patch[3]);
            fill(fieldStage().body().member[fieldStage().body().index], {0.0f, 0.0f, patchD[0], patchD[1]});
            glDisable(GL_SCISSOR_TEST);
        }
        const float* low = lowPassOwn ? lowPassD : forcedD;
        if (fieldStage().inertia().IsAllocated()) fill(fieldStage().inertia(), {low[0], low[1], 0.0f, 1.0f});
    }

private:
    static void fill(const ffglex::FFGLFBO& t, RGBA v) {
        GLint previous = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.GetGLID());
        const GLfloat c[4] = {v.r, v.g, v.b, v.a};
        glClearBufferfv(GL_COLOR, 0, c);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous));
    }
};

float smoothstepRef(float a, float b, float x) {
    const float t = std::min(std::max((x - a) / (b - a), 0.0f), 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The wrapper's steps after the low-pass: a cap at 0.02 picture units, a
// fade-in over lengths 0.0015 to 0.005 (of the length before the cap), then
// "Inertia". The effect samples at uv minus the result.
void wrapperDisplacement(const float dm[2], float inertia, float out[2]) {
    const float dl = std::hypot(dm[0], dm[1]);
    const float cap = dl > 0.02f ? 0.02f / dl : 1.0f;
    const float k = cap * smoothstepRef(0.0015f, 0.005f, dl) * inertia;
    out[0] = dm[0] * k;
    out[1] = dm[1] * k;
}

TEST(Inertia, WrapperCapsFadesAndDisplacesAgainstTheSpring) {
    orutest::requireGL();
    const struct Case {
        const char* name;
        float d[2];
        float inertia;
        float want[2];
    } cases[] = {
        {"a jitter of 0.001 is suppressed", {0.001f, 0.0f}, 1.0f, {0.0f, 0.0f}},
        {"0.05 is capped to 0.02", {0.05f, 0.0f}, 1.0f, {0.02f, 0.0f}},
        {"the cap comes before Inertia", {0.0f, -0.05f}, 2.0f, {0.0f, -0.04f}},
        {"a capped slant keeps its direction", {-0.03f, 0.04f}, 1.0f, {-0.012f, 0.016f}},
        {"just past the cap", {0.015f, -0.02f}, 1.0f, {0.012f, -0.016f}},
        {"past the fade, scaled by Inertia", {0.003f, 0.004f}, 0.5f, {0.0015f, 0.002f}},
        {"half way up the fade", {0.0024f, 0.0018f}, 1.0f, {0.0024f * 0.393586f, 0.0018f * 0.393586f}},
        {"Inertia 0 leaves it alone", {0.05f, 0.0f}, 0.0f, {0.0f, 0.0f}},
    };
    HostTarget out(kStripW, kStripH, GL_RGBA32F);
    HostTexture in(8, 8, 8, 8, flat(8, 8, {0.5f, 0.5f, 0.5f, 1}));
    DisplacementProbe fx;
    fx.forced = true;
    Host host;
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
    int frame = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float ref[2];
        wrapperDisplacement(c.d, c.inertia, ref);
        EXPECT_NEAR(ref[0], c.want[0], 1e-6f) << "the reference";
        EXPECT_NEAR(ref[1], c.want[1], 1e-6f) << "the reference";
        fx.forcedD[0] = c.d[0];
        fx.forcedD[1] = c.d[1];
        fx.set("Inertia", c.inertia);
        ASSERT_EQ(host.process(fx, &in, out, frame++ / 60.0), ffgl::kSuccess);
        for (const RGBA& p : out.read()) {
            // Half-float fields: the displacement is kept to about 1e-6 here.
            ASSERT_NEAR(p.r, c.want[0], 1e-5f);
            ASSERT_NEAR(p.g, c.want[1], 1e-5f);
        }
    }
    host.deinit(fx, out);
}

// Above 4000000 pixels the wrapper reads the low-passed field, at or below it
// the nine taps of the spring; each program reads its own only.
TEST(Inertia, LargePicturesReadTheLowPassedField) {
    orutest::requireGL();
    const struct Case {
        int width, height;
        bool field;
    } cases[] = {{1920, 1080, false}, {2400, 1800, true}, {2000, 2000, false}};
    const float body[2] = {0.004f, -0.003f}, low[2] = {-0.006f, 0.0025f};
    HostTexture in(8, 8, 8, 8, flat(8, 8, {0.5f, 0.5f, 0.5f, 1}));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        HostTarget out(c.width, c.height, GL_RGBA32F);
        DisplacementProbe fx;
        fx.forced = fx.lowPassOwn = true;
        fx.forcedD[0] = body[0];
        fx.forcedD[1] = body[1];
        fx.lowPassD[0] = low[0];
        fx.lowPassD[1] = low[1];
        Host host;
        ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
        ASSERT_EQ(host.process(fx, &in, out, 0.0), ffgl::kSuccess);
        float want[2];
        wrapperDisplacement(c.field ? low : body, 1.0f, want);
        const RGBA got = centre(out);
        EXPECT_NEAR(got.r, want[0], 1e-5f);
        EXPECT_NEAR(got.g, want[1], 1e-5f);
        host.deinit(fx, out);
    }
}

// The wrapper fades a displacement below 0.0015 to nothing, so the main pass
// draws the tiles whose taps reach no more than that with the version that
// has no taps, and the frame is the one the taps give everywhere: at rest,
// just past the fade's start, and around a small moving patch, whose reach
// (0.04 picture heights) decides which tiles take the taps.
TEST(Inertia, TilesAtRestDrawWithoutTheTaps) {
    orutest::requireGL();
    constexpr int W = 640, H = 360, kTile = 64;
    const struct Case {
        const char* name;
        float d;             // everywhere
        float patch;         // across the patch, 0 for none
        bool tapsEverywhere;
    } cases[] = {
        {"just below the fade", 0.0014f, 0.0f, false},
        {"just past the fade's start", 0.0018f, 0.0f, true},
        {"a small patch at speed", 0.0f, 0.03f, false},
    };
    HostTexture in(8, 8, 8, 8, flat(8, 8, {0.5f, 0.5f, 0.5f, 1}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RGBA> frames[2];
        for (int tiled = 0; tiled < 2; ++tiled) {
            HostTarget out(W, H, GL_RGBA32F);
            DisplacementProbe fx;
            fx.mainStage().setInertiaTiles(tiled == 1);
            fx.forced = true;
            fx.forcedD[0] = c.d;
            if (c.patch > 0.0f) {
                // Field texels 200..209 x 100..109: about pixels 267..279 x 133..146.
                const int patch[4] = {200, 100, 10, 10};
                std::copy(patch, patch + 4, fx.patch);
                fx.patchD[0] = c.patch;
            }
            Host host;
            ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
            ASSERT_EQ(host.process(fx, &in, out, 0.0), ffgl::kSuccess);
            EXPECT_EQ(fx.mainStage().drewTiles(), tiled == 1);
            frames[tiled] = out.read();
            host.deinit(fx, out);
        }
        const std::vector<RGBA>& whole = frames[0];
        const std::vector<RGBA>& tiles = frames[1];
        float want[2];
        const float d[2] = {c.d, 0.0f};
        wrapperDisplacement(d, 1.0f, want);
        int differ = 0, tapTiles = 0;
        for (int ty = 0; ty * kTile < H; ++ty)
            for (int tx = 0; tx * kTile < W; ++tx) {
                bool taps = false;
                for (int y = ty * kTile; y < std::min(H, (ty + 1) * kTile); ++y)
                    for (int x = tx * kTile; x < std::min(W, (tx + 1) * kTile); ++x) {
                        const size_t i = static_cast<size_t>(y * W + x);
                        differ += whole[i].r != tiles[i].r || whole[i].g != tiles[i].g;
                        taps = taps || tiles[i].b > 0.5f;
                        if (c.patch == 0.0f) {
                            EXPECT_NEAR(tiles[i].r, want[0], 1e-6f);
                        }
                    }
                tapTiles += taps;
                if (c.patch == 0.0f) {
                    EXPECT_EQ(taps, c.tapsEverywhere) << "tile " << tx << ", " << ty;
                }
            }
        EXPECT_EQ(differ, 0) << "pixels the tiles moved otherwise";
        // Around the patch: its own tile and the neighbours its reach of
        // about 14 pixels crosses into (columns 3 and 4, rows 1 and 2);
        // nothing else.
        if (c.patch > 0.0f) {
            EXPECT_EQ(tapTiles, 4);
        }
    }
}

// Inside a host viewport away from the framebuffer's corner, and with an
// input that fills part of its texture, the effect's coordinate runs 0..1
// over the viewport, pixel centre by pixel centre, drawn whole, in tiles (as
// points or as triangles) or without the inertia step; nothing outside the
// viewport is touched, though the viewport's last tiles are cut, and the
// scissor box is the host's again.
TEST(Pipeline, CoordinateRunsOverAnOffsetViewport) {
    orutest::requireGL();
    class CoordinateProbe : public FXBase {
    public:
        CoordinateProbe() { FinishSetup("void main() { fragColor = vec4( i_uv / maxUV, 0.0, 1.0 ); }\n", false, 0, 2); }
    };
    constexpr int FW = 320, FH = 240, VX = 70, VY = 50, VW = 200, VH = 150;
    const RGBA ground{0.25f, 0.5f, 0.75f, 1.0f};
    HostTexture in(8, 8, 16, 16, flat(16, 16, {0.5f, 0.5f, 0.5f, 1}));
    const struct Case {
        const char* name;
        bool tiles;
        float inertia;
        bool points = true;
    } cases[] = {{"in tiles", true, 1.0f},
                 {"in tiles of two triangles", true, 1.0f, false},
                 {"whole", false, 1.0f},
                 {"no inertia", true, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostTarget out(FW, FH, GL_RGBA32F);
        CoordinateProbe fx;
        fx.mainStage().setInertiaTiles(c.tiles);
        fx.mainStage().setPointTiles(c.points);
        fx.GetParam(std::string("Inertia"))->SetValue(c.inertia);
        out.bindAsHost();
        glViewport(VX, VY, VW, VH);
        ASSERT_EQ(fx.InitGL(ffgl::FFGLViewportStruct{VX, VY, VW, VH}), ffgl::kSuccess);
        out.clear(ground);
        glViewport(VX, VY, VW, VH);
        fx.SetTime(0.0);
        ffgl::FFGLTextureStruct tex{8, 8, 16, 16, in.name()};
        ffgl::FFGLTextureStruct* list[] = {&tex};
        const ffgl::ProcessOpenGLStruct rec{1u, list, out.fbo()};
        const GLint hostScissor[4] = {3, 5, 7, 11};
        glScissor(hostScissor[0], hostScissor[1], hostScissor[2], hostScissor[3]);
        ASSERT_EQ(fx.ProcessOpenGL(rec), ffgl::kSuccess);
        EXPECT_EQ(fx.mainStage().drewTiles(), c.tiles && c.inertia > 0.0f);
        EXPECT_EQ(fx.mainStage().drewPointTiles(), c.tiles && c.inertia > 0.0f && c.points);
        GLint scissor[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_SCISSOR_BOX, scissor);
        EXPECT_TRUE(std::equal(scissor, scissor + 4, hostScissor));
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
        EXPECT_FALSE(glIsEnabled(GL_PROGRAM_POINT_SIZE));
        const std::vector<RGBA> px = out.read();
        int wrong = 0;
        for (int y = 0; y < FH; ++y)
            for (int x = 0; x < FW; ++x) {
                const RGBA& p = px[static_cast<size_t>(y * FW + x)];
                const bool inside = x >= VX && x < VX + VW && y >= VY && y < VY + VH;
                const RGBA want = inside ? RGBA{(static_cast<float>(x - VX) + 0.5f) / VW,
                                                (static_cast<float>(y - VY) + 0.5f) / VH, 0.0f, 1.0f}
                                         : ground;
                const bool ok = std::fabs(p.r - want.r) < 1e-5f && std::fabs(p.g - want.g) < 1e-5f &&
                                std::fabs(p.b - want.b) < 1e-5f && std::fabs(p.a - want.a) < 1e-5f;
                if (!ok && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": (" << p.r << ", " << p.g << ", " << p.b << ", "
                                  << p.a << "), want (" << want.r << ", " << want.g << ", " << want.b << ", " << want.a
                                  << ")";
            }
        EXPECT_EQ(wrong, 0);
        fx.DeInitGL();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

// A smooth pattern that shears as it moves.
float shearPattern(float x, float y) {
    return 0.5f + 0.2f * std::sin(x * 0.21f) * std::cos(y * 0.17f) + 0.15f * std::sin(x * 0.077f + y * 0.05f + 1.0f) +
           0.1f * std::cos(x * 0.13f - y * 0.29f);
}

// At 1920 x 1080 the displacement is the golden-angle disc of nine taps of the
// spring displacement (centre twice, 0.04 picture heights across on screen),
// capped and faded, within a tenth of a pixel, on a body that shears as it
// starts to move.
TEST(Inertia, DisplacementIsTheDiscOfTheSpringAt1080p) {
    orutest::requireGL();
    constexpr int W = 1920, H = 1080, fw = 480, fh = 270;
    HostTarget out(W, H, GL_RGBA32F);
    HostTexture in(fw, fh, fw, fh, flat(fw, fh, {0.5f, 0.5f, 0.5f, 1}));
    DisplacementProbe fx;
    fx.set("Inertia", 1.5f);
    Host host;
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
    std::vector<uint8_t> bytes(static_cast<size_t>(fw * fh) * 4);
    for (int n = 0; n < 9; ++n) {
        for (int y = 0; y < fh; ++y)
            for (int x = 0; x < fw; ++x) {
                const float shift = n < 3 ? 0.0f : (2.0f + 2.0f * std::sin(static_cast<float>(y) / 40.0f)) * static_cast<float>(n - 3);
                const float v = shearPattern(static_cast<float>(x) - shift, static_cast<float>(y));
                uint8_t* p = &bytes[static_cast<size_t>(y * fw + x) * 4];
                p[0] = p[1] = p[2] = static_cast<uint8_t>(std::lround(std::min(std::max(v, 0.0f), 1.0f) * 255.0f));
                p[3] = 255;
            }
        glBindTexture(GL_TEXTURE_2D, in.name());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, fw, fh, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        ASSERT_EQ(host.process(fx, &in, out, n / 30.0), ffgl::kSuccess);
    }

    // The body field as the main pass read it, sampled like the GPU does
    // (bilinear, clamped edges).
    const ffglex::FFGLFBO& body = fx.fieldStage().body().member[fx.fieldStage().body().index];
    ASSERT_EQ(body.GetWidth(), fw);
    ASSERT_EQ(body.GetHeight(), fh);
    std::vector<RGBA> b(static_cast<size_t>(fw * fh));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, body.GetGLID());
    glReadPixels(0, 0, fw, fh, GL_RGBA, GL_FLOAT, b.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    auto texel = [&](int x, int y) -> const RGBA& {
        return b[static_cast<size_t>(std::clamp(y, 0, fh - 1) * fw + std::clamp(x, 0, fw - 1))];
    };
    auto sample = [&](float u, float v, float d[2]) {
        const float x = u * fw - 0.5f, y = v * fh - 0.5f;
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const float tx = x - std::floor(x), ty = y - std::floor(y);
        const RGBA &a = texel(x0, y0), &c = texel(x0 + 1, y0), &e = texel(x0, y0 + 1), &g = texel(x0 + 1, y0 + 1);
        d[0] = (a.b * (1 - tx) + c.b * tx) * (1 - ty) + (e.b * (1 - tx) + g.b * tx) * ty;
        d[1] = (a.a * (1 - tx) + c.a * tx) * (1 - ty) + (e.a * (1 - tx) + g.a * tx) * ty;
    };

    const std::vector<RGBA> px = out.read();
    int checked = 0, moved = 0, wrong = 0;
    float worst = 0.0f;
    for (int y = 1; y < H; y += 7)
        for (int x = 2; x < W; x += 7) {
            const float u = (static_cast<float>(x) + 0.5f) / W, v = (static_cast<float>(y) + 0.5f) / H;
            float dm[2], t[2];
            sample(u, v, t);
            dm[0] = 2.0f * t[0];
            dm[1] = 2.0f * t[1];
            for (int k = 1; k < 9; ++k) {
                const float a = 2.39996f * static_cast<float>(k), r = 0.04f * std::sqrt(static_cast<float>(k) / 8.0f);
                sample(std::clamp(u + std::cos(a) * r * H / W, 0.0f, 1.0f), std::clamp(v + std::sin(a) * r, 0.0f, 1.0f), t);
                dm[0] += t[0];
                dm[1] += t[1];
            }
            dm[0] /= 10.0f;
            dm[1] /= 10.0f;
            float want[2];
            wrapperDisplacement(dm, 1.5f, want);
            const RGBA& got = px[static_cast<size_t>(y * W + x)];
            const float off = std::max(std::fabs(got.r - want[0]) * W, std::fabs(got.g - want[1]) * H);
            worst = std::max(worst, off);
            ++checked;
            moved += std::hypot(want[0] * W, want[1] * H) > 2.0f;
            if (off > 0.1f && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": (" << got.r << ", " << got.g << "), want (" << want[0]
                              << ", " << want[1] << "), " << off << " px off";
        }
    EXPECT_EQ(wrong, 0) << "largest difference " << worst << " px";
    EXPECT_GT(moved, checked / 4) << "too little displacement to compare";
    host.deinit(fx, out);
}

// ---------------------------------------------------------------------------
// Pass timers (only with FX_PASS_TIMES set at start-up; registered as its own
// CTest entry)

// A fresh instance's 30 frames on the current context, and what they wrote
// to the standard error stream.
std::string stderrOfThirtyFrames() {
    HostTarget out(kStripW, kStripH);
    HostTexture in(16, 12, 16, 16, flat(16, 12, {0.5f, 0.25f, 0.75f, 1}));
    Host host;
    PipelineEffect fx;
    EXPECT_EQ(host.init(fx, out), ffgl::kSuccess);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 30; ++i) EXPECT_EQ(host.process(fx, &in, out, i / 60.0), ffgl::kSuccess);
    const std::string text = testing::internal::GetCapturedStderr();
    host.deinit(fx, out);
    return text;
}

TEST(PassTimers, ReportEveryThirtyFramesOnTheirOwnContextOnly) {
    if (!perf::passTimersEnabled()) GTEST_SKIP() << "FX_PASS_TIMES is not set";
    orutest::requireGL();
    HostTarget out(kStripW, kStripH);
    HostTexture in(16, 12, 16, 16, flat(16, 12, {0.5f, 0.25f, 0.75f, 1}));
    Host host;
    PipelineEffect fx;
    fx.set("Material", 4.0f);  // "Leaf Paper": the debris stage has work too
    ASSERT_EQ(host.init(fx, out), ffgl::kSuccess);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 29; ++i) ASSERT_EQ(host.process(fx, &in, out, i / 60.0), ffgl::kSuccess);
    const std::string before30 = testing::internal::GetCapturedStderr();
    EXPECT_EQ(before30.find("passes ms:"), std::string::npos) << before30;
    testing::internal::CaptureStderr();
    ASSERT_EQ(host.process(fx, &in, out, 29 / 60.0), ffgl::kSuccess);
    const std::string at30 = testing::internal::GetCapturedStderr();
    const std::regex line(
        "passes ms: stab [0-9.]+ fields [0-9.]+ hist [0-9.]+ pre [0-9.]+ state [0-9.]+ main [0-9.]+ blit [0-9.]+ "
        "debris [0-9.]+\n");
    EXPECT_TRUE(std::regex_match(at30, line)) << at30;
    EXPECT_EQ(fx.debris().frameCount(), 30u);

    // Their queries belong to the first context: frames on another one are
    // not timed and leave no GL error behind.
    {
        SecondContext second;
        ASSERT_TRUE(second.valid());
        ASSERT_TRUE(second.enter());
        EXPECT_EQ(stderrOfThirtyFrames(), "");
        second.leave();
    }
    testing::internal::CaptureStderr();
    for (int i = 30; i < 60; ++i) ASSERT_EQ(host.process(fx, &in, out, i / 60.0), ffgl::kSuccess);
    EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStderr(), line));
    host.deinit(fx, out);
}

// When the context they were made on retires (its last instance cleaned up)
// and goes, the timers forget their queries and time the next context that
// renders, whatever handle it has: no name of the gone context is used.
TEST(PassTimers, MadeAgainOnTheNextContextWhenTheirOwnGoes) {
    if (!perf::passTimersEnabled()) GTEST_SKIP() << "FX_PASS_TIMES is not set";
    orutest::requireGL();
    const std::regex line(
        "passes ms: stab [0-9.]+ fields [0-9.]+ hist [0-9.]+ pre [0-9.]+ state [0-9.]+ main [0-9.]+ blit [0-9.]+ "
        "debris [0-9.]+\n");
    for (int round = 0; round < 2; ++round) {
        SecondContext context;
        ASSERT_TRUE(context.valid());
        ASSERT_TRUE(context.enter());
        EXPECT_TRUE(std::regex_match(stderrOfThirtyFrames(), line)) << "round " << round;
        context.destroy();
    }
}

}  // namespace
