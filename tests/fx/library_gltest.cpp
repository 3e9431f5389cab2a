// The common shader library on a real GL. Every check joins the library the
// way an effect program is joined (quickstart prelude, parameter uniforms,
// safe-math block, then the rewritten library and a small body), draws it into
// a float target and compares the pixels with values worked out by hand or by
// a C++ replica of the formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "FxShaders.h"
#include "QuickstartShaders.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"
#include "ffgl/ffglex/GLLoader.h"
#include "ffgl/ffglex/Scoped.h"
#include "ffgl/ffglex/Texture2D.h"
#include "ffgl/ffglqs/Plugin.h"
#include "fx/ShaderAssembly.h"
#include "support/GLTest.h"

namespace {

using orutest::RGBA;

// What the quickstart layer puts in front of an effect program, with the
// parameter uniforms the library reads.
const std::string kPrelude = std::string(ffglqs::Plugin::FragmentPreludeText()) +
                             "uniform float Scope;\n"
                             "uniform float Mask_Source;\n"
                             "uniform float Luma_Key;\n"
                             "uniform float Inertia;\n";

// The rewrite runs over the library and the body together, so a plain smoothstep or pow in a test
// body becomes the safe version. That is how the tests below reach the safe functions without
// naming them. The prelude and the safe-math block are joined as they are.
std::string libraryProgram(const std::string& body) {
    return kPrelude + kSafeMathFS + fx::rewriteSafeMath(std::string(kCommonFS) + body);
}

// The edges must differ, as b - a is a divisor. For edges 0.46 and 0.54 and x = 128/255, t is
// about 0.5245 and the result about 0.5367.
float smoothstepRef(float a, float b, float x) {
    const float t = std::min(std::max((x - a) / (b - a), 0.0f), 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// ---- hash replicas, in float like the GPU ----

float fractRef(float x) { return x - std::floor(x); }

float hash11Ref(float p) {
    p = fractRef(p * 0.1031f);
    p *= p + 33.33f;
    p *= p + p;
    return fractRef(p);
}

// qz is made from x again, like qx. The sum d pairs x with y, y with z and z with x.
float hash21Ref(float x, float y) {
    float qx = fractRef(x * 0.1031f), qy = fractRef(y * 0.1031f), qz = fractRef(x * 0.1031f);
    const float d = qx * (qy + 33.33f) + qy * (qz + 33.33f) + qz * (qx + 33.33f);
    qx += d;
    qy += d;
    qz += d;
    return fractRef((qx + qy) * qz);
}

// Unlike hash21Ref, each component has its own multiplier, so qx and qz differ although both come
// from x. The two outputs use different pairs of sums and factors from the same mixed values.
void hash22Ref(float x, float y, float out[2]) {
    float qx = fractRef(x * 0.1031f), qy = fractRef(y * 0.1030f), qz = fractRef(x * 0.0973f);
    const float d = qx * (qy + 33.33f) + qy * (qz + 33.33f) + qz * (qx + 33.33f);
    qx += d;
    qy += d;
    qz += d;
    out[0] = fractRef((qx + qy) * qz);
    out[1] = fractRef((qx + qz) * qy);
}

void hash32Ref(float x, float y, float out[3]) {
    float qx = fractRef(x * 0.1031f), qy = fractRef(y * 0.1030f), qz = fractRef(x * 0.0973f);
    // The pairing differs from the two hashes above: x with y, y with x, and z with itself.
    // Copying their line here would give other values.
    const float d = qx * (qy + 33.33f) + qy * (qx + 33.33f) + qz * (qz + 33.33f);
    qx += d;
    qy += d;
    qz += d;
    out[0] = fractRef((qx + qy) * qz);
    out[1] = fractRef((qx + qz) * qy);
    out[2] = fractRef((qy + qz) * qx);
}

// Hash values live on a circle: 0.9999 and 0.0001 are neighbours.
float circularDistance(float a, float b) {
    // Both values must lie in 0..1, or 1 - d could turn negative. For 0.9999 and 0.0001, d is
    // 0.9998 and the result 0.0002.
    const float d = std::fabs(a - b);
    return std::min(d, 1.0f - d);
}

// An index other than 0, 1 or 2 gives alpha.
float channel(const RGBA& c, int i) { return i == 0 ? c.r : i == 1 ? c.g : i == 2 ? c.b : c.a; }

void expectPixel(const std::string& name, const RGBA& got, const RGBA& expected, float tolerance) {
    for (int i = 0; i < 4; ++i) {
        const float g = channel(got, i), e = channel(expected, i);
        // A tolerance of 0 asks for equal floats, for results that must come through without
        // rounding. A NaN fails on both paths, since it compares equal or near to nothing.
        if (tolerance == 0.0f)
            EXPECT_EQ(g, e) << name << ", channel " << i;
        else
            EXPECT_NEAR(g, e, tolerance) << name << ", channel " << i;
    }
}

// A float texture with linear filtering and clamped edges, like the
// framework's field and state targets.
class FloatTexture {
public:
    // Calls texel row by row, x running fastest, which is the order GL expects. Row y = 0 is the
    // one at texture coordinate 0.
    FloatTexture(int width, int height, const std::function<RGBA(int x, int y)>& texel) {
        std::vector<RGBA> texels;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) texels.push_back(texel(x, y));
        texture_.allocate(width, height, GL_RGBA32F, texels.data());
    }
    // Hands out the bare GL name without ownership, so the FloatTexture has to outlive the draws
    // that sample it.
    GLuint name() const { return texture_.id(); }

private:
    ffglex::Texture2D texture_;
};

// The position in the list decides the texture unit: entry i is bound to unit i + 1.
struct Sampler {
    const char* uniform;
    GLuint texture;
};

using UniformSetter = std::function<void(ffglex::FFGLShader&)>;

// One named check: a GLSL vec4 expression and the value it must give. The
// expressions may use `uv` (the pixel's picture coordinate) and the uniform
// `k0`, always 0, which keeps the compiler from folding the edge cases.
struct Case {
    const char* name;
    const char* value;
    RGBA expected;
    float tolerance;  // 0: exact
};

// All cases of a table in one program; pixel i of a row draws case i.
std::string caseBody(const std::vector<Case>& cases, const std::string& helpers = "") {
    // The helpers come after k0 and uv, so they may use both. The cases turn into a chain of ifs
    // on the column number.
    std::string s = "uniform float k0;\nvec2 uv;\n" + helpers + "vec4 caseValue( int i )\n{\n";
    for (size_t i = 0; i < cases.size(); ++i)
        s += "\tif( i == " + std::to_string(i) + " )\n\t\treturn " + cases[i].value + ";\n";
    // Reached for a column without a case. No table expects -9, so a slip in the numbering fails
    // visibly.
    s += "\treturn vec4( -9.0 );\n}\n";
    // uv is a global and has to be set before caseValue runs. Dividing by maxUV gives 0..1 over
    // the target even when the picture fills just a part of its texture. At the first pixel's
    // centre gl_FragCoord.x is 0.5, which int() turns into case 0.
    s += "void main()\n{\n\tuv = i_uv / maxUV;\n\tfragColor = caseValue( int( gl_FragCoord.x ) );\n}\n";
    return s;
}

class Library : public testing::Test {
protected:
    // The order is needed: a GL context first, then the function loader, which needs a current
    // context, then the quad, which makes GL objects.
    void SetUp() override {
        orutest::requireGL();
        ASSERT_TRUE(ffglex::initGLLoader());
        ASSERT_TRUE(quad_.Initialise());
    }
    void TearDown() override { quad_.Release(); }

    // Draws a complete fragment text into a float target of width x height and
    // reads it back; empty when it does not compile. Defaults: maxUV (1, 1),
    // resolution = target size and the wrapper's pixel map for it, Scope
    // "Person"; `set` may change any of them.
    std::vector<RGBA> drawText(const std::string& text, int width, int height, const std::vector<Sampler>& samplers,
                               const UniformSetter& set) {
        ffglex::FFGLShader shader;
        // A failed compile is reported here and gives an empty vector. The callers compare the
        // size before they index, so it does not lead to a read out of bounds.
        if (!shader.Compile(kQuickstartVS, text)) {
            ADD_FAILURE() << "the test program does not compile";
            return {};
        }
        // A 32-bit float target keeps negative values and values above 1, such as the logs near
        // -99 or the texel numbers up to 39, which a normalised format would clamp.
        orutest::HostTarget target(width, height, GL_RGBA32F);
        target.bindAsHost();
        shader.Set("maxUV", 1.0f, 1.0f);
        shader.Set("fxSourceUV", 1.0f, 1.0f);
        shader.Set("resolution", static_cast<float>(width), static_cast<float>(height));
        shader.Set("fxPixelMap", 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height), 0.0f, 0.0f);
        shader.Set("Scope", 1.0f);
        shader.Set("k0", 0.0f);
        // Runs after the defaults so that it can replace them, and before the samplers, whose
        // units are therefore the ones set below.
        if (set) set(shader);
        for (size_t i = 0; i < samplers.size(); ++i) {
            // Unit 0 is left out, so none of the test's textures sits on the unit that is active
            // by default.
            const int unit = static_cast<int>(i) + 1;
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, samplers[i].texture);
            shader.Set(samplers[i].uniform, unit);
        }
        {
            ffglex::ScopedShaderBinding program(shader.GetGLID());
            quad_.Draw();
        }
        // Unbinds what this draw bound, so that a later draw with a missing sampler does not
        // happen to read a texture from this one.
        for (size_t i = 0; i < samplers.size(); ++i) {
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i + 1));
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        // Read back while the target is still bound. The framebuffer is unbound afterwards, before
        // the target goes out of scope.
        std::vector<RGBA> pixels = target.read();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        shader.FreeGLResources();
        return pixels;
    }

    // For bodies that need the library in front. A text that already contains it goes to drawText
    // directly.
    std::vector<RGBA> draw(const std::string& body, int width, int height, const std::vector<Sampler>& samplers = {},
                           const UniformSetter& set = {}) {
        return drawText(libraryProgram(body), width, height, samplers, set);
    }

    void expectCases(const std::vector<Case>& cases, const std::string& helpers = "",
                     const std::vector<Sampler>& samplers = {}, const UniformSetter& set = {},
                     const std::string& label = "") {
        // The target is one pixel high and as wide as the table, so uv is ((i + 0.5) / count, 0.5)
        // for case i. Adding or moving a case shifts the uv of the others, which matters for
        // expressions that read a field that is not uniform.
        const std::vector<RGBA> pixels = draw(caseBody(cases, helpers), static_cast<int>(cases.size()), 1, samplers, set);
        // A fatal failure leaves this helper only, not the test that called it, but it keeps the
        // loop from indexing an empty result.
        ASSERT_EQ(pixels.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i)
            expectPixel(label + cases[i].name, pixels[i], cases[i].expected, cases[i].tolerance);
    }

    bool compiles(const std::string& text) {
        ffglex::FFGLShader shader;
        // The capture has to be ended by GetCapturedStdout before another can begin, so nothing
        // between the two may return early. The captured text is dropped.
        testing::internal::CaptureStdout();  // the compile log of expected failures
        const bool ok = shader.Compile(kQuickstartVS, text);
        testing::internal::GetCapturedStdout();
        shader.FreeGLResources();
        return ok;
    }

    // Shared by the draws of one test; SetUp creates it and TearDown releases it while the context
    // is still there.
    ffglex::FFGLScreenQuad quad_;
};

