// The Print look on the GPU: each technique against its formula on flat
// pictures, the palettes, the silhouette, the layout's snapping and the
// reshuffle clock, and valid premultiplied output whatever the settings.
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "PrintFixture.h"
#include "support/TileMarks.h"

namespace printtest {
namespace {

constexpr float kTol = 2.0f / 255.0f;

// The palette table: ink 1, ink 2, ink 3, paper light, paper dark.
const unsigned kPalette[5][5] = {
    {0xca6c32, 0x1a5ec0, 0x111111, 0xf1e6d0, 0x0c0c0c},  // Riso
    {0x00a3e0, 0xe6007e, 0xffe600, 0xffffff, 0x101010},  // CMYK
    {0x2a2a2a, 0x6a6a6a, 0x000000, 0xefeae0, 0x0a0a0a},  // Newsprint
    {0xff2bd6, 0x00ffa3, 0x2b6bff, 0xf7f7f7, 0x050505},  // Neon
    {0xffffff, 0x9fd3ff, 0x0a2a7a, 0x1d4fbf, 0x06163f},  // Blueprint
};

// The glyphs as drawn, top row first: space . : - + * # @
const char* const kGlyphRows[8][5] = {
    {"00000", "00000", "00000", "00000", "00000"}, {"00000", "00000", "00000", "00000", "00100"},
    {"00000", "00100", "00000", "00100", "00000"}, {"00000", "00000", "01110", "00000", "00000"},
    {"00000", "00100", "01110", "00100", "00000"}, {"10101", "01110", "11111", "01110", "10101"},
    {"01010", "11111", "01010", "11111", "01010"}, {"01110", "10001", "10111", "10000", "01111"},
};

const int kBayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

float smooth(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
float fract(float x) { return x - std::floor(x); }
Colour mix(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Colour pal(int p, int j) { return hexColour(kPalette[p][j]); }

// Where one pixel of the pattern lies and what the formula gives there; a
// pixel whose centre sits on a hard step of the pattern is not compared.
struct Expect {
    Colour colour;
    bool compare = true;
};
bool nearStep(float v, float margin) {
    const float f = fract(v);
    return f < margin || f > 1.0f - margin;
}

}  // namespace

class PrintLook : public PrintFixture {
protected:
    // Landscape, as the fields are a fixed width: a 30-pixel cell at 1080
    // lines is 6 pixels here.
    static constexpr int kW = 384, kH = 216;
    static constexpr float kCellSize = 30.0f;

    // Renders a flat grey picture of byte value `grey` with the block choice
    // pinned, and compares every pixel with `expect(P, L)`.
    void checkTechnique(const char* what, float h0, float h1, float h2, uint8_t grey, int palette,
                        const std::function<Expect(float Px, float Py, float L)>& expect) {
        if (!pinned_) pinned_ = make<PinnedPrint>(kW, kH);
        PinnedPrint* fx = pinned_.get();
        fx->h[0] = h0;
        fx->h[1] = h1;
        fx->h[2] = h2;
        set(*fx, "Palette", float(palette));
        set(*fx, "Cell_Size", kCellSize);
        set(*fx, "Contrast", 0.0f);
        set(*fx, "Keep", 0.0f);
        set(*fx, "Gutter", 0.0f);
        setInput(flat(kW, kH, grey, grey, grey));
        const oruhost::PremultipliedImage out = render(*fx, 1.0);
        const float L = float(grey) / 255.0f;
        int compared = 0, wrong = 0;
        for (int row = 0; row < kH; ++row)
            for (int x = 0; x < kW; ++x) {
                const int y = kH - 1 - row;
                const Expect e = expect((float(x) + 0.5f) / float(kH), (float(y) + 0.5f) / float(kH), L);
                if (!e.compare) continue;
                ++compared;
                const float* got = out.at(x, row);
                const float d = std::max({std::fabs(got[0] - e.colour.r), std::fabs(got[1] - e.colour.g),
                                          std::fabs(got[2] - e.colour.b), std::fabs(got[3] - 1.0f)});
                if (d > kTol && wrong++ < 3)
                    ADD_FAILURE() << what << " at pixel " << x << ", " << y << ": got " << got[0] << " " << got[1]
                                  << " " << got[2] << " " << got[3] << ", expected " << e.colour.r << " "
                                  << e.colour.g << " " << e.colour.b;
            }
        EXPECT_EQ(wrong, 0) << what;
        EXPECT_GT(compared, kW * kH / 2) << what << ": too few pixels away from pattern steps";
    }

    Instance<PinnedPrint> pinned_;

    static float cs() { return kCellSize / 1080.0f; }
    static float px() { return 1.0f / float(kH); }
    static float tech(int t) { return (float(t) + 0.5f) / 6.0f; }
};

TEST(PrintSetup, FrameworkSettings) {
    // The shader names neither the body velocity nor the spring, so the
    // framework displaces it; the framework owns its motion group; it asks for no
    // pre-pass, state or history.
    Print print;
    EXPECT_TRUE(print.HasGenericInertia());
    EXPECT_TRUE(print.UsesMotionField());
    EXPECT_TRUE(print.OwnsMotionParams());
    EXPECT_EQ(print.GetAutomaticMaterial(), 2);
    EXPECT_FALSE(print.HasPre());
    EXPECT_FALSE(print.HasState());
    EXPECT_EQ(print.GetHistoryCount(), 0);
    EXPECT_EQ(print.GetNumParams(), 25u);
}

TEST_F(PrintLook, LineScreenBandWidensWithDarkness) {
    for (uint8_t grey : {uint8_t(51), uint8_t(128), uint8_t(204), uint8_t(255)})
        for (float swap : {0.2f, 0.8f}) {
            const Colour ink1 = pal(0, swap < 0.5f ? 1 : 0);
            checkTechnique("line screen", tech(0), swap, 0.5f, grey, 0, [&](float, float Py, float L) {
                const float fy = fract(Py / cs()) - 0.5f;
                const float w = (1.0f - L) * 0.5f;
                // White has bands of width 0: no dark paper at all.
                const float ln = w > 0.0f ? 1.0f - smooth(w - px() / cs(), w + px() / cs(), std::fabs(fy)) : 0.0f;
                return Expect{mix(ink1, pal(0, 4), ln)};
            });
        }
}

TEST_F(PrintLook, HalftoneDotsOnA45DegreeScreen) {
    const float c = std::cos(0.785f), s = std::sin(0.785f);
    for (uint8_t grey : {uint8_t(77), uint8_t(180), uint8_t(255)})
        for (float background : {0.2f, 0.8f}) {
            const Colour paper = background < 0.5f ? pal(1, 4) : pal(1, 3);
            checkTechnique("halftone", tech(1), 0.7f, background, grey, 1, [&](float Px, float Py, float L) {
                const float pitch = cs() * 1.2f;
                const float rx = (c * Px - s * Py) / pitch, ry = (s * Px + c * Py) / pitch;
                const float dx = rx - (std::floor(rx) + 0.5f), dy = ry - (std::floor(ry) + 0.5f);
                const float rr = std::sqrt(1.0f - L) * 0.62f;
                const float aa = px() / pitch;
                // White has dots of radius 0: no ink at all.
                const float dot = rr > 0.0f ? 1.0f - smooth(rr - aa, rr + aa, std::sqrt(dx * dx + dy * dy)) : 0.0f;
                return Expect{mix(paper, pal(1, 1), dot)};  // not swapped: ink 2 is the palette's second
            });
        }
}

TEST_F(PrintLook, WhiteGetsNoDotsAndNoLines) {
    // Luminance 1: halftone dots of radius 0 and line bands of width 0 put
    // no ink anywhere, the dot and row centres included.
    const struct {
        const char* name;
        int technique;
        float h1, h2;
        Colour everywhere;
    } cases[] = {
        {"halftone on dark paper", 1, 0.7f, 0.2f, pal(0, 4)},
        {"halftone on light paper", 1, 0.7f, 0.8f, pal(0, 3)},
        {"line screen", 0, 0.7f, 0.5f, pal(0, 0)},
        {"line screen, inks swapped", 0, 0.2f, 0.5f, pal(0, 1)},
    };
    for (const auto& c : cases)
        checkTechnique(c.name, tech(c.technique), c.h1, c.h2, 255, 0,
                       [&](float, float, float) { return Expect{c.everywhere}; });
}

TEST_F(PrintLook, GlyphsFromDarkToBright) {
    // 20/255 is below one eighth: the space glyph; 128/255: plus; white: the at sign.
    const struct {
        uint8_t grey;
        int glyph;
    } cases[] = {{20, 0}, {100, 3}, {128, 4}, {255, 7}};
    for (const auto& k : cases)
        for (float foreground : {0.2f, 0.8f}) {
            const Colour fg = foreground < 0.5f ? pal(2, 3) : pal(2, 0);
            checkTechnique("glyphs", tech(2), 0.7f, foreground, k.grey, 2, [&](float Px, float Py, float) {
                const float gc = cs() * 1.4f;
                const float lx = fract(Px / gc) * 6.0f, ly = fract(Py / gc) * 6.0f;
                if (nearStep(lx, 0.1f) || nearStep(ly, 0.1f)) return Expect{{0, 0, 0}, false};
                const int gx = int(lx), gy = 4 - int(ly);
                const bool on = gx < 5 && gy >= 0 && gy < 5 && kGlyphRows[k.glyph][gy][gx] == '1';
                return Expect{on ? fg : pal(2, 4)};
            });
        }
}

TEST_F(PrintLook, InkDrawingOnAFlatPicture) {
    // No edges anywhere: only the darkness term, in the palette's third ink
    // (black for Newsprint).
    for (uint8_t grey : {uint8_t(20), uint8_t(41), uint8_t(128)})
        checkTechnique("ink drawing", tech(3), 0.7f, 0.5f, grey, 2, [&](float, float, float L) {
            const float dark = 1.0f - smooth(0.12f, 0.2f, L);
            return Expect{mix(pal(2, 3), pal(2, 2), dark)};
        });
}

// A straight step between two greys across the picture, along each axis.
// Each neighbour read lies 1.5 pixels off, where the filter averages two
// texels: only the two pixels either side of the step see one grey on each
// side (Sobel 4 x the step), the next ones out see half the step at most,
// below the edge's threshold. The step is small enough that the edge term
// lands inside its smoothstep, so a lost or misplaced neighbour shows.
TEST_F(PrintLook, InkDrawingEdgeAcrossAStep) {
    if (!pinned_) pinned_ = make<PinnedPrint>(kW, kH);
    PinnedPrint* fx = pinned_.get();
    fx->h[0] = tech(3);
    fx->h[1] = 0.7f;
    fx->h[2] = 0.5f;
    set(*fx, "Palette", 2.0f);
    set(*fx, "Contrast", 0.0f);
    set(*fx, "Keep", 0.0f);
    set(*fx, "Gutter", 0.0f);
    const uint8_t a = 115, b = 140;
    const float edge = smooth(0.25f, 0.6f, 4.0f * float(b - a) / 255.0f);
    const Colour inked = mix(pal(2, 3), pal(2, 2), edge);
    for (bool vertical : {true, false}) {
        SCOPED_TRACE(vertical ? "a vertical step" : "a horizontal step");
        const int at = vertical ? kW / 2 : kH / 2;  // first column or row of the lighter grey
        oruhost::Image picture{kW, kH, {}};
        for (int row = 0; row < kH; ++row)
            for (int col = 0; col < kW; ++col) {
                const uint8_t g = (vertical ? col : row) < at ? a : b;
                picture.rgba.insert(picture.rgba.end(), {g, g, g, 255});
            }
        setInput(picture);
        const oruhost::PremultipliedImage out = render(*fx, 1.0);
        int wrong = 0;
        for (int row = 0; row < kH; ++row)
            for (int col = 0; col < kW; ++col) {
                const int across = vertical ? col : row;
                const Colour want = (across == at - 1 || across == at) ? inked : pal(2, 3);
                const float* got = out.at(col, row);
                const float d = std::max(
                    {std::fabs(got[0] - want.r), std::fabs(got[1] - want.g), std::fabs(got[2] - want.b)});
                if (d > kTol && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << col << ", row " << row << ": got " << got[0] << " " << got[1] << " "
                                  << got[2] << ", expected " << want.r << " " << want.g << " " << want.b;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(PrintLook, PosterisationBandsInEveryPalette) {
    for (int p = 0; p < 5; ++p) {
        const struct {
            uint8_t grey;
            int colour;
        } bands[] = {{40, 4}, {83, 4}, {86, 0}, {166, 0}, {170, 3}, {250, 3}};
        for (const auto& band : bands)
            checkTechnique("posterisation", tech(4), 0.7f, 0.5f, band.grey, p,
                           [&](float, float, float) { return Expect{pal(p, band.colour)}; });
        // Swapped inks put the second ink in the middle band.
        checkTechnique("posterisation, swapped", tech(4), 0.2f, 0.5f, 128, p,
                       [&](float, float, float) { return Expect{pal(p, 1)}; });
    }
}

TEST_F(PrintLook, OrderedDitherAgainstTheBayerMatrix) {
    for (uint8_t grey : {uint8_t(60), uint8_t(128), uint8_t(200)})
        checkTechnique("dither", tech(5), 0.7f, 0.5f, grey, 3, [&](float Px, float Py, float L) {
            const float step = cs() * 0.5f;
            if (nearStep(Px / step, 0.05f) || nearStep(Py / step, 0.05f)) return Expect{{0, 0, 0}, false};
            const int bx = int(std::floor(Px / step)) % 4, by = int(std::floor(Py / step)) % 4;
            const float threshold = (float(kBayer[bx + 4 * by]) + 0.5f) / 16.0f;
            return Expect{L > threshold ? pal(3, 3) : pal(3, 1)};
        });
}

TEST_F(PrintLook, ContrastStretchesLuminanceAroundTheMiddle) {
    // 153/255 = 0.6: the middle band without contrast, light paper with
    // Contrast 1 ((0.6 - 0.5) x 3.5 + 0.5 = 0.85).
    for (float contrast : {0.0f, 1.0f}) {
        auto fx = make<PinnedPrint>(64, 36);
        fx->h[0] = tech(4);
        fx->h[1] = 0.7f;
        set(*fx, "Contrast", contrast);
        set(*fx, "Gutter", 0.0f);
        set(*fx, "Keep", 0.0f);
        setInput(flat(64, 36, 153, 153, 153));
        const float* got = render(*fx, 1.0).at(32, 18);
        const Colour want = pal(0, contrast > 0.5f ? 3 : 0);
        EXPECT_NEAR(got[0], want.r, kTol) << "Contrast " << contrast;
        EXPECT_NEAR(got[1], want.g, kTol) << "Contrast " << contrast;
        EXPECT_NEAR(got[2], want.b, kTol) << "Contrast " << contrast;
    }
}

TEST_F(PrintLook, PaletteValueIsLimitedToTheTable) {
    const struct {
        float value;
        int palette;
    } cases[] = {{-3.0f, 0}, {0.4f, 0}, {3.6f, 4}, {4.0f, 4}, {9.0f, 4}};
    for (const auto& k : cases) {
        auto fx = make<PinnedPrint>(64, 36);
        fx->h[0] = tech(4);
        fx->h[1] = 0.7f;
        fx->overridePalette = true;
        fx->palette = k.value;
        set(*fx, "Gutter", 0.0f);
        set(*fx, "Keep", 0.0f);
        set(*fx, "Contrast", 0.0f);
        setInput(flat(64, 36, 20, 20, 20));
        const float* got = render(*fx, 1.0).at(32, 18);
        const Colour want = pal(k.palette, 4);
        EXPECT_NEAR(got[0], want.r, kTol) << "Palette " << k.value;
        EXPECT_NEAR(got[1], want.g, kTol) << "Palette " << k.value;
        EXPECT_NEAR(got[2], want.b, kTol) << "Palette " << k.value;
    }
}

TEST_F(PrintLook, TransparentOutsideTheSubject) {
    // The subject from the picture's alpha: its left half is transparent.
    constexpr int w = 96, h = 64;
    oruhost::Image picture = ramps(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x) picture.rgba[size_t(y * w + x) * 4 + 3] = 0;
    for (float blocky : {0.0f, 1.0f}) {
        auto fx = make(w, h);
        set(*fx, "Scope", 1.0f);        // Person
        set(*fx, "Mask_Source", 0.0f);  // the input's alpha
        set(*fx, "Blocky_Edge", blocky);
        setInput(picture);
        const oruhost::PremultipliedImage out = render(*fx, 2.0);
        // Pattern cells are 7/1080 of the height: well under a pixel here.
        for (int row = 0; row < h; ++row) {
            for (int x = 0; x < w / 2 - 2; ++x) {
                const float* p = out.at(x, row);
                ASSERT_TRUE(p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f && p[3] == 0.0f)
                    << "pixel " << x << ", row " << row << " outside the subject, Blocky_Edge " << blocky;
            }
            for (int x = w / 2 + 2; x < w; ++x)
                ASSERT_NEAR(out.at(x, row)[3], 1.0f, 1e-3f) << "pixel " << x << ", row " << row << " inside";
        }
    }
}

TEST_F(PrintLook, BlockyEdgeMixesThePixelAndTheCellMaskOnASoftEdge) {
    // A soft alpha edge rising 2/255 a pixel: the mask of a cell's centre,
    // between its third and fourth pixels of six, is then a whole byte.
    constexpr int w = 384, h = 216;
    const auto alphaByte = [](int x) { return std::clamp(2 * (x - 128), 0, 255); };
    oruhost::Image picture = ramps(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) picture.rgba[size_t(y * w + x) * 4 + 3] = static_cast<uint8_t>(alphaByte(x));
    setInput(picture);
    for (float blocky : {0.0f, 0.35f, 1.0f}) {
        auto fx = make(w, h);
        set(*fx, "Scope", 1.0f);        // Person
        set(*fx, "Mask_Source", 0.0f);  // the input's alpha
        set(*fx, "Cell_Size", 30.0f);   // 6-pixel cells at 216 lines
        set(*fx, "Blocky_Edge", blocky);
        const oruhost::PremultipliedImage out = render(*fx, 2.0);
        int soft = 0;
        for (int x = 0; x < w; ++x) {
            const float pixel = float(alphaByte(x)) / 255.0f;
            const int cell = x / 6;
            const float centre = float(alphaByte(6 * cell + 2) + alphaByte(6 * cell + 3)) / 510.0f;
            const float body = smooth(0.45f, 0.55f, pixel + (centre - pixel) * blocky);
            const float want = body < 0.002f ? 0.0f : body;
            soft += want > 0.05f && want < 0.95f;
            for (int row : {3, 100, 200})
                ASSERT_NEAR(out.at(x, row)[3], want, 2e-3f)
                    << "pixel " << x << ", row " << row << ", Blocky_Edge " << blocky << ": pixel mask " << pixel
                    << ", cell mask " << centre;
        }
        EXPECT_GE(soft, 3) << "an edge to look at, Blocky_Edge " << blocky;
    }
}

TEST_F(PrintLook, KeepOneShowsTheWarmedPhotograph) {
    constexpr int w = 96, h = 64;
    const oruhost::Image picture = ramps(w, h);
    auto fx = make(w, h);
    set(*fx, "Keep", 1.0f);
    set(*fx, "Gutter", 0.0f);
    setInput(picture);
    const oruhost::PremultipliedImage out = render(*fx, 3.0);
    const float warm[3] = {1.05f, 0.98f, 0.9f};
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const float src = float(picture.rgba[size_t(row * w + x) * 4 + size_t(c)]) / 255.0f;
                const float want = std::min(src * (1.0f + warm[c]) * 0.5f, 1.0f);
                ASSERT_NEAR(out.at(x, row)[c], want, kTol) << "pixel " << x << ", row " << row << ", channel " << c;
            }
}

TEST_F(PrintLook, GuttersLieOnTheSnapGrid) {
    // 20-pixel cells at 1080 lines are 4 pixels at 216: blocks are cut every
    // 8 pixels, and a gutter takes the pixel on each side of a cut.
    constexpr int w = 384, h = 216, snap = 8;
    for (float blockSize : {0.03f, 0.3f}) {
        auto fx = make(w, h);
        set(*fx, "Cell_Size", 20.0f);
        set(*fx, "Block_Size", blockSize);
        set(*fx, "Keep", 1.0f);
        set(*fx, "Gutter", 1.0f);
        setInput(flat(w, h, 255, 255, 255));
        const oruhost::PremultipliedImage out = render(*fx, 4.0);
        const Colour dark = pal(0, 4);
        const auto isGutter = [&](int x, int row) {
            const float* p = out.at(x, row);
            return std::fabs(p[0] - dark.r) < kTol && std::fabs(p[1] - dark.g) < kTol &&
                   std::fabs(p[2] - dark.b) < kTol;
        };
        const auto onCut = [&](int v) { return v % snap == 0 || v % snap == snap - 1; };
        int gutters = 0;
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x) {
                if (!isGutter(x, row)) continue;
                ++gutters;
                const int y = h - 1 - row;
                ASSERT_TRUE(onCut(x) || onCut(y)) << "gutter off the grid at " << x << ", " << y;
            }
        EXPECT_GT(gutters, w + h) << "Block_Size " << blockSize;
        if (blockSize < 0.05f) {
            // The base blocks are two snap steps: every 16th column is a cut
            // from top to bottom.
            for (int x = 16; x < w; x += 16)
                for (int row = 0; row < h; ++row)
                    ASSERT_TRUE(isGutter(x, row) && isGutter(x - 1, row)) << "column " << x << ", row " << row;
            // And no less: at the odd multiples of 8 pixels only the blocks
            // that split there are cut (one-step blocks would be cut at all).
            int uncut = 0;
            for (int x = 8; x < w; x += 16)
                for (int row = 0; row < h; ++row) uncut += !isGutter(x, row) && !isGutter(x - 1, row);
            EXPECT_GT(uncut, h) << "blocks of a single snap step";
        }
    }
}

TEST_F(PrintLook, ShuffleZeroFreezesTheBlocks) {
    constexpr int w = 96, h = 64;
    setInput(ramps(w, h));
    for (float shuffle : {0.0f, 4.0f}) {
        auto fx = make(w, h);
        set(*fx, "Shuffle", shuffle);
        set(*fx, "Keep", 0.0f);
        const oruhost::PremultipliedImage a = render(*fx, 0.5);
        const oruhost::PremultipliedImage b = render(*fx, 37.25);
        if (shuffle == 0.0f)
            EXPECT_EQ(oruhost::maxDifference(a, b), 0.0f);
        else
            EXPECT_GT(oruhost::maxDifference(a, b), 0.1f);
    }
}

TEST_F(PrintLook, BeatSyncChangesEveryBlockOnTheBeat) {
    constexpr int w = 96, h = 64;
    setInput(ramps(w, h));
    auto fx = make(w, h);
    set(*fx, "Shuffle", 1.0f);
    set(*fx, "Keep", 0.0f);
    set(*fx, "Beat_Sync", 1.0f);
    // Bar phases 0.02 to 0.2 are beats 0.08 to 0.8, all before the first
    // beat; the time jumps about meanwhile.
    const oruhost::PremultipliedImage first = render(*fx, 0.0, 0.02f);
    const oruhost::PremultipliedImage sameBeat = render(*fx, 5.0, 0.1f);
    const oruhost::PremultipliedImage lastBeforeBeat = render(*fx, 9.5, 0.2f);
    const oruhost::PremultipliedImage nextBeat = render(*fx, 9.6, 0.3f);
    EXPECT_EQ(oruhost::maxDifference(first, sameBeat), 0.0f);
    EXPECT_EQ(oruhost::maxDifference(first, lastBeforeBeat), 0.0f);
    EXPECT_GT(oruhost::maxDifference(first, nextBeat), 0.1f);

    // Off the beat the same times reshuffle on their own.
    auto free = make(w, h);
    set(*free, "Shuffle", 1.0f);
    set(*free, "Keep", 0.0f);
    EXPECT_GT(oruhost::maxDifference(render(*free, 0.0, 0.02f), render(*free, 5.0, 0.1f)), 0.1f);
}

TEST_F(PrintLook, ValidPremultipliedOutputForAnySettings) {
    constexpr int w = 80, h = 48;
    std::mt19937 rng(20261213);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    oruhost::Image picture{w, h, {}};
    for (int i = 0; i < w * h * 4; ++i) picture.rgba.push_back(static_cast<uint8_t>(rng() & 255u));
    setInput(picture);
    auto fx = make(w, h);
    for (int set_ = 0; set_ < 24; ++set_) {
        for (const auto& p : fx->GetParams()) {
            const ffgl::RangeStruct r = p->GetRange();
            p->SetValue(r.min + (r.max - r.min) * unit(rng));
        }
        std::string settings;
        for (const auto& p : fx->GetParams()) settings += p->GetName() + "=" + p->DisplayText() + " ";
        const double t0 = 100.0 * double(unit(rng));
        for (int frame = 0; frame < 3; ++frame) {
            const oruhost::PremultipliedImage out = render(*fx, t0 + frame / 60.0, unit(rng));
            const oruhost::PremultipliedVerdict verdict = oruhost::checkPremultiplied(out, 1e-6f);
            ASSERT_TRUE(verdict.valid()) << verdict.describe() << "\nwith " << settings;
        }
    }
}

}  // namespace printtest

namespace printtest {

// Where the inertia cannot move the picture the main pass draws without the
// nine taps, tile by tile; the frame must be the one drawn whole, to the bit,
// for every version of the program, while a moving picture drags some tiles.
TEST_F(PrintLook, InertiaTilesDrawTheWholeFrame) {
    constexpr int w = 640, h = 360;
    const std::vector<std::vector<std::pair<const char*, float>>> settings = {
        {},
        {{"Studio_3D", 0.6f}, {"Volume_3D", 0.7f}},
        {{"Palette", 1.0f}, {"Blocky_Edge", 1.0f}, {"Keep", 0.1f}},
    };
    // A stripe pattern whose left half slides right and then stops, so the
    // spring displacement lies on part of the frame only.
    auto picture = [&](int frame) {
        oruhost::Image image = ramps(w, h);
        const int shift = std::min(frame, 5) * 6;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w / 2; ++x) {
                const bool on = ((x - shift) / 9 + y / 14) % 2 == 0;
                uint8_t* p = &image.rgba[static_cast<size_t>(y * w + x) * 4];
                p[0] = on ? 240 : 20;
                p[1] = on ? 200 : 40;
            }
        return image;
    };
    for (const auto& s : settings) {
        auto tiled = make(w, h), whole = make(w, h), still = make(w, h);
        whole->mainStage().setInertiaTiles(false);
        for (FXBase* fx : {tiled.get(), whole.get(), still.get()}) {
            set(*fx, "Inertia", fx == still.get() ? 0.0f : 2.0f);
            for (const auto& p : s) set(*fx, p.first, p.second);
        }
        float moved = 0.0f;
        for (int frame = 0; frame < 9; ++frame) {
            setInput(picture(frame));
            const double t = 1.0 + frame / 60.0;
            const oruhost::PremultipliedImage a = render(*tiled, t), b = render(*whole, t), c = render(*still, t);
            EXPECT_TRUE(tiled->mainStage().drewTiles());
            EXPECT_FALSE(whole->mainStage().drewTiles());
            ASSERT_EQ(oruhost::maxDifference(a, b), 0.0f) << "frame " << frame << ", setting " << (&s - &settings[0]);
            moved = std::max(moved, oruhost::maxDifference(b, c));
        }
        EXPECT_GT(moved, 0.1f) << "the inertia moved nothing; nothing was compared";
    }
}

}  // namespace printtest

namespace printtest {

// Flat paper with a transparent hole and a half-covered band, and a ringed
// disc sliding over it: flat fields, the rim's band along the outlines, and
// a moving body that drags some tiles.
oruhost::Image slidingDisc(int w, int h, int frame) {
    oruhost::Image image{w, h, {}};
    image.rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    const float cx = static_cast<float>(w) * (0.3f + 0.04f * static_cast<float>(std::min(frame, 6)));
    const float cy = static_cast<float>(h) * 0.5f, r = static_cast<float>(h) * 0.22f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &image.rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
            const bool hole = x > w * 3 / 4 && y > h / 2;
            const bool half = x < w / 6 && y > h / 3;
            p[0] = x < w / 2 ? 200 : 60;
            p[1] = 150;
            p[2] = y < h / 3 ? 90 : 220;
            p[3] = hole ? 0 : half ? 128 : 255;
            const float d = std::hypot(static_cast<float>(x) + 0.5f - cx, static_cast<float>(y) + 0.5f - cy);
            if (d < r) {
                const bool ring = static_cast<int>(d / (0.04f * static_cast<float>(h))) % 2 == 0;
                p[0] = ring ? 240 : 30;
                p[1] = ring ? 40 : 200;
                p[2] = 120;
                p[3] = 255;
            }
        }
    return image;
}

// Where the mask field is flat the main pass leaves out the finish's slopes
// and the volume look, where the wide blur stays off the rim's band the
// rim, and in still tiles where the shadow is one value its reads: the frame
// must be the one drawn without those tiles, within the rounding of the
// volume look's round trip, and every kind of tile must have been drawn.
TEST_F(PrintLook, FinishTilesDrawTheWholeFrame) {
    struct Setting {
        const char* name;
        int w, h;
        std::vector<std::pair<const char*, float>> values;
        bool rim;  // the rim is on, so tiles without it are told apart
        bool reveal = false;
    };
    const std::vector<Setting> settings = {
        {"3D finish and volume", 640, 360, {{"Studio_3D", 1.0f}, {"Volume_3D", 1.0f}}, true},
        {"a lighter finish", 640, 360, {{"Studio_3D", 0.6f}, {"Volume_3D", 0.7f}, {"Inertia", 2.0f}}, true},
        {"finish alone, at rest", 640, 360, {{"Studio_3D", 0.3f}, {"Inertia", 0.0f}}, true},
        {"with the motion reveal", 640, 360, {{"Studio_3D", 1.0f}, {"Volume_3D", 1.0f}, {"Motion_Mode", 1.0f}}, true, true},
        // Above four megapixels the displacement comes from the low-passed field.
        {"a large picture", 2600, 1560, {{"Studio_3D", 1.0f}, {"Volume_3D", 1.0f}}, true},
    };
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.name);
        auto tiled = make(s.w, s.h), whole = make(s.w, s.h), bare = make(s.w, s.h);
        whole->mainStage().setFinishTiles(false);
        for (FXBase* fx : {tiled.get(), whole.get(), bare.get()}) {
            set(*fx, "Scope", 1.0f);
            set(*fx, "Inertia", 1.0f);
            if (fx != bare.get())
                for (const auto& p : s.values) set(*fx, p.first, p.second);
        }
        int kinds[3] = {0, 0, 0};  // plain, without the rim, with it
        int shades[3] = {0, 0, 0};  // no shadow, a whole one, one that varies
        float worst = 0.0f, finish = 0.0f;
        for (int frame = 0; frame < 8; ++frame) {
            setInput(slidingDisc(s.w, s.h, frame));
            const double t = 1.0 + frame / 60.0;
            const oruhost::PremultipliedImage a = render(*tiled, t), b = render(*whole, t), c = render(*bare, t);
            ASSERT_TRUE(tiled->mainStage().drewFinishTiles()) << "frame " << frame;
            EXPECT_TRUE(tiled->mainStage().drewPointTiles()) << "frame " << frame;
            EXPECT_FALSE(whole->mainStage().drewFinishTiles());
            worst = std::max(worst, oruhost::maxDifference(a, b));
            finish = std::max(finish, oruhost::maxDifference(b, c));
            const fx::InertiaTiles& tiles = tiled->mainStage().tiles();
            const std::vector<uint8_t> marks = orutest::readTileMarks(tiles, tiles.marks());
            for (size_t i = 0; i < marks.size(); i += 4) {
                const bool rim = marks[i + 1] > 127, slopes = marks[i + 2] > 127;
                ++kinds[rim ? 2 : slopes ? 1 : 0];
            }
            // Not with the motion reveal, whose versions read the shadow.
            EXPECT_EQ(tiled->mainStage().drewShadeTiles(), !s.reveal) << "frame " << frame;
            if (!tiled->mainStage().drewShadeTiles()) continue;
            const std::vector<uint8_t> shade = orutest::readTileMarks(tiles, tiles.shade());
            for (size_t i = 0; i < shade.size(); i += 4) ++shades[shade[i] > 127 ? 2 : shade[i + 1] > 127 ? 1 : 0];
        }
        // The volume look gives back its input up to float rounding.
        EXPECT_LE(worst, 1e-4f);
        EXPECT_GT(finish, 0.1f) << "the finish changed nothing; nothing was compared";
        EXPECT_GT(kinds[0], 0) << "no flat tiles";
        EXPECT_GT(kinds[1], 0) << "no tiles without the rim";
        EXPECT_EQ(kinds[2] > 0, s.rim) << "tiles with the rim";
        if (!s.reveal) {
            EXPECT_GT(shades[0], 0) << "no tiles without a shadow";
            EXPECT_GT(shades[1], 0) << "no tiles with a whole shadow";
            EXPECT_GT(shades[2], 0) << "no tiles where the shadow varies";
        }
    }
    // The volume look alone is drawn whole.
    auto volume = make(640, 360);
    set(*volume, "Scope", 1.0f);
    set(*volume, "Volume_3D", 1.0f);
    setInput(slidingDisc(640, 360, 0));
    render(*volume, 1.0);
    EXPECT_FALSE(volume->mainStage().drewFinishTiles());
}

// With "Motion" 1 the reveal shows the source alone wherever nothing moved:
// the tiles whose history reads stay at or below the reveal's threshold are
// drawn with the source program. The frame must be the one drawn without
// them, bit for bit, and the tiles taken for the source must be ones no
// pixel's bilinear history read could lift above the threshold.
TEST_F(PrintLook, RevealTilesDrawTheWholeFrame) {
    struct Setting {
        const char* name;
        int w, h;
        std::vector<std::pair<const char*, float>> values;
        int frames;  // the disc stops after six; its trail then fades through the threshold
    };
    const std::vector<Setting> settings = {
        {"the reveal alone, at rest", 640, 360, {{"Inertia", 0.0f}}, 40},
        {"with the inertia's taps", 640, 360, {{"Inertia", 1.0f}}, 10},
        {"with the 3D finish", 640, 360, {{"Studio_3D", 1.0f}, {"Volume_3D", 1.0f}}, 10},
        {"scaled to half", 640, 360, {{"Render_Scale", 3.0f}}, 10},
        {"an odd size, no debris", 333, 197, {{"Debris", 0.0f}}, 10},
    };
    constexpr int kTile = fx::InertiaTiles::kTilePixels;
    for (const Setting& s : settings) {
        SCOPED_TRACE(s.name);
        auto tiled = make(s.w, s.h), whole = make(s.w, s.h);
        whole->mainStage().setRevealTiles(false);
        for (FXBase* fx : {tiled.get(), whole.get()}) {
            set(*fx, "Scope", 1.0f);
            set(*fx, "Motion_Mode", 1.0f);
            for (const auto& p : s.values) set(*fx, p.first, p.second);
        }
        int source = 0, effect = 0;
        for (int frame = 0; frame < s.frames; ++frame) {
            SCOPED_TRACE(frame);
            setInput(slidingDisc(s.w, s.h, frame));
            const double t = 1.0 + frame / 60.0;
            const oruhost::PremultipliedImage a = render(*tiled, t), b = render(*whole, t);
            EXPECT_FALSE(whole->mainStage().drewRevealTiles());
            EXPECT_EQ(oruhost::maxDifference(a, b), 0.0f);
            if (!tiled->mainStage().drewRevealTiles()) continue;

            // The history the frame read, and the tiles it marked.
            const ffglex::FFGLFBO& history = tiled->inputStage().history().current();
            const int hw = history.GetWidth(), hh = history.GetHeight();
            std::vector<uint8_t> trail(static_cast<size_t>(hw) * static_cast<size_t>(hh) * 4);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, history.GetGLID());
            glReadPixels(0, 0, hw, hh, GL_RGBA, GL_UNSIGNED_BYTE, trail.data());
            const fx::InertiaTiles& tiles = tiled->mainStage().tiles();
            const fx::Size grid = tiles.grid();
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            const std::vector<uint8_t> marks = orutest::readTileMarks(tiles, tiles.marks());
            // The picture the main pass drew: the host's, or the internal size.
            const int pw = static_cast<int>(std::lround(1.0f / tiles.stepX() * kTile));
            const int ph = static_cast<int>(std::lround(1.0f / tiles.stepY() * kTile));
            for (int ty = 0; ty < grid.h; ++ty)
                for (int tx = 0; tx < grid.w; ++tx) {
                    // The largest trail a bilinear read at a pixel centre of the tile can meet.
                    int reach = 0;
                    auto texel = [&](float c, int n) { return std::clamp(static_cast<int>(std::floor(c)), 0, n - 1); };
                    for (int y = ty * kTile; y < std::min((ty + 1) * kTile, ph); ++y)
                        for (int x = tx * kTile; x < std::min((tx + 1) * kTile, pw); ++x) {
                            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(pw) * static_cast<float>(hw) - 0.5f;
                            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(ph) * static_cast<float>(hh) - 0.5f;
                            for (int j = 0; j <= 1; ++j)
                                for (int i = 0; i <= 1; ++i) {
                                    const int hx = texel(u + static_cast<float>(i), hw), hy = texel(v + static_cast<float>(j), hh);
                                    reach = std::max<int>(reach, trail[(static_cast<size_t>(hy) * hw + hx) * 4]);
                                }
                        }
                    const bool marked = marks[(static_cast<size_t>(ty) * grid.w + tx) * 4 + 3] > 127;
                    // 0.02 of 255 is 5.1: a read of six 255ths keeps some of the effect.
                    if (reach >= 6) {
                        EXPECT_TRUE(marked) << "tile " << tx << ", " << ty << " reads " << reach;
                    }
                    ++(marked ? effect : source);
                }
        }
        EXPECT_GT(source, 0) << "no tile showed the source alone";
        EXPECT_GT(effect, 0) << "no tile kept the effect";
    }
    // Below "Motion" 1 every pixel keeps some of the effect.
    auto partial = make(640, 360);
    set(*partial, "Scope", 1.0f);
    set(*partial, "Motion_Mode", 1.0f);
    set(*partial, "Motion", 0.5f);
    for (int frame = 0; frame < 3; ++frame) {
        setInput(slidingDisc(640, 360, frame));
        render(*partial, 1.0 + frame / 60.0);
        EXPECT_FALSE(partial->mainStage().drewRevealTiles());
    }
}

}  // namespace printtest
