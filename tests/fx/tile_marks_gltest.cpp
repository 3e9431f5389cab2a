// The main pass's tile marks on real GL: fields built for the test are
// handed to InertiaTiles, and each read-back mark is held between the rule
// worked out on the CPU over the texels a tile's taps and slopes can reach
// (the marks may never say less) and the same rule over that footprint grown
// by a block of field texels (the marks may say more, but not much more).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/GLLoader.h"
#include "ffgl/ffglex/Texture2D.h"
#include "fx/InertiaTiles.h"
#include "support/GLTest.h"
#include "support/TileMarks.h"

namespace {

using orutest::RGBA;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// How far past a tile's footprint, in field texels, a mark may look.
constexpr int kSlack = 8;
// Where make3DPM's two shadows read, from the pixel, in picture units.
constexpr double kDropShadow[2] = {0.02, -0.032}, kContactShadow[2] = {0.004, -0.006};

// A field as the GPU holds it (half floats), texel (x, y) from the bottom.
struct Field {
    int w = 0, h = 0;
    std::vector<RGBA> px;
    const RGBA& at(int x, int y) const { return px[static_cast<size_t>(y * w + x)]; }
};

class FieldTexture {
public:
    FieldTexture(int w, int h, const std::function<RGBA(int, int)>& texel) {
        std::vector<float> data;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const RGBA c = texel(x, y);
                data.insert(data.end(), {c.r, c.g, c.b, c.a});
            }
        texture_.allocate(w, h, GL_RGBA16F, data.data());
        // What the texture holds after the rounding to half floats.
        held_.w = w;
        held_.h = h;
        held_.px.resize(static_cast<size_t>(w * h));
        glBindTexture(GL_TEXTURE_2D, texture_.id());
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, held_.px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~FieldTexture() { texture_.release(); }
    FieldTexture(const FieldTexture&) = delete;
    FieldTexture& operator=(const FieldTexture&) = delete;
    GLuint name() const { return texture_.id(); }
    const Field& held() const { return held_; }

private:
    ffglex::Texture2D texture_;
    Field held_;
};

struct Mark {
    bool moving, rim, slopes;
    bool shadeVaries, shadeWhole;  // the finish's shadow over the tile
};

// A rectangle of field texels, inclusive.
struct Span {
    int ax, ay, bx, by;
};

// The texels whose bilinear footprints cover [lo, hi] with the marks' spare
// texel each side; `grow` texels more each side (negative: fewer), and the
// edges pushed by `nudge` texels, which keeps the GPU's rounding of an exact
// edge on the right side of the bound.
Span footprint(double lox, double loy, double hix, double hiy, int w, int h, int grow, double nudge) {
    auto lower = [&](double lo, int size) {
        lo = std::clamp(lo, 0.0, 1.0);
        return std::clamp(static_cast<int>(std::floor(lo * size - 0.5 - nudge)) - 1 - grow, 0, size - 1);
    };
    auto upper = [&](double hi, int size) {
        hi = std::clamp(hi, 0.0, 1.0);
        return std::clamp(static_cast<int>(std::floor(hi * size - 0.5 + nudge)) + 2 + grow, 0, size - 1);
    };
    return {lower(lox, w), lower(loy, h), upper(hix, w), upper(hiy, h)};
}

struct Setting {
    const char* name;
    float inertia;      // "Inertia" with the taps on, else 0
    bool splitMoving;
    bool finish;
    float studio3D;
    bool volume;
    bool lowPassed = false;  // the wrapper reads the low-passed field
};

// The marks' rule over footprints grown by `grow` texels (0 tight, kSlack
// loose); `tight` takes the doubtful texels (at the threshold within the
// GPU's rounding) as the cheaper kind, else as the dearer.
// With the low-passed field, the displacement is `low`'s rg, read where the
// pixels are; else `body`'s ba, read as far as the taps reach.
std::vector<Mark> reference(const Field& body, const Field& low, const Field& mask, int width, int height,
                            const Setting& s, int grow, bool tight) {
    const fx::Size grid{(width + 63) / 64, (height + 63) / 64};
    const double stepX = 64.0 / width, stepY = 64.0 / height;
    const double reachY = s.lowPassed ? 0.0 : 0.04,
                 reachX = s.lowPassed ? 0.0 : 0.04 * static_cast<double>(static_cast<float>(height) / static_cast<float>(width));
    const Field& moves = s.lowPassed ? low : body;
    // The low-passed field's half floats may round a length up.
    const double nudge = tight ? -1e-3 : 1e-3;
    const float rest = (s.lowPassed ? fx::kInertiaRest * 0.99f : fx::kInertiaRest) * (tight ? 1.0001f : 0.9999f);
    const float shift = fx::kInertiaCap * std::max(s.inertia, 0.0f) * 1.01f;
    const fx::RimBand band = fx::rimBand(s.studio3D);
    std::vector<Mark> marks;
    for (int ty = 0; ty < grid.h; ++ty)
        for (int tx = 0; tx < grid.w; ++tx) {
            const double lox = tx * stepX, loy = ty * stepY, hix = (tx + 1) * stepX, hiy = (ty + 1) * stepY;
            bool still = true;
            if (s.inertia > 0.0f) {
                const Span f = footprint(lox - reachX, loy - reachY, hix + reachX, hiy + reachY, moves.w, moves.h, grow, nudge);
                for (int y = f.ay; y <= f.by; ++y)
                    for (int x = f.ax; x <= f.bx; ++x) {
                        const RGBA& v = moves.at(x, y);
                        const float len = s.lowPassed ? std::sqrt(v.r * v.r + v.g * v.g) : std::sqrt(v.b * v.b + v.a * v.a);
                        // Not a number is never at rest.
                        if (tight ? len > rest || std::isnan(len) : !(len < rest)) still = false;
                    }
            }
            bool rim = true, slopes = true;
            if (s.finish) {
                const double ex = 2.0 / mask.w + (still ? 0.0 : shift), ey = 2.0 / mask.h + (still ? 0.0 : shift);
                const Span f = footprint(lox - ex, loy - ey, hix + ex, hiy + ey, mask.w, mask.h, grow, nudge);
                const RGBA v = mask.at(f.ax, f.ay);
                bool same = true, number = true;
                float bmin = v.b, bmax = v.b;
                for (int y = f.ay; y <= f.by; ++y)
                    for (int x = f.ax; x <= f.bx; ++x) {
                        const RGBA& m = mask.at(x, y);
                        same = same && m.r == v.r && m.g == v.g && m.b == v.b && m.a == v.a;
                        number = number && !std::isnan(m.b);
                        bmin = std::min(bmin, m.b);
                        bmax = std::max(bmax, m.b);
                    }
                rim = band.reach > 0.0f &&
                      !(number && (bmax <= band.centre - band.reach || bmin >= band.centre + band.reach));
                const bool keeps = !s.volume || v.b > 0.99f || v.r + 0.5f * v.g < 0.01f;
                slopes = !(same && keeps);
            }
            // The drop and contact shadows read the wide blur at these
            // offsets from the undisplaced pixel; doubtful texels sit at a
            // bound within the GPU's rounding.
            bool none = true, whole = true;
            for (const double* o : {kDropShadow, kContactShadow}) {
                const Span f = footprint(lox - o[0], loy - o[1], hix - o[0], hiy - o[1], mask.w, mask.h, grow, nudge);
                const float slack = tight ? 1e-6f : -1e-6f;
                for (int y = f.ay; y <= f.by; ++y)
                    for (int x = f.ax; x <= f.bx; ++x) {
                        const float b = mask.at(x, y).b;
                        none = none && b <= fx::kShadeFoot + slack;
                        whole = whole && b >= fx::kShadeTop - slack;
                    }
            }
            const bool varies = !s.finish || !(none || whole);
            marks.push_back({s.splitMoving && !still, rim, slopes, varies, !varies && whole});
        }
    return marks;
}

struct Fixture {
    const char* name;
    std::function<RGBA(int, int)> body, mask;
};

// Body fields hold the spring displacement in b and a; mask fields coverage,
// soft, wide blur and luma.
std::vector<Fixture> fixtures(int w, int h) {
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    return {
        {"ramps",
         [=](int x, int) { return RGBA{0, 0, 0.004f * static_cast<float>(x) / fw, 0.0f}; },
         [=](int x, int y) {
             const float b = std::clamp((static_cast<float>(x) - 0.5f * fw) / (0.25f * fw), 0.0f, 1.0f);
             return RGBA{y < h / 2 ? 1.0f : static_cast<float>(y) / fh, 0.0f, b, 0.5f};
         }},
        {"flat with one odd texel",
         [=](int x, int y) { return x == w * 5 / 8 && y == h / 3 ? RGBA{0, 0, 0.01f, 0} : RGBA{0, 0, 0, 0}; },
         [=](int x, int y) { return x == w / 5 && y == h * 3 / 4 ? RGBA{1, 0, 0.5f, 1} : RGBA{1, 0, 1, 1}; }},
        {"empty with not-a-number texels",
         [=](int x, int y) { return x == w / 2 && y == h / 2 ? RGBA{0, 0, kNaN, 0} : RGBA{0, 0, 0, 0}; },
         [=](int x, int y) {
             if (x == w / 6 && y == h / 6) return RGBA{0, 0, kNaN, 0};
             if (x == w * 5 / 6 && y == h * 5 / 6) return RGBA{kNaN, 0, 0, 0};
             return RGBA{0, 0, 0, 0};
         }},
        {"a displaced disc beside a covered one",
         [=](int x, int y) {
             const float d = std::hypot(static_cast<float>(x) - 0.4f * fw, static_cast<float>(y) - 0.5f * fh);
             return d < 0.12f * fw ? RGBA{0, 0, 0.006f, -0.004f} : RGBA{0, 0, 0.0004f, 0};
         },
         [=](int x, int y) {
             const float d = std::hypot(static_cast<float>(x) - 0.62f * fw, static_cast<float>(y) - 0.5f * fh);
             const float c = std::clamp((0.15f * fw - d) / 6.0f, 0.0f, 1.0f);
             return RGBA{c, 0.0f, c, c};
         }},
    };
}

const Setting kSettings[] = {
    {"the taps alone", 1.0f, true, false, 0.0f, false},
    {"taps, finish and volume", 1.0f, true, true, 1.0f, true},
    {"a light finish at rest", 0.0f, false, true, 0.3f, false},
    {"a strong inertia, the finish without its rim", 2.0f, false, true, 0.0f, true},
    {"the low-passed field and the finish", 1.0f, false, true, 1.0f, true, true},
    {"the low-passed field's moving tiles told", 1.0f, true, true, 1.0f, true, true},
};

const fx::Size kFields[] = {{480, 270}, {123, 77}};
const fx::Size kPictures[] = {{1920, 1080}, {3840, 2160}, {1000, 563}};

class TileMarks : public ::testing::Test {
protected:
    void SetUp() override {
        orutest::requireGL();
        ASSERT_TRUE(ffglex::initGLLoader());
        ASSERT_TRUE(quad_.Initialise());
        ASSERT_TRUE(tiles_.compile());
        glGenFramebuffers(1, &host_);
    }
    void TearDown() override {
        tiles_.release();
        quad_.Release();
        glDeleteFramebuffers(1, &host_);
    }
    std::vector<Mark> mark(const FieldTexture& body, const FieldTexture& mask, fx::Size picture, const Setting& s,
                           const FieldTexture* low = nullptr) {
        fx::TileFrame f;
        f.bodyField = body.name();
        f.inertiaField = low ? low->name() : 0;
        f.width = picture.w;
        f.height = picture.h;
        f.aspectYX = static_cast<float>(picture.h) / static_cast<float>(picture.w);
        f.inertia = s.inertia;
        f.splitMoving = s.splitMoving;
        f.finish = s.finish;
        f.maskField = mask.name();
        f.studio3D = s.studio3D;
        f.volume = s.volume;
        f.lowPassed = s.lowPassed;
        f.shade = true;
        f.field = fx::Size{body.held().w, body.held().h};
        glBindFramebuffer(GL_FRAMEBUFFER, host_);
        EXPECT_TRUE(tiles_.mark(host_, f, quad_));
        GLint bound = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), host_) << "the host's framebuffer is bound again";
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const std::vector<uint8_t> texels = orutest::readTileMarks(tiles_, tiles_.marks());
        const std::vector<uint8_t> shade = orutest::readTileMarks(tiles_, tiles_.shade());
        std::vector<Mark> marks;
        for (size_t i = 0; i < texels.size(); i += 4)
            marks.push_back(
                {texels[i] > 127, texels[i + 1] > 127, texels[i + 2] > 127, shade[i] > 127, shade[i + 1] > 127});
        return marks;
    }

    ffglex::FFGLScreenQuad quad_;
    fx::InertiaTiles tiles_;
    GLuint host_ = 0;
};