constexpr float kPi = 3.14159265f;
// What the safe log returns for 0 and for negative input: the argument is held at 1e-30 or above,
// which gives about -69.08 here and about -99.66 for log2 below. Results stay finite where plain
// GLSL leaves them undefined.
const float kLogTiny = std::log(1e-30f);
const float kLog2Tiny = std::log2(1e-30f);

TEST_F(Library, SafeMathAtTheEdges) {
    // With equal edges smoothstep acts as a step that is already 1 at the edge. With reversed
    // edges it still works: for 1, 0 and 0.25, t = 0.75 and 0.5625 * 1.5 = 0.84375. A zero vec3
    // normalizes to (0, 0, 1), so a missing normal faces the viewer, while vec2 and vec4 give
    // zeros. pow lifts its base to a tiny positive value, so (-2)^2 gives 0 and not 4, and 0^0
    // gives 1.
    const std::vector<Case> cases = {
        {"smoothstep with equal edges, below", "vec4( smoothstep( 0.5, 0.5, 0.499 + k0 ) )", {0, 0, 0, 0}, 0},
        {"smoothstep with equal edges, at the edge", "vec4( smoothstep( 0.5, 0.5, 0.5 + k0 ) )", {1, 1, 1, 1}, 0},
        {"smoothstep with equal edges, above", "vec4( smoothstep( 0.5, 0.5, 0.7 + k0 ) )", {1, 1, 1, 1}, 0},
        {"smoothstep with reversed edges", "vec4( smoothstep( 1.0, 0.0, 0.25 + k0 ) )",
         {0.84375f, 0.84375f, 0.84375f, 0.84375f}, 1e-6f},
        {"smoothstep of a vec3 with float edges", "vec4( smoothstep( 0.0, 1.0, vec3( -1.0, 0.5, 2.0 ) + k0 ), 0.0 )",
         {0, 0.5f, 1, 0}, 1e-6f},
        {"smoothstep of a vec4 with equal float edges", "smoothstep( 0.25, 0.25, vec4( 0.0, 0.25, 0.5, -1.0 ) + k0 )",
         {0, 1, 1, 0}, 0},
        {"smoothstep of vec2 edges, one pair equal",
         "vec4( smoothstep( vec2( 0.2, 0.5 ), vec2( 0.4, 0.5 ), vec2( 0.3, 0.5 ) + k0 ), 0.0, 0.0 )",
         {0.5f, 1, 0, 0}, 1e-6f},
        {"smoothstep of vec3 edges, one pair equal",
         "vec4( smoothstep( vec3( 0.0, 1.0, 0.0 ), vec3( 1.0, 1.0, 2.0 ), vec3( 0.5, 0.9, 2.5 ) + k0 ), 0.0 )",
         {0.5f, 0, 1, 0}, 1e-6f},
        {"normalize of a zero vec2", "vec4( normalize( vec2( k0 ) ), 7.0, 7.0 )", {0, 0, 7, 7}, 0},
        {"normalize of a zero vec3", "vec4( normalize( vec3( k0 ) ), 7.0 )", {0, 0, 1, 7}, 0},
        {"normalize of a zero vec4", "normalize( vec4( k0 ) )", {0, 0, 0, 0}, 0},
        {"normalize of a vec2", "vec4( normalize( vec2( 3.0, 4.0 ) + k0 ), 0.0, 0.0 )", {0.6f, 0.8f, 0, 0}, 1e-6f},
        {"normalize of a vec4", "normalize( vec4( 0.0, 2.0, 0.0, 0.0 ) + k0 )", {0, 1, 0, 0}, 1e-6f},
        {"atan of (0, 0)", "vec4( atan( k0, k0 ) )", {0, 0, 0, 0}, 0},
        {"atan of (0, -1)", "vec4( atan( k0, -1.0 ) )", {kPi, kPi, kPi, kPi}, 1e-5f},
        {"atan of a ratio", "vec4( atan( 1.0 + k0 ) )", {kPi / 4, kPi / 4, kPi / 4, kPi / 4}, 1e-5f},
        {"pow of negative and zero bases",
         "vec4( pow( -2.0 + k0, 2.0 ), pow( -8.0 + k0, 1.0 / 3.0 ), pow( k0, 0.0 ), pow( 2.0 + k0, 3.0 ) )",
         {0, 1e-10f, 1, 8}, 1e-4f},
        {"pow of vectors with negative bases",
         "vec4( pow( vec2( -3.0, 9.0 ) + k0, vec2( 2.0, 0.5 ) ), pow( vec3( -1.0, 4.0, 0.0 ) + k0, vec3( 0.5 ) ).yz )",
         {0, 3, 2, 0}, 1e-4f},
        {"pow of a vec4", "pow( vec4( -4.0, 4.0, 0.25, 1.0 ) + k0, vec4( 0.5 ) )", {0, 2, 0.5f, 1}, 1e-4f},
        {"sqrt of negatives", "vec4( sqrt( -4.0 + k0 ), sqrt( vec3( -1.0, 4.0, 9.0 ) + k0 ) )", {0, 0, 2, 3}, 1e-6f},
        {"sqrt of vec2 and vec4",
         "vec4( sqrt( vec2( -1.0, 0.25 ) + k0 ), sqrt( vec4( -1.0, 0.0, 16.0, 1.0 ) + k0 ).zw )", {0, 0.5f, 4, 1},
         1e-6f},
        {"log and log2 of 0 and below",
         "vec4( log( k0 ), log2( k0 ), log( -1.0 + k0 ), log2( 8.0 + k0 ) )", {kLogTiny, kLog2Tiny, kLogTiny, 3},
         1e-3f},
        {"log of a vec3", "vec4( log( vec3( k0, 1.0, 2.718281828 ) ), 0.0 )", {kLogTiny, 0, 1, 0}, 1e-3f},
        {"log2 of a vec3", "vec4( log2( vec3( k0, 0.5, 1024.0 ) ), 0.0 )", {kLog2Tiny, -1, 10, 0}, 1e-3f},
    };
    expectCases(cases);
}

TEST_F(Library, ColourAndPremultipliedFunctions) {
    // hudOver changes its colour and alpha arguments in place, so hudCase takes copies and returns
    // both as one vec4 that a case can compare. g4 fixes the four stops to red, green, blue and
    // white.
    const std::string helpers =
        "vec4 hudCase( vec3 col, float alpha, vec4 hud )\n{\n\thudOver( col, alpha, hud );\n\treturn vec4( col, alpha );\n}\n"
        "vec3 g4( float t )\n{\n\treturn grad4( t, vec3( 1.0, 0.0, 0.0 ), vec3( 0.0, 1.0, 0.0 ), vec3( 0.0, 0.0, 1.0 ), "
        "vec3( 1.0 ) );\n}\n";
    // One channel that is NaN or infinite makes the whole pixel transparent; the bit patterns are
    // needed because GLSL has no literals for these. hudOver returns straight colour: red at alpha
    // 0.5 over blue at 0.5 gives alpha 0.5 + 0.5 * 0.5 = 0.75, and the premultiplied 0.5 and 0.25
    // divided by it give 2/3 and 1/3. grad4 has three equal spans: t = 0.9 lies at 2.7, so 0.7 of
    // the way from blue to white, which is (0.7, 0.7, 1).
    const std::vector<Case> cases = {
        {"safePM of a NaN channel", "safePM( vec4( uintBitsToFloat( 0x7fc00000u ), 0.2, 0.2, 1.0 ) + k0 )", {0, 0, 0, 0},
         0},
        {"safePM of an infinite alpha", "safePM( vec4( 0.2, 0.2, 0.2, uintBitsToFloat( 0x7f800000u ) ) + k0 )",
         {0, 0, 0, 0}, 0},
        {"safePM of a negative infinity", "safePM( vec4( 0.2, uintBitsToFloat( 0xff800000u ), 0.2, 1.0 ) + k0 )",
         {0, 0, 0, 0}, 0},
        {"safePM limits colour to alpha", "safePM( vec4( 0.8, 0.3, 0.6, 0.5 ) + k0 )", {0.5f, 0.3f, 0.5f, 0.5f}, 0},
        {"safePM clamps to 0..1", "safePM( vec4( -0.2, 1.5, 0.5, 2.0 ) + k0 )", {0, 1, 0.5f, 1}, 0},
        {"safePM keeps valid colour", "safePM( vec4( 0.2, 0.1, 0.3, 0.4 ) + k0 )", {0.2f, 0.1f, 0.3f, 0.4f}, 0},
        {"outPM premultiplies a clamped colour", "outPM( vec3( 0.5, 2.0, -1.0 ) + k0, 0.5 )", {0.25f, 0.5f, 0, 0.5f},
         0},
        {"outPM clamps alpha above 1", "outPM( vec3( 0.5 ) + k0, 1.5 )", {0.5f, 0.5f, 0.5f, 1}, 0},
        {"outPM of a negative alpha is transparent", "outPM( vec3( 0.5 ) + k0, -1.0 )", {0, 0, 0, 0}, 0},
        {"over blends by the top's alpha", "over( vec4( 0.2, 0.1, 0.0, 0.5 ), vec4( 0.4, 0.4, 0.4, 0.8 ) + k0 )",
         {0.4f, 0.3f, 0.2f, 0.9f}, 1e-6f},
        {"over an opaque top hides the under", "over( vec4( 0.2, 0.1, 0.0, 1.0 ), vec4( 0.4 ) + k0 )",
         {0.2f, 0.1f, 0, 1}, 0},
        {"hud over an opaque colour", "hudCase( vec3( 1.0, 0.0, 0.0 ) + k0, 1.0, vec4( 0.0, 0.25, 0.0, 0.5 ) )",
         {0.5f, 0.25f, 0, 1}, 1e-6f},
        {"hud over a transparent colour shows the hud's straight colour",
         "hudCase( vec3( 1.0, 0.0, 0.0 ) + k0, 0.0, vec4( 0.0, 0.25, 0.0, 0.5 ) )", {0, 0.5f, 0, 0.5f}, 1e-6f},
        {"nothing over a transparent colour leaves it", "hudCase( vec3( 0.3, 0.2, 0.1 ) + k0, 0.0, vec4( 0.0 ) )",
         {0.3f, 0.2f, 0.1f, 0}, 0},
        {"hud over a half-transparent colour",
         "hudCase( vec3( 0.0, 0.0, 1.0 ) + k0, 0.5, vec4( 0.5, 0.0, 0.0, 0.5 ) )", {2.0f / 3, 0, 1.0f / 3, 0.75f},
         1e-6f},
        {"hex splits 0xRRGGBB", "vec4( hex( 0xca6c32 + int( k0 ) ), 0.0 )", {202.0f / 255, 108.0f / 255, 50.0f / 255, 0},
         1e-6f},
        {"hex of white and black", "vec4( hex( 0xffffff + int( k0 ) ).gb, hex( int( k0 ) ).rg )", {1, 1, 0, 0}, 1e-6f},
        {"hex keeps the channels apart", "vec4( hex( 0x0000ff + int( k0 ) ), hex( 0x00ff00 + int( k0 ) ).g )",
         {0, 0, 1, 1}, 1e-6f},
        {"grad4 below 0 gives the first stop", "vec4( g4( -1.0 + k0 ), 0.0 )", {1, 0, 0, 0}, 1e-6f},
        {"grad4 inside the first span", "vec4( g4( 0.5 / 3.0 + k0 ), 0.0 )", {0.5f, 0.5f, 0, 0}, 1e-5f},
        {"grad4 inside the second span", "vec4( g4( 0.5 + k0 ), 0.0 )", {0, 0.5f, 0.5f, 0}, 1e-5f},
        {"grad4 inside the last span", "vec4( g4( 0.9 + k0 ), 0.0 )", {0.7f, 0.7f, 1, 0}, 1e-5f},
        {"grad4 above 1 gives the last stop", "vec4( g4( 2.0 + k0 ), 0.0 )", {1, 1, 1, 0}, 1e-6f},
    };
    expectCases(cases, helpers);
}