// Every mark of every fixture, setting, field and picture size lies between
// the rule over the tile's footprint and the rule over it grown by kSlack.
TEST_F(TileMarks, NeverLessThanTheRuleAndNotMuchMore) {
    for (const fx::Size& fs : kFields)
        for (const Fixture& fixture : fixtures(fs.w, fs.h)) {
            const FieldTexture body(fs.w, fs.h, fixture.body), mask(fs.w, fs.h, fixture.mask);
            // A low-passed field of the same displacement, where the wrapper reads it.
            const FieldTexture low(fs.w, fs.h, [&](int x, int y) {
                const RGBA d = fixture.body(x, y);
                return RGBA{d.b, d.a, 0.0f, 0.0f};
            });
            for (const Setting& s : kSettings)
                for (const fx::Size& p : kPictures) {
                    SCOPED_TRACE(std::string(fixture.name) + ", " + s.name + ", field " + std::to_string(fs.w) + "x" +
                                 std::to_string(fs.h) + ", picture " + std::to_string(p.w) + "x" + std::to_string(p.h));
                    const std::vector<Mark> got = mark(body, mask, p, s, &low);
                    const std::vector<Mark> least = reference(body.held(), low.held(), mask.held(), p.w, p.h, s, 0, true);
                    const std::vector<Mark> most =
                        reference(body.held(), low.held(), mask.held(), p.w, p.h, s, kSlack, false);
                    ASSERT_EQ(got.size(), least.size());
                    int wrong = 0;
                    for (size_t i = 0; i < got.size() && wrong < 4; ++i) {
                        const Mark& g = got[i];
                        const std::string tile = "tile " + std::to_string(i % static_cast<size_t>(tiles_.grid().w)) +
                                                 "," + std::to_string(i / static_cast<size_t>(tiles_.grid().w));
                        auto between = [&](bool value, bool lo, bool hi, const char* what) {
                            if (value >= lo && value <= hi) return;
                            ++wrong;
                            ADD_FAILURE() << tile << " " << what << ": marked " << value << ", the rule says "
                                          << (lo ? "yes" : hi ? "either" : "no");
                        };
                        between(g.moving, least[i].moving, most[i].moving, "moving");
                        between(g.rim, least[i].rim, most[i].rim, "rim");
                        between(g.slopes, least[i].slopes, most[i].slopes, "slopes");
                        between(g.shadeVaries, least[i].shadeVaries, most[i].shadeVaries, "shadow varies");
                        // One value: which one is never in doubt.
                        if (!g.shadeVaries && !least[i].shadeVaries) between(g.shadeWhole, least[i].shadeWhole, least[i].shadeWhole, "shadow whole");
                    }
                }
        }
}