TEST_F(Library, CoordinatesKeepToAspectSpace) {
    // P space stretches x by the aspect and leaves y alone. At 800 x 400 the aspect is 2, so uv
    // (0.5, 0.25) becomes (1, 0.25) and toUV takes it back. PX is one pixel of the height, 1/400.
    const std::vector<Case> wide = {
        {"ASPECT and PX", "vec4( ASPECT(), PX(), 0.0, 0.0 )", {2, 1.0f / 400, 0, 0}, 1e-7f},
        {"toP and toUV", "vec4( toP( vec2( 0.5, 0.25 ) + k0 ), toUV( vec2( 1.0, 0.25 ) + k0 ) )", {1, 0.25f, 0.5f, 0.25f},
         1e-6f},
        {"rot2 turns counter-clockwise", "vec4( rot2( PI / 2.0 + k0 ) * vec2( 1.0, 0.0 ), rot2( TAU / 8.0 ) * vec2( 1.0, 0.0 ) )",
         {0, 1, 0.70710678f, 0.70710678f}, 1e-5f},
    };
    // Just the uniform says 800 x 400; the target stays one row of cases. The functions under test
    // go by the uniform.
    expectCases(wide, "", {}, [](ffglex::FFGLShader& s) { s.Set("resolution", 800.0f, 400.0f); }, "800 x 400: ");

    // The height is taken as at least 1 in the divisions, so 640 x 0 gives an aspect of 640, a PX
    // of 1, and 0.5 * 640 = 320 for x.
    const std::vector<Case> flat = {
        {"ASPECT and PX without dividing by zero", "vec4( ASPECT(), PX(), toP( vec2( 0.5, 0.25 ) + k0 ) )",
         {640, 1, 320, 0.25f}, 1e-4f},
    };
    expectCases(flat, "", {}, [](ffglex::FFGLShader& s) { s.Set("resolution", 640.0f, 0.0f); }, "height 0: ");
}

TEST_F(Library, TextureAccessClampsAndSelects) {
    // mask field 8 x 4: wide blur rising 0.1 per texel along x, soft blur 0.05 per texel along y
    FloatTexture maskField(8, 4, [](int x, int y) { return RGBA{0.3f, 0.05f * static_cast<float>(y), 0.1f * static_cast<float>(x), 0.7f}; });
    // Blue numbers the texels, 10 + x + 3y, so a wrong row or column shows as a wrong number. The
    // pre texture below does the same with 20 + x + 5y and has another size, so a mix-up of the
    // two shows too.
    FloatTexture state(3, 2, [](int x, int y) { return RGBA{float(x), float(y), float(10 + x + 3 * y), 1}; });
    FloatTexture pre(5, 4, [](int x, int y) { return RGBA{float(x), float(y), float(20 + x + 5 * y), 1}; });
    FloatTexture physics(2, 2, [](int, int) { return RGBA{0.25f, -0.5f, 0.125f, 0.0625f}; });
    FloatTexture motion(1, 1, [](int, int) { return RGBA{0.6f, 0.5f, 0.4f, 1}; });
    // The four echoes differ in red alone, 0.1 to 0.4, which tells which one echoAt chose. Index 3
    // is the oldest, and any index outside 0 to 3 falls back to it.
    FloatTexture echo0(1, 1, [](int, int) { return RGBA{0.1f, 0, 0, 1}; });
    FloatTexture echo1(1, 1, [](int, int) { return RGBA{0.2f, 0, 0, 1}; });
    FloatTexture echo2(1, 1, [](int, int) { return RGBA{0.3f, 0, 0, 1}; });
    FloatTexture echo3(1, 1, [](int, int) { return RGBA{0.4f, 0, 0, 1}; });
    // The host's picture is 2 x 1 inside a 4 x 2 allocation.
    const RGBA t0{102.0f / 255, 51.0f / 255, 0, 204.0f / 255};
    // The second texel has colour but no alpha. srcPM must return it unchanged, while srcRGB must
    // give black and not divide by zero.
    orutest::HostTexture input(2, 1, 4, 2, {t0, {1, 1, 1, 0}});

    const RGBA oldest{0.4f, 0, 0, 1};
    // The Cell functions truncate and the At functions filter. For the 3 x 2 state at 0.5, the
    // cell is column 1 (1.5 cut off) and row 1, so 10 + 1 + 3 = 14; filtered, it lies between the
    // two rows and gives 12.5. fieldGrad is per uv unit: 0.1 per texel over 8 texels is 0.8, and
    // 0.05 over 4 rows is 0.2. In P units x is also multiplied by the aspect of 2, and inertiaP
    // scales by the Inertia uniform as well.
    const std::vector<Case> cases = {
        {"stateCell at (1, 1) is the last texel", "stateCell( vec2( 1.0 ) + k0 )", {2, 1, 15, 1}, 0},
        {"stateCell truncates to the texel under p", "stateCell( vec2( 0.5 ) + k0 )", {1, 1, 14, 1}, 0},
        {"stateCell clamps below", "stateCell( vec2( -0.3, 0.2 ) + k0 )", {0, 0, 10, 1}, 0},
        {"stateCell clamps above", "stateCell( vec2( 5.0 ) + k0 )", {2, 1, 15, 1}, 0},
        {"stateAt filters between texels", "stateAt( vec2( 0.5 ) + k0 )", {1, 0.5f, 12.5f, 1}, 1e-3f},
        {"stateAt clamps", "stateAt( vec2( 1.5 ) + k0 )", {2, 1, 15, 1}, 1e-4f},
        {"preCell at (1, 1) is the last texel", "preCell( vec2( 1.0 ) + k0 )", {4, 3, 39, 1}, 0},
        {"preCell truncates to the texel under p", "preCell( vec2( 0.5 ) + k0 )", {2, 2, 32, 1}, 0},
        {"preAt clamps", "preAt( vec2( 3.0, -2.0 ) + k0 )", {4, 0, 24, 1}, 1e-4f},
        {"echoAt 0", "echoAt( int( k0 ), uv )", {0.1f, 0, 0, 1}, 1e-6f},
        {"echoAt 1", "echoAt( 1 + int( k0 ), uv )", {0.2f, 0, 0, 1}, 1e-6f},
        {"echoAt 2", "echoAt( 2 + int( k0 ), uv )", {0.3f, 0, 0, 1}, 1e-6f},
        {"echoAt 3", "echoAt( 3 + int( k0 ), uv )", oldest, 1e-6f},
        {"echoAt beyond 3 reads the oldest", "echoAt( 4 + int( k0 ), uv )", oldest, 1e-6f},
        {"echoAt far beyond reads the oldest", "echoAt( 9 + int( k0 ), uv )", oldest, 1e-6f},
        {"echoAt below 0 reads the oldest", "echoAt( -1 + int( k0 ), uv )", oldest, 1e-6f},
        {"motionAt clamps", "motionAt( vec2( 3.0 ) + k0 )", {0.6f, 0.5f, 0.4f, 1}, 1e-6f},
        {"bodyVel and inertiaD split the physics field", "vec4( bodyVel( uv + k0 ), inertiaD( uv ) )",
         {0.25f, -0.5f, 0.125f, 0.0625f}, 1e-6f},
        {"bodyVelP and inertiaP in P units", "vec4( bodyVelP( uv + k0 ), inertiaP( uv ) )",
         {0.25f * 1.6f * 2, -0.5f * 1.6f, 0.125f * 2 * 0.5f, 0.0625f * 0.5f}, 1e-6f},
        {"field clamps", "field( vec2( 2.0, -1.0 ) + k0 )", {0.3f, 0, 0.7f, 0.7f}, 1e-5f},
        {"fieldGrad of the wide blur, in uv units",
         "vec4( fieldGrad( vec2( 0.5 ) + k0, 2 ), fieldGrad( vec2( 0.5 ) + k0, 0 ) )", {0.8f, 0, 0, 0}, 1e-3f},
        {"fieldGrad of the soft blur", "vec4( fieldGrad( vec2( 0.5 ) + k0, 1 ), 0.0, 0.0 )", {0, 0.2f, 0, 0}, 1e-3f},
        {"srcPM reads the picture part of the input", "srcPM( vec2( 0.25, 0.5 ) + k0 )", t0, 1e-5f},
        {"srcPM clamps into the picture", "srcPM( vec2( -1.0, 0.25 ) + k0 )", t0, 1e-5f},
        {"srcPM at the picture's far corner reads no padding", "srcPM( vec2( 1.0 ) + k0 )", {1, 1, 1, 0}, 1e-5f},
        {"srcRGB divides by alpha", "vec4( srcRGB( vec2( 0.25, 0.5 ) + k0 ), 0.0 )", {0.5f, 0.25f, 0, 0}, 1e-5f},
        {"srcRGB of a transparent pixel is black", "vec4( srcRGB( vec2( 0.75, 0.5 ) + k0 ), 0.0 )", {0, 0, 0, 0}, 0},
    };
    const std::vector<Sampler> samplers = {
        {"inputTexture", input.name()}, {"maskField", maskField.name()}, {"stateTex", state.name()},
        {"preTex", pre.name()},         {"physField", physics.name()},   {"motionField", motion.name()},
        {"echoTex0", echo0.name()},     {"echoTex1", echo1.name()},      {"echoTex2", echo2.name()},
        {"echoTex3", echo3.name()},
    };
    expectCases(cases, "", samplers, [](ffglex::FFGLShader& s) {
        // The picture fills half of the 4 x 2 allocation in both directions. A lookup that forgot
        // this scale would read the padding.
        s.Set("maxUV", 0.5f, 0.5f);
        s.Set("fxSourceUV", 0.5f, 0.5f);  // the host's texture
        s.Set("resolution", 800.0f, 400.0f);
        // Must match the mask field's 8 x 4 size, as fieldGrad needs it to turn a difference
        // between texels into a slope.
        s.Set("fieldTexel", 1.0f / 8, 1.0f / 4);
        s.Set("Inertia", 0.5f);
    });
}

TEST_F(Library, MaskModes) {
    // Texels: opaque white, opaque mid grey, half-transparent grey (straight
    // 0.5) and a "bright" texel with zero alpha; 4 x 1 inside 8 x 2.
    const float grey = 128.0f / 255;
    orutest::HostTexture input(4, 1, 8, 2,
                               {{1, 1, 1, 1}, {grey, grey, grey, 1}, {102.0f / 255, 102.0f / 255, 102.0f / 255, 204.0f / 255},
                                {1, 1, 1, 0}});
    // The key of 0.5 has a soft edge of 0.04 on both sides. It works on straight colour: the third
    // texel holds 102/255 at alpha 0.8, which is 0.5 straight, so it lies in the middle of the
    // edge and gives 0.5.
    const float keyedGrey = smoothstepRef(0.46f, 0.54f, grey);
    const struct {
        const char* name;
        float scope, source, key;
        // One value per texel, left to right. At key 0 the first three are far above the edge and
        // give 1, but the texel with zero alpha stays 0 although its colour is white.
        float expected[4];
    } modes[] = {
        {"full frame scope ignores the input", 0, 0, 0.5f, {1, 1, 1, 1}},
        {"alpha source gives the input's alpha", 1, 0, 0.5f, {1, 1, 0.8f, 0}},
        {"luma key cuts at the key", 1, 1, 0.5f, {1, keyedGrey, 0.5f, 0}},
        {"luma key never keeps a transparent pixel", 1, 1, 0.0f, {1, 1, 1, 0}},
        {"luma key above every pixel", 1, 1, 1.2f, {0, 0, 0, 0}},
        {"full source", 1, 2, 0.5f, {1, 1, 1, 1}},
        {"mask source rounds to the nearest mode", 1, 0.6f, 0.5f, {1, keyedGrey, 0.5f, 0}},
        {"an unknown mask source reads alpha", 1, 3, 0.5f, {1, 1, 0.8f, 0}},
    };
    for (const auto& m : modes) {
        // Four pixels over four texels put each sample at a texel's centre, so filtering mixes in
        // no neighbour.
        const std::vector<RGBA> px = draw("void main()\n{\n\tfragColor = vec4( maskAt( i_uv / maxUV ) );\n}\n", 4, 1,
                                          {{"inputTexture", input.name()}}, [&](ffglex::FFGLShader& s) {
                                              s.Set("maxUV", 0.5f, 0.5f);
                                              s.Set("fxSourceUV", 0.5f, 0.5f);
                                              s.Set("Scope", m.scope);
                                              s.Set("Mask_Source", m.source);
                                              s.Set("Luma_Key", m.key);
                                          });
        ASSERT_EQ(px.size(), 4u);
        for (int x = 0; x < 4; ++x) EXPECT_NEAR(px[x].r, m.expected[x], 1e-4f) << m.name << ", texel " << x;
    }
}

TEST_F(Library, HashesMatchTheirFormulas) {
    // Points are exact in float so the replica sees the GPU's inputs. The last
    // fract takes a product near 1e4, where a float step is about 1e-3 and the
    // GPU may fuse multiply-adds: a few steps apart still means the same formula,
    // while a wrong constant lands anywhere in [0, 1).
    const char* const point =
        "vec2 point()\n{\n\tvec2 ip = floor( gl_FragCoord.xy );\n"
        "\treturn vec2( ( ip.x - 8.0 ) * 0.75, ( ip.y - 4.0 ) * 2.25 );\n}\n";
    // Three hashes share one draw: red is hash11, green hash21, and blue and alpha hash22. hash32
    // needs three channels and gets its own draw below.
    const std::vector<RGBA> a = draw(std::string(point) +
                                         "void main()\n{\n\tvec2 p = point();\n"
                                         "\tfragColor = vec4( hash11( p.x + p.y ), hash21( p ), hash22( p ) );\n}\n",
                                     16, 8);
    const std::vector<RGBA> b =
        draw(std::string(point) + "void main()\n{\n\tfragColor = vec4( hash32( point() ), 0.0 );\n}\n", 16, 8);
    ASSERT_EQ(a.size(), 128u);
    ASSERT_EQ(b.size(), 128u);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // Must stay the same formula as point() in the shader. Pixel (0, 0) gives (-6, -9), so
            // negative inputs are covered too.
            const float px = float(x - 8) * 0.75f, py = float(y - 4) * 2.25f;
            const RGBA& ga = a[static_cast<size_t>(y * 16 + x)];
            const RGBA& gb = b[static_cast<size_t>(y * 16 + x)];
            float h22[2], h32[3];
            hash22Ref(px, py, h22);
            hash32Ref(px, py, h32);
            const struct {
                const char* name;
                float got, expected;
            } values[] = {
                {"hash11", ga.r, hash11Ref(px + py)}, {"hash21", ga.g, hash21Ref(px, py)},
                {"hash22.x", ga.b, h22[0]},           {"hash22.y", ga.a, h22[1]},
                {"hash32.x", gb.r, h32[0]},           {"hash32.y", gb.g, h32[1]},
                {"hash32.z", gb.b, h32[2]},
            };
            for (const auto& v : values) {
                // The range is checked apart from the value, because the circular comparison would
                // accept a result of exactly 1 as a neighbour of 0.
                EXPECT_GE(v.got, 0.0f) << v.name << " at " << px << ", " << py;
                EXPECT_LT(v.got, 1.0f) << v.name << " at " << px << ", " << py;
                // A window of 0.01 to both sides covers a fiftieth of the circle. A wrong formula
                // can hit it at one point by chance, but hardly at all 128.
                EXPECT_LT(circularDistance(v.got, v.expected), 1e-2f)
                    << v.name << " at " << px << ", " << py << ": " << v.got << " vs " << v.expected;
            }
        }
}