// The cheap kinds still come out where they obviously should: a flat field
// gives flat tiles away from its odd texel, a still one still tiles, the
// rim only near the band, and the shadow one value: whole over a filled
// field, none over an empty one.
TEST_F(TileMarks, FlatAndStillFieldsGiveCheapTiles) {
    const int w = 480, h = 270;
    const std::vector<Fixture> all = fixtures(w, h);
    for (const int which : {1, 2}) {
        const Fixture& fixture = all[static_cast<size_t>(which)];
        SCOPED_TRACE(fixture.name);
        const FieldTexture body(w, h, fixture.body), mask(w, h, fixture.mask);
        const std::vector<Mark> got = mark(body, mask, {1920, 1080}, kSettings[1]);
        int flat = 0, still = 0, offRim = 0, oneShade = 0, wholeShade = 0;
        for (const Mark& m : got) {
            flat += !m.slopes;
            still += !m.moving;
            offRim += !m.rim;
            oneShade += !m.shadeVaries;
            wholeShade += m.shadeWhole;
        }
        // One odd texel reaches a few tiles of the 510.
        EXPECT_GE(flat, 470);
        EXPECT_GE(still, 480);
        EXPECT_GE(offRim, 470);
        EXPECT_GE(oneShade, 470);
        if (which == 1)
            EXPECT_EQ(wholeShade, oneShade);
        else
            EXPECT_EQ(wholeShade, 0);
    }
    // Nothing moves and nothing differs: every tile the cheapest kind.
    const FieldTexture body(w, h, [](int, int) { return RGBA{0, 0, 0.001f, 0.001f}; });
    const FieldTexture mask(w, h, [](int, int) { return RGBA{0, 0, 0, 0}; });
    for (const fx::Size& p : kPictures)
        for (const Mark& m : mark(body, mask, p, kSettings[1])) {
            ASSERT_FALSE(m.moving);
            ASSERT_FALSE(m.rim);
            ASSERT_FALSE(m.slopes);
            ASSERT_FALSE(m.shadeVaries);
            ASSERT_FALSE(m.shadeWhole);
        }
}

}  // namespace