TEST_F(Library, NoiseStaysInItsRangeAndIsContinuous) {
    // The four noises fill the four channels, in the order of the ranges table below; a change to
    // one needs the same change to the other. The 3D noises get a third coordinate mixed from x
    // and y, so that the draw moves through depth as well.
    const char* const body =
        "uniform vec2 origin;\nuniform float stepSize;\n"
        "void main()\n{\n\tvec2 p = origin + floor( gl_FragCoord.xy ) * stepSize;\n"
        "\tfragColor = vec4( vnoise( p ), fbm2( p ), snoise( vec3( p, p.x * 0.37 - p.y * 0.21 ) ),\n"
        "\t                  fbm3( vec3( p.yx, p.x + p.y ) * 0.7 ) );\n}\n";
    // Draws a w x h grid of sample points: pixel (x, y) samples at the origin plus (x, y) times
    // the step, so the same body serves the wide and the fine check.
    const auto region = [&](int w, int h, float ox, float oy, float step) {
        return draw(body, w, h, {}, [=](ffglex::FFGLShader& s) {
            s.Set("origin", ox, oy);
            s.Set("stepSize", step);
        });
    };

    const struct {
        const char* name;
        float low, high;     // allowed range
        // Guards against a noise that stays within its range because it hardly changes, such as a
        // constant 0.5.
        float minSpread;     // the values must cover at least this much of it
    } ranges[] = {{"vnoise", 0, 1, 0.8f}, {"fbm2", 0, 1, 0.4f}, {"snoise", -1.05f, 1.05f, 1.2f}, {"fbm3", -0.05f, 1.05f, 0.4f}};
    // 96 steps of 0.173 span about 16.6 units in both directions, so the samples cross many
    // lattice cells. The odd origin and step keep them off the lattice points.
    const std::vector<RGBA> wide = region(96, 96, -40.3f, 17.9f, 0.173f);
    ASSERT_EQ(wide.size(), 96u * 96u);
    for (int c = 0; c < 4; ++c) {
        float lo = 1e9f, hi = -1e9f;
        for (const RGBA& p : wide) {
            lo = std::min(lo, channel(p, c));
            hi = std::max(hi, channel(p, c));
        }
        EXPECT_GE(lo, ranges[c].low) << ranges[c].name;
        EXPECT_LE(hi, ranges[c].high) << ranges[c].name;
        EXPECT_GE(hi - lo, ranges[c].minSpread) << ranges[c].name << " barely varies: " << lo << " .. " << hi;
    }

    // Small steps give small changes: a wrong lattice offset or permutation
    // shows up as a jump.
    const int w = 64, h = 16;
    // Same body, but a step of 0.002, so neighbouring pixels are almost the same point. The limit
    // of 0.05 below allows a slope of 25 per unit.
    const std::vector<RGBA> fine = region(w, h, 3.1f, -2.7f, 0.002f);
    ASSERT_EQ(fine.size(), static_cast<size_t>(w * h));
    for (int c = 0; c < 4; ++c) {
        float jump = 0;
        // Compares each pixel with its right and upper neighbour, and stops one short in both
        // directions so that these exist.
        for (int y = 0; y + 1 < h; ++y)
            for (int x = 0; x + 1 < w; ++x) {
                const float v = channel(fine[static_cast<size_t>(y * w + x)], c);
                jump = std::max(jump, std::fabs(channel(fine[static_cast<size_t>(y * w + x + 1)], c) - v));
                jump = std::max(jump, std::fabs(channel(fine[static_cast<size_t>((y + 1) * w + x)], c) - v));
            }
        EXPECT_LT(jump, 0.05f) << ranges[c].name;
    }

    // On the lattice, value noise is the hash of the lattice point (to the
    // hash's own precision, see above).
    const std::vector<RGBA> lattice =
        draw("void main()\n{\n\tvec2 p = floor( gl_FragCoord.xy ) - vec2( 8.0, 4.0 );\n"
             "\tfragColor = vec4( vnoise( p ) );\n}\n",
             16, 8);
    ASSERT_EQ(lattice.size(), 128u);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // The points are whole numbers from (-8, -4) to (7, 3), where the interpolation adds
            // nothing from the other corners, so negative lattice points are checked too.
            const float expected = hash21Ref(float(x - 8), float(y - 4));
            EXPECT_LT(circularDistance(lattice[static_cast<size_t>(y * 16 + x)].r, expected), 1e-2f)
                << "vnoise at " << x - 8 << ", " << y - 4;
        }
}

TEST_F(Library, VolumeAndRimLooks) {
    // The length of the light vector, whose z is 0.7. A flat field has the normal (0, 0, 1), so
    // the light seen by it is the normalised z alone, about 0.6965.
    const float sqrtRim = std::sqrt(0.16f + 0.36f + 0.49f);
    const float ldz = 0.7f / sqrtRim;  // rimTube3's light, seen by a flat normal
    const float gloss = 0.5f;
    // The exponent is 20 + 60 * 0.5 = 50, which leaves about 1e-8. The highlight is far below the
    // tolerance here, so the colour mix and the diffuse term decide the result.
    const float sp = std::pow(ldz, 20 + 60 * gloss);
    // rimTube3( uv, 1, c0 = (0.2, 0.1, 0.0), c1 = (0.8, 0.6, 0.4), hi = white, 0.5, 0, 0 ) on a wide blur of 0.5
    const auto rimChannel = [&](float c0, float c1) {
        // Mixes the two colours by the light and then applies the diffuse term. For 0.2 and 0.8
        // the mix is about 0.618, times about 0.938 gives about 0.579.
        return (c0 + (c1 - c0) * ldz) * (0.45f + 0.7f * ldz) + sp * (0.4f + gloss);
    };
    // For a wide blur of 0.5, smoothstep gives about 0.926 and the occlusion about 0.967. At half
    // the amount just half of that darkening applies, so the colour is multiplied by about 0.983.
    const float ao = smoothstepRef(0.0f, 0.6f, 0.5f) * 0.45f + 0.55f;
    const float dimmed = 0.5f + 0.5f * ao;  // vol3D of amount 0.5 on that flat field

    // Each row is a mask field with its own table of cases, drawn as its own program. Blue holds
    // the wide blur: at 1 the occlusion is 1 and a flat colour comes back unchanged, at 0.5 it
    // darkens. The sloped field is there for what needs a gradient. Cases with tolerance 0 check
    // an early return, where not even rounding may touch the colour.
    const struct {
        const char* name;
        int size;
        std::function<RGBA(int x, int y)> texel;
        std::vector<Case> cases;
    } fields[] = {
        {"flat, deep inside the body",
         4,
         [](int, int) { return RGBA{1, 1, 1, 0.5f}; },
         {
             {"vol3D keeps a flat colour", "vec4( vol3D( vec3( 0.6, 0.3, 0.2 ) + k0, uv, 1.0 ), 0.0 )",
              {0.6f, 0.3f, 0.2f, 0}, 1e-4f},
             {"vol3DPM keeps a flat colour", "vol3DPM( vec4( 0.3, 0.15, 0.1, 0.5 ) + k0, uv, 1.0 )",
              {0.3f, 0.15f, 0.1f, 0.5f}, 1e-4f},
             {"vol3DPM of a nearly transparent pixel works with black",
              "vol3DPM( vec4( 1e-5 ) + k0, uv, 1.0 )", {0, 0, 0, 1e-5f}, 1e-8f},
         }},
        {"flat, wide blur 0.5",
         4,
         [](int, int) { return RGBA{1, 1, 0.5f, 0.5f}; },
         {
             {"vol3D darkens by the occlusion", "vec4( vol3D( vec3( 0.6, 0.3, 0.2 ) + k0, uv, 0.5 ), 0.0 )",
              {0.6f * dimmed, 0.3f * dimmed, 0.2f * dimmed, 0}, 1e-4f},
             {"rimTube3 on its centre band",
              "rimTube3( uv, 1.0 + k0, vec3( 0.2, 0.1, 0.0 ), vec3( 0.8, 0.6, 0.4 ), vec3( 1.0 ), 0.5, 0.0, 0.0 )",
              {rimChannel(0.2f, 0.8f), rimChannel(0.1f, 0.6f), rimChannel(0.0f, 0.4f), 1}, 1e-4f},
             {"rimTube3 of width 0.001 is transparent",
              "rimTube3( uv, 0.001 + k0, vec3( 0.2 ), vec3( 0.8 ), vec3( 1.0 ), 0.5, 0.0, 0.0 )", {0, 0, 0, 0}, 0},
             {"rimTube3 of width 0 is transparent",
              "rimTube3( uv, k0, vec3( 0.2 ), vec3( 0.8 ), vec3( 1.0 ), 0.5, 0.0, 1.0 )", {0, 0, 0, 0}, 0},
             {"rimTube3 off its band is transparent",
              "rimTube3( uv, 0.2 + k0, vec3( 0.2 ), vec3( 0.8 ), vec3( 1.0 ), 0.5, 1.0, 0.0 )", {0, 0, 0, 0}, 0},
             {"make3DPM with nothing to do returns its input",
              "make3DPM( vec4( 0.3, 0.2, 0.1, 0.6 ) + k0, uv, 0.0, 0.0, 0.0 )", {0.3f, 0.2f, 0.1f, 0.6f}, 1e-5f},
         }},
        {"sloped",
         8,
         [](int x, int y) { return RGBA{float(x) / 7.0f, float(y) / 7.0f, float(x + y) / 14.0f, 0.5f + 0.05f * float((x * 3 + y) % 4)}; },
         {
             {"vol3D of amount 0.001 returns its input exactly",
              "vec4( vol3D( vec3( 0.6, 0.3, 0.2 ) + k0, uv, 0.001 ), 0.0 )", {0.6f, 0.3f, 0.2f, 0}, 0},
             {"vol3D of a negative amount returns its input exactly",
              "vec4( vol3D( vec3( 0.6, 0.3, 0.2 ) + k0, uv, -1.0 ), 0.0 )", {0.6f, 0.3f, 0.2f, 0}, 0},
             {"vol3D lights a sloped body",
              "vec4( distance( vol3D( vec3( 0.6, 0.3, 0.2 ) + k0, uv, 1.0 ), vec3( 0.6, 0.3, 0.2 ) ) > 0.01 ? 1.0 : 0.0 )",
              {1, 1, 1, 1}, 0},
             {"rimTube3 of width 0.001 is transparent on an outline",
              "rimTube3( uv, 0.001 + k0, vec3( 0.2 ), vec3( 0.8 ), vec3( 1.0 ), 0.5, 0.0, 0.5 )", {0, 0, 0, 0}, 0},
         }},
    };
    for (const auto& f : fields) {
        FloatTexture maskField(f.size, f.size, f.texel);
        // Follows the field's size, 4 or 8, so that the shader's gradient steps land one texel
        // apart.
        const float texel = 1.0f / static_cast<float>(f.size);
        expectCases(f.cases, "", {{"maskField", maskField.name()}},
                    [&](ffglex::FFGLShader& s) { s.Set("fieldTexel", texel, texel); }, std::string(f.name) + ": ");
    }
}

// The 3D finish on a flat field, against its formula: the normal faces the
// viewer, the key light leans with the body's velocity, and the rim lies far
// off its band, so only the body's light and the shadow remain.
TEST_F(Library, StudioFinishOnAFlatField) {
    struct V3 {
        float x, y, z;
    };
    // Must not be given a zero vector, as it divides by the length. The light and half vectors
    // below all have a nonzero z.
    const auto norm = [](V3 v) {
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return V3{v.x / l, v.y / l, v.z / l};
    };
    const float velX = 0.1f, velY = -0.05f;  // the body field's velocity
    const struct {
        const char* name;
        // One number fills red, green and blue of the mask field, which makes it flat: no
        // gradient, and so a normal of (0, 0, 1).
        float b;        // the field's wide blur (and soft blur and coverage)
        RGBA fx;        // the effect's premultiplied colour
        // The edge value goes into the shader call but not into the expected colour. With the rim
        // off its band, any influence it had would show as a difference.
        float relief, edge, shadow;
    } rows[] = {
        {"deep inside, opaque", 1.0f, {0.5f, 0.3f, 0.1f, 1.0f}, 0.9f, 0.6f, 0.7f},
        {"deep inside, half covered", 1.0f, {0.2f, 0.25f, 0.05f, 0.5f}, 0.45f, 0.3f, 0.35f},
        {"outside the band, soft", 0.2f, {0.1f, 0.05f, 0.15f, 0.3f}, 0.9f, 0.6f, 0.7f},
        {"outside the band, shaded crease", 0.8f, {0.4f, 0.4f, 0.4f, 0.8f}, 0.9f, 0.0f, 0.7f},
        {"background", 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}, 0.9f, 0.6f, 0.7f},
    };
    for (const auto& r : rows) {
        const float a = r.fx.a;
        // Lighting works on straight colour. At an alpha of 1e-4 or less the colour counts as
        // black, which avoids dividing by almost nothing.
        const V3 c = a > 1e-4f ? V3{r.fx.r / a, r.fx.g / a, r.fx.b / a} : V3{0, 0, 0};
        // The light moves against the velocity: x is -0.45 - 0.1 * 1.6 * 0.5 = -0.53 and y is 0.62
        // + 0.04 = 0.66. After normalising, z is about 0.591. The normal is (0, 0, 1), so z is the
        // whole of the dot product for each of these lights.
        const V3 Lk = norm({-0.45f - velX * 1.6f * 0.5f, 0.62f - velY * 1.6f * 0.5f, 0.62f});
        const V3 Lr = norm({0.75f, 0.25f, -0.35f});
        const V3 Lf = norm({0.5f, -0.3f, 0.8f});
        // The half vector between the light and the view direction (0, 0, 1). Its z drives both
        // highlights, a tight one with exponent 110 and a broad one with 14.
        const V3 Hk = norm({Lk.x, Lk.y, Lk.z + 1.0f});
        const float dk = std::max(Lk.z, 0.0f), df = std::max(Lf.z, 0.0f);
        const float wrapR = std::clamp((Lr.z + 0.55f) / 1.55f, 0.0f, 1.0f);
        (void)wrapR;  // the fresnel term it scales is 0 for a normal facing the viewer
        const float coat = std::pow(Hk.z, 110.0f), broad = std::pow(Hk.z, 14.0f);
        // Deep inside, at a blur of 1, this is 1; at 0.2 the smoothstep is 0 and it sits at its
        // floor of 0.55.
        const float ao = 0.55f + 0.45f * smoothstepRef(0.45f, 0.92f, r.b);
        const float ci[3] = {c.x, c.y, c.z};
        const float key[3] = {1.0f, 0.96f, 0.9f}, fill[3] = {0.75f, 0.85f, 1.0f}, highlight[3] = {1.0f, 0.97f, 0.92f};
        float lit[3];
        for (int i = 0; i < 3; ++i) {
            lit[i] = ci[i] * (key[i] * dk + fill[i] * df * 0.28f + 0.4f) * ao +
                     highlight[i] * (coat * 0.95f + broad * 0.18f);
            // A soft shoulder that brings the sum of the lights back below 1, however bright it
            // gets. It has to come before the luma below, which is taken from the toned colour.
            lit[i] = 1.0f - std::exp(-lit[i] * 1.7f);
        }
        const float y = 0.299f * lit[0] + 0.587f * lit[1] + 0.114f * lit[2];
        const float k = std::clamp(r.relief * 1.1f, 0.0f, 1.0f);
        float out[3];
        // Pushes the lit colour away from its grey by 1.18, blends it with the unlit colour by k,
        // and premultiplies again. A relief of 0.9 gives k = 0.99, so almost the lit colour alone.
        for (int i = 0; i < 3; ++i) out[i] = (ci[i] + (y + (lit[i] - y) * 1.18f - ci[i]) * k) * a;
        const float sh = smoothstepRef(0.05f, 0.55f, r.b) * 0.55f + smoothstepRef(0.3f, 0.6f, r.b) * 0.35f;
        // The shadow shows where the effect does not cover: it is scaled by 1 - a here, and once
        // more when it is laid under the effect in the next line. For the soft row, 0.1188 * 0.7 *
        // 0.7 is about 0.058, and the final alpha is 0.3 + 0.058 * 0.7, about 0.341. It is black,
        // so it adds to alpha and not to colour.
        const float shadowA = std::clamp(sh * r.shadow, 0.0f, 0.9f) * (1.0f - a);
        const RGBA expected{out[0], out[1], out[2], a + shadowA * (1.0f - a)};

        FloatTexture maskField(8, 8, [&](int, int) { return RGBA{r.b, r.b, r.b, 0.4f}; });
        FloatTexture physField(8, 8, [&](int, int) { return RGBA{velX, velY, 0.0f, 0.0f}; });
        FloatTexture input(8, 8, [&](int, int) { return r.fx; });
        char call[256];
        // Nine significant digits are enough to give back the same float when the shader compiler
        // reads the text. A whole number such as an edge of 0 prints as an integer literal, which
        // GLSL converts for a float parameter.
        std::snprintf(call, sizeof call, "make3DPM( vec4( %.9g, %.9g, %.9g, %.9g ) + k0, uv, %.9g, %.9g, %.9g )",
                      static_cast<double>(r.fx.r), static_cast<double>(r.fx.g), static_cast<double>(r.fx.b),
                      static_cast<double>(a), static_cast<double>(r.relief), static_cast<double>(r.edge),
                      static_cast<double>(r.shadow));
        // Across a row of pixels, so the rim's noise takes many values.
        const std::vector<RGBA> pixels =
            draw("uniform float k0;\nvoid main()\n{\n\tvec2 uv = i_uv / maxUV;\n\tfragColor = " + std::string(call) +
                     ";\n}\n",
                 32, 4,
                 {{"maskField", maskField.name()}, {"physField", physField.name()}, {"inputTexture", input.name()}},
                 [&](ffglex::FFGLShader& s) {
                     s.Set("fieldTexel", 1.0f / 8.0f, 1.0f / 8.0f);
                     s.Set("time", 37.5f);
                 });
        ASSERT_EQ(pixels.size(), 32u * 4u);
        // Stepping by 9 through rows of 32 picks 15 pixels that all lie in different columns, and
        // so at different values of uv.x.
        for (size_t i = 0; i < pixels.size(); i += 9)
            expectPixel(std::string(r.name) + ", pixel " + std::to_string(i), pixels[i], expected, 2e-4f);
    }
}

// The call rewrite turns these built-in calls into safe calls that have no
// matching overload, so they fail to compile although plain GLSL takes them.
TEST_F(Library, CallsWithoutASafeOverloadDoNotCompile) {
    // Each pair is the unsupported call and a close relative that does have a safe overload. Every
    // statement must declare a float v, since the shared body writes it out.
    const struct {
        const char* name;
        const char* bad;
        const char* good;
    } calls[] = {
        {"normalize of a float", "float v = normalize( 2.0 + k0 );", "float v = normalize( vec2( 2.0 + k0, 0.0 ) ).x;"},
        {"log of a vec2", "float v = log( vec2( 2.0 + k0 ) ).x;", "float v = log( vec3( 2.0 + k0 ) ).x;"},
        {"log of a vec4", "float v = log( vec4( 2.0 + k0 ) ).x;", "float v = log( 2.0 + k0 );"},
        {"log2 of a vec2", "float v = log2( vec2( 2.0 + k0 ) ).x;", "float v = log2( vec3( 2.0 + k0 ) ).x;"},
        {"log2 of a vec4", "float v = log2( vec4( 2.0 + k0 ) ).x;", "float v = log2( 2.0 + k0 );"},
        {"atan of two vectors", "float v = atan( vec2( 1.0 + k0 ), vec2( 2.0 ) ).x;", "float v = atan( 1.0 + k0, 2.0 );"},
        {"atan of one vector", "float v = atan( vec3( 1.0 + k0 ) ).x;", "float v = atan( 1.0 + k0 );"},
    };
    const auto body = [](const char* statement) {
        return std::string("uniform float k0;\nvoid main()\n{\n\t") + statement + "\n\tfragColor = vec4( v );\n}\n";
    };
    for (const auto& c : calls) {
        // The control: without the library and its rewrite the statement has to compile, which
        // shows that the failure in the next check comes from the missing overload and not from a
        // typo.
        EXPECT_TRUE(compiles(std::string(kPrelude) + body(c.bad))) << c.name << ": plain GLSL should take it";
        EXPECT_FALSE(compiles(libraryProgram(body(c.bad)))) << c.name;
        EXPECT_TRUE(compiles(libraryProgram(body(c.good)))) << c.name << ", the safe form";
    }
}

// The library under the generated main(), with every finishing step compiled
// in and switched off by its parameters: the effect's colour passes through.
TEST_F(Library, JoinsTheMainWrapper) {
    // Turns on all three finishing steps, so their code has to compile and link together with the
    // library and the effect's own main().
    fx::AssemblyOptions all;
    all.genericInertia = true;
    all.make3D = true;
    all.motionReveal = true;
    // libraryProgram is not used, because assembleMainProgram brings in the library itself. The
    // three extra uniforms are declared here and not set, and GL starts uniforms at 0, which is
    // what switches the steps off.
    const std::string text = std::string(kPrelude) +
                             "uniform float Studio_3D;\nuniform float Motion_Mode;\nuniform float Motion;\n" +
                             fx::assembleMainProgram("void main()\n{\n\tfragColor = srcPM( i_uv / maxUV );\n}\n", all);
    const RGBA a{0.2f, 0.4f, 0.6f, 0.8f}, b{0, 0, 0, 0};
    // The picture fills its whole allocation, so the default maxUV of (1, 1) is right and needs no
    // setter.
    orutest::HostTexture input(2, 1, 2, 1, {a, b});
    const std::vector<RGBA> px = drawText(text, 2, 1, {{"inputTexture", input.name()}}, {});
    ASSERT_EQ(px.size(), 2u);
    expectPixel("opaque texel", px[0], a, 1e-6f);
    // Exact, because a step that is off must not leave even a trace of colour or shadow on an
    // empty pixel.
    expectPixel("transparent texel", px[1], b, 0);
}

}  // namespace
