// The debris renderer on real GL: its picture against the per-pixel walk over
// all slots for every material, and the looks the pieces must have, measured
// on pictures of hand-made states.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "DebrisRenderShaders.h"
#include "RenderRig.h"
#include "SimulationPort.h"
#include "fx/debris/TexelBuffer.h"
#include "fx/debris/TileBoxes.h"

namespace {

using debristest::FrameSetup;
using debristest::live;
using debristest::maxDifference;
using debristest::Piece;
using debristest::pixelsDiffering;
using debristest::RenderRig;
using debristest::Slots;
using orutest::RGBA;

constexpr float kByte = 1.0f / 255.0f;

enum Record { kFragment, kSolid, kLeaf, kWater, kViscous, kGas, kLight, kSparks, kSand, kDigital };

RenderRig& rig() {
    static RenderRig* r = new RenderRig();
    return *r;
}

float aspectOf(const RenderRig& r) { return static_cast<float>(r.effectW()) / static_cast<float>(r.effectH()); }

// Where a piece's centre lands on the output, in pixels (x right, y up).
struct Pixel {
    float x, y;
};
Pixel projected(const Piece& p, float aspect, const FrameSetup& s) {
    const float persp = 2.0f / std::max(2.0f + p.z, 0.35f);
    const float cx = aspect * 0.5f + (p.x * aspect - aspect * 0.5f) * persp;
    const float cy = 0.5f + (p.y - 0.5f) * persp;
    return {cx / aspect * static_cast<float>(s.outW) - 0.5f, cy * static_cast<float>(s.outH) - 0.5f};
}

const RGBA& at(const std::vector<RGBA>& img, const FrameSetup& s, int x, int y) {
    x = std::clamp(x, 0, s.outW - 1);
    y = std::clamp(y, 0, s.outH - 1);
    return img[static_cast<size_t>(y * s.outW + x)];
}
const RGBA& at(const std::vector<RGBA>& img, const FrameSetup& s, Pixel p) {
    return at(img, s, static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
}

// Writes product | reference side by side when ORU_DEBRIS_RENDER_PNG names
// a folder.
void writeSheet(const std::string& name, const std::vector<RGBA>& a, const std::vector<RGBA>& b, int w, int h) {
    const char* dir = std::getenv("ORU_DEBRIS_RENDER_PNG");
    if (!dir || !*dir) return;
    const int scale = 3, gap = 4, W = (2 * w + gap) * scale, H = h * scale;
    std::vector<unsigned char> rgb(static_cast<size_t>(W * H) * 3, 40);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int sx = x / scale, sy = h - 1 - y / scale;
            const std::vector<RGBA>* img = sx < w ? &a : (sx >= w + gap ? &b : nullptr);
            if (!img) continue;
            const RGBA& p = (*img)[static_cast<size_t>(sy * w + (sx < w ? sx : sx - w - gap))];
            // Over a checker, so transparency shows.
            const float bg = ((x / 12 + y / 12) % 2) ? 0.45f : 0.3f;
            const float c[3] = {p.r + bg * (1 - p.a), p.g + bg * (1 - p.a), p.b + bg * (1 - p.a)};
            for (int k = 0; k < 3; ++k)
                rgb[static_cast<size_t>((y * W + x) * 3 + k)] =
                    static_cast<unsigned char>(std::lround(std::clamp(c[k], 0.0f, 1.0f) * 255.0f));
        }
    const std::string path = std::string(dir) + "/" + name + ".png";
    EXPECT_NE(stbi_write_png(path.c_str(), W, H, 3, rgb.data(), W * 3), 0) << path;
}

// ---------------------------------------------------------------------------
// The product against the reference walk.

// A frame with every kind of piece: behind and in front of the subject,
// overlapping in slot order, lying on the floor, near the end of its life,
// far away, fast, tilted over, a dead slot with old values, and one so close
// to death that it shows nothing.
Slots mixedScene(int record) {
    const fx::DebrisMaterial& m = fx::kDebrisMaterials[record].record;
    const float big = 0.085f, mid = 0.06f;
    Slots s{};
    auto put = [&](int i, Piece p, float phase) {
        p.phase = phase;
        p.angle = 0.3f * static_cast<float>(i % 7);
        s[static_cast<size_t>(i)] = p;
    };
    Piece p = live(0.31f, 0.62f, big);  // behind, over the subject's left edge
    p.tilt = 0.5f;
    put(0, p, 12.3f);
    p = live(0.5f, 0.5f, mid);  // in front of the subject, moving fast, seen from the back
    p.z = -0.4f;
    p.vx = 1.1f;
    p.vy = -0.6f;
    p.tilt = 2.4f;
    put(1, p, 40.7f);
    p = live(0.7f, 0.03f + mid * 0.5f, mid);  // on the floor, on the lit patch
    put(2, p, 3.9f);
    p = live(0.16f, 0.33f, big, 0.12f);  // near the end of its life
    put(3, p, 77.1f);
    p = live(0.86f, 0.72f, big);  // far behind
    p.z = 1.6f;
    put(4, p, 55.5f);
    p = live(0.54f, 0.47f, mid, 0.7f);  // in front, over slot 1
    p.z = -0.2f;
    p.vy = 0.4f;
    put(5, p, 21.2f);
    p = live(0.34f, 0.58f, mid, 0.45f);  // behind, over slot 0
    p.vx = -0.5f;
    put(6, p, 8.8f);
    p = live(0.5f, 0.1f, big, 0.0f);  // a dead slot with old values
    put(7, p, 1.0f);
    p = live(0.42f, 0.04f, big, 0.0005f);  // all but dead, on the floor
    put(8, p, 2.0f);
    p = live(0.14f, 0.82f, mid);  // high slot, in front, rising
    p.z = -0.9f;
    p.vy = 0.8f;
    put(40, p, 66.6f);
    p = live(0.7f, 0.35f, big, 0.3f);  // last slot, on the right edge, tumbling
    p.tilt = 1.3f;
    p.angle = 2.0f;
    put(95, p, 90.4f);
    p = live(0.24f, 0.1f, m.mSizeMax);  // the material's own largest size, low
    put(60, p, 33.3f);
    p = live(0.62f, 0.15f, m.mSizeMin);  // and its smallest
    put(61, p, 44.4f);
    return s;
}

struct MatchCase {
    const char* name;
    int record;
    FrameSetup setup;
};

FrameSetup setup(int record, int w, int h, float dt = 1.0f / 60.0f, float ptime = 1.25f) {
    FrameSetup s;
    s.record = record;
    s.outW = w;
    s.outH = h;
    s.lastDt = dt;
    s.ptime = ptime;
    return s;
}

FrameSetup offsetView(FrameSetup s, int x, int y, int tw, int th) {
    s.viewX = x;
    s.viewY = y;
    s.targetW = tw;
    s.targetH = th;
    return s;
}

const MatchCase kMatchCases[] = {
    {"Fragment", kFragment, setup(kFragment, 160, 90)},
    {"Solid", kSolid, setup(kSolid, 160, 90)},
    {"LeafPaper", kLeaf, setup(kLeaf, 160, 90, 1.0f / 60.0f, 2.7f)},
    {"Water", kWater, setup(kWater, 160, 90)},
    {"Viscous", kViscous, setup(kViscous, 96, 54)},
    {"GasFire", kGas, setup(kGas, 160, 90)},
    {"Light", kLight, setup(kLight, 160, 90, 1.0f / 60.0f, 3.1f)},
    {"Sparks", kSparks, setup(kSparks, 160, 90)},
    {"SandDust", kSand, setup(kSand, 160, 90)},
    {"Digital", kDigital, setup(kDigital, 160, 90)},
    // A long frame step blurs hard; the output size changes between cases,
    // and one host viewport sits inside a larger framebuffer.
    {"LeafPaperLongStep", kLeaf, setup(kLeaf, 160, 90, 1.0f / 15.0f, 0.4f)},
    {"SparksLongStep", kSparks, setup(kSparks, 200, 112, 1.0f / 15.0f)},
    {"DigitalOtherBlink", kDigital, setup(kDigital, 96, 54, 1.0f / 60.0f, 7.9f)},
    {"GasFireInsideViewport", kGas, offsetView(setup(kGas, 160, 90), 23, 11, 200, 120)},
    // The effect the viewport's size: the pieces' surroundings fetched, not filtered.
    {"ViscousSameSizeInsideViewport", kViscous, offsetView(setup(kViscous, 96, 54), 23, 11, 200, 120)},
    // Puffs behind the subject where the effect is opaque, which the bins leave out.
    {"GasFireSameSize", kGas, setup(kGas, 96, 54)},
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class MatchesReference : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchesReference, EveryPixelWithinTwoLevels) {
    const MatchCase& c = GetParam();
    RenderRig& r = rig();
    r.state().upload(Slots{});
    const std::vector<RGBA> effectAlone = r.reference(c.setup);
    r.state().upload(mixedScene(c.record));
    const std::vector<RGBA> want = r.reference(c.setup);
    const std::vector<RGBA> got = r.product(c.setup);
    writeSheet(std::string("match_") + c.name, got, want, c.setup.targetW ? c.setup.targetW : c.setup.outW,
               c.setup.targetH ? c.setup.targetH : c.setup.outH);

    // The scene shows plenty, so a renderer drawing nothing cannot pass.
    EXPECT_GT(pixelsDiffering(want, effectAlone, 4.0f * kByte), c.setup.outW * c.setup.outH / 50);
    size_t where = 0;
    const float worst = maxDifference(got, want, &where);
    EXPECT_LE(worst, 2.0f * kByte) << "worst at pixel " << where << ": got (" << got[where].r << ", " << got[where].g
                                    << ", " << got[where].b << ", " << got[where].a << ") want (" << want[where].r
                                    << ", " << want[where].g << ", " << want[where].b << ", " << want[where].a << ")";
}

INSTANTIATE_TEST_SUITE_P(Debris, MatchesReference, ::testing::ValuesIn(kMatchCases),
                         [](const ::testing::TestParamInfo<MatchCase>& i) { return std::string(i.param.name); });

// Random states of all 96 slots: valid premultiplied colour everywhere, and
// still the reference's picture.
Slots randomSlots(uint32_t seed) {
    std::mt19937 gen(seed);
    auto u = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); };
    Slots s{};
    for (Piece& p : s) {
        p.x = u(-0.2f, 1.2f);
        p.y = u(-0.2f, 1.35f);
        p.vx = u(-3.0f, 3.0f);
        p.vy = u(-3.0f, 3.0f);
        p.life = u(-0.3f, 1.0f) < 0.0f ? 0.0f : u(0.0f, 1.0f);
        p.gravity = u(-1.0f, 5.0f);
        p.angle = u(-20.0f, 20.0f);
        p.spin = u(-10.0f, 10.0f);
        p.size = u(0.0015f, 0.09f);
        p.phase = u(0.0f, 97.0f);
        p.spawned = 0.0f;
        p.lifeS = u(0.6f, 1.4f);
        p.z = u(-1.1f, 3.0f);
        p.zVel = u(-1.0f, 1.0f);
        p.tilt = u(-7.0f, 7.0f);
        p.tiltSpeed = u(-5.0f, 5.0f);
    }
    return s;
}

TEST(DebrisRandomStates, ValidPremultipliedAndTheReferencePicture) {
    RenderRig& r = rig();
    for (int record = 0; record < fx::kDebrisMaterialCount; ++record) {
        SCOPED_TRACE(record);
        const FrameSetup s = setup(record, 128, 72, record % 2 ? 1.0f / 15.0f : 1.0f / 60.0f, 0.37f * static_cast<float>(record));
        r.state().upload(randomSlots(1234u + static_cast<uint32_t>(record)));
        const std::vector<RGBA> got = r.product(s);
        int bad = 0;
        for (const RGBA& p : got) {
            const bool ok = std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b) && std::isfinite(p.a) &&
                            p.a >= 0.0f && p.a <= 1.0f && p.r >= 0.0f && p.g >= 0.0f && p.b >= 0.0f &&
                            p.r <= p.a && p.g <= p.a && p.b <= p.a;
            if (!ok) ++bad;
        }
        EXPECT_EQ(bad, 0);
        const std::vector<RGBA> want = r.reference(s);
        EXPECT_LE(maxDifference(got, want), 2.0f * kByte);
        if (record == kGas || record == kDigital)
            writeSheet("random_" + std::to_string(record), got, want, s.outW, s.outH);
    }
}

// The bins of the last draw, one value per channel and bin.
std::vector<RGBA> readBins(const fx::DebrisRenderer& renderer) {
    const ffglex::FFGLFBO& bins = renderer.bins();
    std::vector<RGBA> b(static_cast<size_t>(bins.GetWidth() * bins.GetHeight()));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, bins.GetGLID());
    glReadPixels(0, 0, bins.GetWidth(), bins.GetHeight(), GL_RGBA, GL_FLOAT, b.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return b;
}

// The bins may hold slots that leave some of their pixels alone, never miss
// one that shows: every slot the walk finds covering a pixel past the
// cut-off, or shadowing it, is in the pixel's bin. Gas puffs are cut per bin
// by their lobes, so they come glowing and lit, fast, turned away and near
// the end of their life; the output is large beside the bins.
TEST(DebrisBins, HoldEverySlotThatShows) {
    RenderRig& r = rig();
    fx::DebrisMaterial litGas = fx::kDebrisMaterials[kGas].record;
    litGas.mAdditive = 0.2f;
    struct Case {
        int record;
        const fx::DebrisMaterial* material;
        Slots slots;
        bool sameSize = false;  // the effect's size: what it covers whole hides what lies behind
    };
    std::vector<Case> cases;
    for (int record = 0; record < fx::kDebrisMaterialCount; ++record)
        cases.push_back({record, nullptr, randomSlots(4321u + static_cast<uint32_t>(record))});
    cases.push_back({kGas, &litGas, randomSlots(4400u)});
    cases.push_back({kGas, nullptr, mixedScene(kGas)});
    cases.push_back({kGas, &litGas, mixedScene(kGas)});
    cases.push_back({kGas, nullptr, mixedScene(kGas), true});
    cases.push_back({kLeaf, nullptr, randomSlots(4401u), true});
    cases.push_back({kSolid, nullptr, randomSlots(4402u), true});
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE("case " + std::to_string(k) + ", material " + std::to_string(c.record));
        const FrameSetup s = c.sameSize ? setup(c.record, r.effectW(), r.effectH())
                                        : setup(c.record, 320, 180, 1.0f / 30.0f, 0.9f + 0.1f * static_cast<float>(k));
        r.state().upload(c.slots);
        r.product(s, c.material);
        const std::vector<RGBA> bins = readBins(r.renderer());
        const std::vector<RGBA> shown = r.shownSlots(s, c.material);
        const int across = r.renderer().bins().GetWidth();
        const int size = fx::DebrisRenderer::kBinSize;
        int missing = 0, shownCount = 0;
        for (int y = 0; y < s.outH; ++y)
            for (int x = 0; x < s.outW; ++x) {
                const RGBA& want = shown[static_cast<size_t>(y * s.outW + x)];
                const RGBA& have = bins[static_cast<size_t>((y / size) * across + x / size)];
                for (float RGBA::*ch : {&RGBA::r, &RGBA::g, &RGBA::b, &RGBA::a}) {
                    const auto w = static_cast<uint32_t>(want.*ch), h = static_cast<uint32_t>(have.*ch);
                    shownCount += __builtin_popcount(w);
                    missing += __builtin_popcount(w & ~h);
                }
            }
        EXPECT_EQ(missing, 0);
        EXPECT_GT(shownCount, s.outW * s.outH / 10);  // the case shows plenty
    }
}

// Where the effect covers a bin whole, the pieces behind it add exactly
// nothing, and the bins leave them out; those in front stay.
TEST(DebrisBins, LeaveOutThePiecesAnOpaqueEffectHides) {
    RenderRig r(192, 108);  // the output's size
    const FrameSetup s = setup(kGas, 192, 108);
    const std::vector<RGBA> effect = debristest::effectTexels(s.outW, s.outH);
    const int size = fx::DebrisRenderer::kBinSize;
    auto whole = [&](int bx, int by) {
        for (int y = by * size; y < (by + 1) * size; ++y)
            for (int x = bx * size; x < (bx + 1) * size; ++x)
                if (x >= s.outW || y >= s.outH || effect[static_cast<size_t>(y * s.outW + x)].a < 1.0f) return false;
        return true;
    };
    for (const float z : {0.6f, -0.4f}) {
        SCOPED_TRACE(z > 0.0f ? "every piece behind" : "every piece in front");
        Slots slots = randomSlots(77u);
        for (Piece& p : slots) p.z = z;
        r.state().upload(slots);
        const std::vector<RGBA> got = r.product(s);
        const std::vector<RGBA> bins = readBins(r.renderer());
        const int across = r.renderer().bins().GetWidth();
        int wholeBins = 0, held = 0;
        for (int by = 0; by < r.renderer().bins().GetHeight(); ++by)
            for (int bx = 0; bx < across; ++bx) {
                if (!whole(bx, by)) continue;
                ++wholeBins;
                const RGBA& b = bins[static_cast<size_t>(by * across + bx)];
                for (float v : {b.r, b.g, b.b, b.a}) held += __builtin_popcount(static_cast<uint32_t>(v));
            }
        EXPECT_GE(wholeBins, 4);
        if (z > 0.0f) {
            EXPECT_EQ(held, 0);
        } else {
            EXPECT_GT(held, wholeBins);
        }
        EXPECT_LE(maxDifference(got, r.reference(s)), 2.0f * kByte);
    }
}

// A software rasteriser gets the boxes over the bins from the CPU, any other
// driver from the tile geometry stage: both draw the same picture, for pieces
// everywhere, at the floor, and an output that ends inside its last bins.
TEST(DebrisTileBoxes, FromTheCpuAsFromTheGeometryStage) {
    RenderRig& r = rig();
    const FrameSetup frames[] = {setup(kLeaf, 203, 117, 1.0f / 60.0f, 2.7f), setup(kGas, 160, 90),
                                 offsetView(setup(kSolid, 150, 85), 9, 5, 170, 100)};
    for (const FrameSetup& s : frames) {
        SCOPED_TRACE(s.record);
        r.state().upload(mixedScene(s.record));
        std::vector<RGBA> pictures[2];
        for (int geometry = 0; geometry < 2; ++geometry) {
            r.renderer().release();
            r.renderer().forceGeometryBoxes(geometry == 1);
            ASSERT_TRUE(r.renderer().build());
            pictures[geometry] = r.product(s);
        }
        EXPECT_EQ(maxDifference(pictures[0], pictures[1]), 0.0f);
        r.state().upload(Slots{});
        EXPECT_GT(pixelsDiffering(pictures[0], r.product(s), 4.0f * kByte), s.outW * s.outH / 50);  // pieces show
    }
    r.renderer().release();
    r.renderer().forceGeometryBoxes(false);
    ASSERT_TRUE(r.renderer().build());
}

// ---------------------------------------------------------------------------
// The effect alone.

// The effect texture's bytes, bilinearly upscaled as the GL would, then made
// valid premultiplied colour.
std::vector<RGBA> upscaledEffect(int w, int h, int outW, int outH) {
    const std::vector<RGBA> src = debristest::effectTexels(w, h);
    auto byte = [](float v) { return static_cast<float>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)) / 255.0f; };
    auto texel = [&](int x, int y) {
        const RGBA& t = src[static_cast<size_t>(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))];
        return RGBA{byte(t.r), byte(t.g), byte(t.b), byte(t.a)};
    };
    std::vector<RGBA> out(static_cast<size_t>(outW * outH));
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x) {
            const float sx = (static_cast<float>(x) + 0.5f) / static_cast<float>(outW) * static_cast<float>(w) - 0.5f;
            const float sy = (static_cast<float>(y) + 0.5f) / static_cast<float>(outH) * static_cast<float>(h) - 0.5f;
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
            const RGBA a = texel(x0, y0), b = texel(x0 + 1, y0), c = texel(x0, y0 + 1), d = texel(x0 + 1, y0 + 1);
            auto lerp2 = [&](float RGBA::*ch) {
                return (a.*ch * (1 - fx) + b.*ch * fx) * (1 - fy) + (c.*ch * (1 - fx) + d.*ch * fx) * fy;
            };
            RGBA o{lerp2(&RGBA::r), lerp2(&RGBA::g), lerp2(&RGBA::b), lerp2(&RGBA::a)};
            o.a = std::clamp(o.a, 0.0f, 1.0f);
            o.r = std::clamp(o.r, 0.0f, o.a);
            o.g = std::clamp(o.g, 0.0f, o.a);
            o.b = std::clamp(o.b, 0.0f, o.a);
            out[static_cast<size_t>(y * outW + x)] = o;
        }
    return out;
}

struct AloneCase {
    const char* name;
    int outW, outH;
    enum { kAllFree, kOldValues, kNoBins, kNoMaterial } kind;
};

const AloneCase kAloneCases[] = {
    {"AllFreeUpscaled", 160, 90, AloneCase::kAllFree},
    {"AllFreeSameSize", 96, 54, AloneCase::kAllFree},
    {"FreeSlotsWithOldPieces", 160, 90, AloneCase::kOldValues},
    {"BinsCannotBeAllocated", 160, 90, AloneCase::kNoBins},
    {"NoMaterial", 128, 72, AloneCase::kNoMaterial},
};

void PrintTo(const AloneCase& c, std::ostream* os) { *os << c.name; }

class EffectAlone : public ::testing::TestWithParam<AloneCase> {};

TEST_P(EffectAlone, IsTheBilinearUpscaleMadeValid) {
    const AloneCase& c = GetParam();
    RenderRig& r = rig();
    Slots s = c.kind == AloneCase::kAllFree ? Slots{} : mixedScene(kSolid);
    if (c.kind == AloneCase::kOldValues)
        for (Piece& p : s) p.life = 0.0f;  // freed: everything else as they were
    r.state().upload(s);
    const FrameSetup f = setup(kSolid, c.outW, c.outH);
    r.renderer().failBinAllocation(c.kind == AloneCase::kNoBins);
    std::vector<RGBA> got;
    if (c.kind == AloneCase::kNoMaterial) {
        fx::DebrisDrawInputs in = r.inputs(f, 0);
        in.material = nullptr;
        orutest::HostTarget target(f.outW, f.outH, GL_RGBA32F);
        target.bindAsHost();
        in.hostFramebuffer = target.fbo();
        r.renderer().draw(in, r.quad());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        got = target.read();
    } else {
        got = r.product(f);
    }
    r.renderer().failBinAllocation(false);
    const std::vector<RGBA> want = upscaledEffect(r.effectW(), r.effectH(), c.outW, c.outH);
    size_t where = 0;
    // llvmpipe weighs the texels in 8 bits: one level, and float rounding.
    EXPECT_LE(maxDifference(got, want, &where), 1.001f * kByte) << "at pixel " << where;
}

INSTANTIATE_TEST_SUITE_P(Debris, EffectAlone, ::testing::ValuesIn(kAloneCases),
                         [](const ::testing::TestParamInfo<AloneCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Behind and in front of the body.

TEST(DebrisDepth, BehindIsHiddenByTheOpaqueEffectInFrontCoversIt) {
    RenderRig& r = rig();
    const FrameSetup f = setup(kFragment, 160, 90);
    r.state().upload(Slots{});
    const std::vector<RGBA> alone = r.product(f);

    struct Row {
        const char* name;
        float z;
        bool inFront;
    };
    const Row rows[] = {{"behind", 0.0f, false}, {"far behind", 1.2f, false}, {"just behind", -0.05f, false},
                        {"in front", -0.3f, true}, {"close in front", -0.9f, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Slots s{};
        // Straddles the subject's left edge: half over the opaque body, half
        // over the transparent background.
        const float aspect = aspectOf(r), persp = 2.0f / std::max(2.0f + row.z, 0.35f);
        const float cx = 0.31f * aspect, cy = 0.55f;  // where it shows, wherever its depth
        Piece p = live((aspect * 0.5f + (cx - aspect * 0.5f) / persp) / aspect, 0.5f + (cy - 0.5f) / persp,
                       0.25f / persp);
        p.z = row.z;
        s[17] = p;
        r.state().upload(s);
        const std::vector<RGBA> got = r.product(f);
        int coveredOpaque = 0, shownOpaque = 0, shownClear = 0;
        float worstHidden = 0.0f;
        for (size_t i = 0; i < got.size(); ++i) {
            const bool changed = std::fabs(got[i].a - alone[i].a) > 0.05f || std::fabs(got[i].r - alone[i].r) > 0.05f ||
                                 std::fabs(got[i].g - alone[i].g) > 0.05f || std::fabs(got[i].b - alone[i].b) > 0.05f;
            if (alone[i].a >= 1.0f) {
                ++coveredOpaque;
                if (changed) ++shownOpaque;
                worstHidden = std::max(worstHidden, maxDifference({got[i]}, {alone[i]}));
            } else if (alone[i].a == 0.0f && changed) {
                ++shownClear;
            }
        }
        ASSERT_GT(coveredOpaque, 1000);
        EXPECT_GT(shownClear, 40) << "the piece shows outside the subject";
        if (row.inFront) {
            EXPECT_GT(shownOpaque, 40) << "drawn over the effect";
        } else {
            EXPECT_EQ(worstHidden, 0.0f) << "hidden where the effect is opaque";
        }
    }
}

// ---------------------------------------------------------------------------
// End of life: a soft blob that fades to nothing.

// Bilinear read between pixel centres.
float alphaAt(const std::vector<RGBA>& img, const FrameSetup& s, float x, float y) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    return (at(img, s, x0, y0).a * (1 - fx) + at(img, s, x0 + 1, y0).a * fx) * (1 - fy) +
           (at(img, s, x0, y0 + 1).a * (1 - fx) + at(img, s, x0 + 1, y0 + 1).a * fx) * fy;
}

TEST(DebrisEndOfLife, SoftBlobFadingToNothing) {
    RenderRig& r = rig();
    const FrameSetup f = setup(kSolid, 320, 180);
    r.state().upload(Slots{});
    const std::vector<RGBA> alone = r.product(f);
    const float aspect = aspectOf(r);
    auto smooth = [](float e0, float e1, float x) {
        const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
        return t * t * (3 - 2 * t);
    };

    const float lives[] = {1.0f, 0.6f, 0.3f, 0.15f, 0.06f, 0.02f, 0.0005f, 0.0f};
    float previous = 2.0f;
    for (float life : lives) {
        SCOPED_TRACE(life);
        Slots s{};
        Piece p = live(0.15f, 0.8f, 0.14f, life);  // in the clear, an opaque tile
        p.phase = 0.5f;                             // a triangle
        s[4] = p;
        r.state().upload(s);
        const std::vector<RGBA> got = r.product(f);
        const Pixel c = projected(p, aspect, f);

        // At the centre the triangle covers fully: only the blob and the
        // fade set the coverage.
        const float endB = 1.0f - smooth(0.0f, 0.5f, life);
        const float blobCore = 0.85f * 1.35f;
        const float want = life > 0.001f ? (1.0f + (blobCore - 1.0f) * endB) * (1.0f - 0.85f * endB) *
                                               smooth(0.0f, 0.3f, life)
                                         : 0.0f;
        const float a = alphaAt(got, f, c.x, c.y);
        EXPECT_NEAR(a, want, 0.01f);
        EXPECT_LT(a, previous + 1e-6f) << "fading";
        previous = a;
        if (life < 0.001f) {
            EXPECT_EQ(maxDifference(got, alone), 0.0f) << "nothing left";
            continue;
        }
        // Just outside the outline, all round: nothing while the piece is
        // whole; near the end a soft round halo, as worked out.
        const float drawn = p.size * (1.0f + 0.35f * endB) * static_cast<float>(f.outH);
        float lo = 1.0f, hi = 0.0f;
        for (int k = 0; k < 24; ++k) {
            const float t = 6.28318f * static_cast<float>(k) / 24.0f;
            const float v = alphaAt(got, f, c.x + drawn * std::cos(t), c.y + drawn * std::sin(t));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (life >= 0.99f) {
            EXPECT_EQ(hi, 0.0f) << "a hard outline at full life";
        } else if (life <= 0.3f && life >= 0.05f) {
            const float halo = 0.35f * 0.85f * std::exp(-1.6f) * endB * (1.0f - 0.85f * endB) * smooth(0.0f, 0.3f, life);
            EXPECT_NEAR(lo, halo, 0.15f * halo);
            EXPECT_NEAR(hi, halo, 0.15f * halo);
        }
    }
}

// ---------------------------------------------------------------------------
// Motion blur: what stretches and what is squeezed.

// Spread of what a piece adds to the picture (`alone`) about its centroid,
// along x and along y.
struct Spread {
    float along, across, cx, cy;
};
Spread spreadOf(const std::vector<RGBA>& img, const std::vector<RGBA>& alone, const FrameSetup& s,
               float channel(const RGBA&)) {
    double w = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
    for (int y = 0; y < s.outH; ++y)
        for (int x = 0; x < s.outW; ++x) {
            const size_t i = static_cast<size_t>(y * s.outW + x);
            const double v = channel(img[i]) - channel(alone[i]);
            w += v;
            sx += v * x;
            sy += v * y;
            sxx += v * x * x;
            syy += v * y * y;
        }
    const double cx = sx / w, cy = sy / w;
    return {static_cast<float>(std::sqrt(sxx / w - cx * cx)), static_cast<float>(std::sqrt(syy / w - cy * cy)),
            static_cast<float>(cx), static_cast<float>(cy)};
}

// The spark's coverage in its own units: a = along the travel over its
// length, b = across.
double sparkProfile(double a, double b) {
    auto smooth = [](double e0, double e1, double x) {
        const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    return std::exp(-b * b * 6) * smooth(-1, -0.2, std::clamp(a, -1.0, 0.3)) * (1 - smooth(0, 0.3, a));
}
double sparkSpreadRatio() {  // spread along over spread across at length 1
    double w = 0, sa = 0, saa = 0, sbb = 0;
    for (double a = -1.2; a < 0.5; a += 0.002)
        for (double b = -2; b < 2; b += 0.01) {
            const double v = sparkProfile(a, b);
            w += v;
            sa += v * a;
            saa += v * a * a;
            sbb += v * b * b;
        }
    return std::sqrt(saa / w - (sa / w) * (sa / w)) / std::sqrt(sbb / w);
}

TEST(DebrisMotionBlur, DropsAndSparksStretchGrainsAreSqueezed) {
    RenderRig& r = rig();
    const float aspect = aspectOf(r);
    FrameSetup f = setup(kWater, 480, 270, 1.0f / 15.0f);
    f.ptime = 0.5f;
    const float size = 0.05f, speed = 0.8f;  // P units per second, along x
    const float blurLen = speed * f.lastDt * 0.5f / size;
    r.state().upload(Slots{});
    const std::vector<RGBA> alone = r.product(f);

    struct Row {
        const char* name;
        int record;
        float ratio;  // expected spread along over across
        float squeezedRatio;  // what a squeeze on top would give
    };
    const float drop = 1.0f + fx::kDebrisMaterials[kWater].record.mStretch * speed * 8.0f + blurLen;
    const float sparkLen = 1.0f + fx::kDebrisMaterials[kSparks].record.mStretch * speed * 14.0f + blurLen;
    const float spark = static_cast<float>(sparkLen * sparkSpreadRatio());
    const Row rows[] = {
        {"drop", kWater, drop, drop * (1.0f + blurLen)},
        {"spark", kSparks, spark, spark * (1.0f + blurLen)},
        {"grain", kSand, 1.0f + blurLen, 1.0f},  // squeezed: its only stretch
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        f.record = row.record;
        Slots s{};
        Piece p = live(0.86f, 0.85f, size);  // in the clear, above the floor
        p.vx = speed / aspect;
        p.phase = 0.0f;  // the dimmest variety: the spark's light stays below 1
        s[30] = p;
        r.state().upload(s);
        const std::vector<RGBA> got = r.product(f);
        // Sparks are all glow: their light, not their alpha, is the coverage.
        const Spread sp = spreadOf(got, alone, f,
                                   row.record == kSparks ? [](const RGBA& c) { return c.r; }
                                                         : [](const RGBA& c) { return c.a; });
        const float ratio = sp.along / sp.across;
        EXPECT_NEAR(ratio, row.ratio, 0.06f * row.ratio);
        EXPECT_GT(std::fabs(ratio - row.squeezedRatio), 0.2f * row.ratio);
    }
}

// With no speed a spark points up and a drop down: each then looks exactly
// as when it creeps that way, and not as when it creeps the other way.
TEST(DebrisMotionBlur, StillSparksPointUpStillDropsDown) {
    RenderRig& r = rig();
    const FrameSetup base = setup(kSparks, 160, 90, 1.0f / 60.0f, 0.0f);
    struct Row {
        const char* name;
        int record;
        float towards;  // the creep that looks the same
    };
    const Row rows[] = {{"spark", kSparks, 1.0f}, {"drop", kWater, -1.0f}, {"viscous drop", kViscous, -1.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FrameSetup f = base;
        f.record = row.record;
        auto draw = [&](float vy) {
            Slots s{};
            Piece p = live(0.2f, 0.6f, 0.09f);
            p.vy = vy;
            p.phase = 5.0f;
            s[9] = p;
            r.state().upload(s);
            return r.product(f);
        };
        const std::vector<RGBA> still = draw(0.0f);
        const float creep = 3e-4f;  // just above the speed that has a direction
        EXPECT_LE(maxDifference(still, draw(row.towards * creep)), 2.0f * kByte);
        EXPECT_GT(maxDifference(still, draw(-row.towards * creep)), 0.1f);
    }
}

// ---------------------------------------------------------------------------
// "Digital": snapped to a grid of the piece's own size, blinking.

TEST(DebrisDigital, SnapsToItsOwnGrid) {
    RenderRig& r = rig();
    const float aspect = aspectOf(r);
    const FrameSetup f = setup(kDigital, 320, 180, 1.0f / 60.0f, 0.0f);
    const float size = 0.06f;
    // A slot that is not blinked out at this clock.
    uint32_t slot = 0;
    while (simport::roll(slot, simport::kBlink, 0) < 0.3f) ++slot;

    // Centres in one grid cell draw one picture; the square sits at the
    // cell's centre.
    const float q = size;
    const float cellX = 4.0f, cellY = 9.0f;
    const float xs[] = {(cellX + 0.1f) * q / aspect, (cellX + 0.5f) * q / aspect, (cellX + 0.93f) * q / aspect};
    r.state().upload(Slots{});
    const std::vector<RGBA> alone = r.product(f);
    std::vector<RGBA> first;
    for (float x : xs) {
        Slots s{};
        Piece p = live(x, (cellY + 0.3f) * q, size);
        s[static_cast<size_t>(slot)] = p;
        r.state().upload(s);
        const std::vector<RGBA> got = r.product(f);
        if (first.empty()) {
            first = got;
            const Spread sp = spreadOf(got, alone, f, [](const RGBA& c) { return c.a; });
            EXPECT_NEAR(sp.cx, (cellX + 0.5f) * q / aspect * static_cast<float>(f.outW) - 0.5f, 0.6f);
            EXPECT_NEAR(sp.cy, (cellY + 0.5f) * q * static_cast<float>(f.outH) - 0.5f, 0.6f);
            // A square of side 1.4 sizes: spread side / sqrt(12).
            const float side = 1.4f * size * static_cast<float>(f.outH);
            EXPECT_NEAR(sp.along, side / std::sqrt(12.0f), 0.6f);
            EXPECT_NEAR(sp.across, side / std::sqrt(12.0f), 0.6f);
        } else {
            EXPECT_EQ(maxDifference(got, first), 0.0f);
        }
    }
}

// Each piece blinks out exactly when its roll for the fifteenth of a second
// is under 0.18, the roll the CPU works out for it, at the start of a show,
// after fifty minutes and at the clock's wrap; about one in six in all.
TEST(DebrisDigital, BlinksOutAboutOneFrameInSix) {
    RenderRig& r = rig();
    const float aspect = aspectOf(r);
    FrameSetup f = setup(kDigital, 192, 108);
    // 96 small pieces on a 12 x 8 grid, one per slot, just in front of the
    // subject so none hides behind it.
    Slots s{};
    for (int i = 0; i < 96; ++i) {
        Piece p = live((static_cast<float>(i % 12) + 0.5f) / 12.0f, (static_cast<float>(i / 12) + 0.5f) / 8.0f, 0.03f);
        p.z = -0.06f;
        s[static_cast<size_t>(i)] = p;
    }
    r.state().upload(Slots{});
    const std::vector<RGBA> alone = r.product(f);
    r.state().upload(s);
    int shown = 0, hidden = 0;
    for (const float start : {0.5f, 3000.0f, 4094.0f}) {
        SCOPED_TRACE("clock " + std::to_string(start));
        for (int k = 0; k < 8; ++k) {
            f.ptime = start + static_cast<float>(k) * 0.23f;
            const std::vector<RGBA> a = r.product(f);
            FrameSetup later = f;
            later.ptime = (std::floor(f.ptime * 15.0f) + 0.9f) / 15.0f;
            EXPECT_EQ(maxDifference(a, r.product(later)), 0.0f) << "decided once per fifteenth of a second";
            const uint32_t step = static_cast<uint32_t>(std::floor(f.ptime * 15.0f));
            for (uint32_t i = 0; i < 96; ++i) {
                // The square sits in the middle of its grid cell.
                const Piece& p = s[i];
                const float persp = 2.0f / (2.0f + p.z);
                const float q = p.size * persp;
                const float cpx = aspect * 0.5f + (p.x * aspect - aspect * 0.5f) * persp;
                const float cpy = 0.5f + (p.y - 0.5f) * persp;
                const Pixel c{(std::floor(cpx / q) + 0.5f) * q / aspect * static_cast<float>(f.outW) - 0.5f,
                              (std::floor(cpy / q) + 0.5f) * q * static_cast<float>(f.outH) - 0.5f};
                const bool out = maxDifference({at(a, f, c)}, {at(alone, f, c)}) <= 0.02f;
                EXPECT_EQ(out, simport::roll(i, simport::kBlink, step) < 0.18f) << "slot " << i << " at " << f.ptime;
                ++(out ? hidden : shown);
            }
        }
    }
    const float share = static_cast<float>(hidden) / static_cast<float>(shown + hidden);
    EXPECT_NEAR(share, 0.18f, 0.04f);
}

// ---------------------------------------------------------------------------
// Glow.

TEST(DebrisGlow, SaturatedGlowCoversWhatLiesUnder) {
    RenderRig& r = rig();
    const float aspect = aspectOf(r);
    const FrameSetup f = setup(kLight, 160, 90, 1.0f / 60.0f, 0.0f);
    Piece p = live(0.5f, 0.55f, 0.1f);  // in front of the opaque subject
    p.z = -0.3f;
    p.phase = 0.3142f;  // twinkling at its brightest at this clock
    Slots s{};
    s[50] = p;

    // The glint over the subject, and over a flat blue picture.
    const int w = r.effectW(), h = r.effectH();
    orutest::HostTexture blue(w, h, w, h, std::vector<RGBA>(static_cast<size_t>(w * h), RGBA{0.05f, 0.1f, 0.6f, 1.0f}));
    std::vector<RGBA> pictures[2], alone[2];
    for (int k = 0; k < 2; ++k) {
        r.setEffect(k ? blue.name() : 0);
        r.state().upload(Slots{});
        alone[k] = r.product(f);
        r.state().upload(s);
        pictures[k] = r.product(f);
    }
    r.setEffect(0);

    const Pixel c = projected(p, aspect, f);
    const RGBA& core = at(pictures[0], f, c);
    EXPECT_GE(std::max({core.r, core.g, core.b}), 1.0f - 1e-6f) << "the glow reaches 1 at the core";
    int saturated = 0, faint = 0;
    for (size_t i = 0; i < pictures[0].size(); ++i) {
        const RGBA& g = pictures[0][i];
        if (maxDifference({g}, {alone[0][i]}) < 0.02f) continue;  // no glow here
        const float d = maxDifference({g}, {pictures[1][i]});
        if (std::max({g.r, g.g, g.b}) >= 1.0f) {
            ++saturated;
            EXPECT_LE(d, 1e-5f) << "saturated glow covers the picture, pixel " << i;
        } else if (d > 0.1f) {
            ++faint;  // faint glow lets the picture through
        }
    }
    EXPECT_GT(saturated, 10);
    EXPECT_GT(faint, 30);
}

// ---------------------------------------------------------------------------
// The floor's contact shadow.

// Pieces with a life of 0.002 fade below the cut-off and draw nothing, yet
// cast their full shadow: over the clear floor the picture is the shadow
// alone, worked out pixel by pixel from height, size, depth and life, and
// the darker of two where they overlap; above the bottom 8 % nothing.
TEST(DebrisFloorShadow, StrengthAtEveryPixelFromTheFormula) {
    RenderRig& r = rig();
    const FrameSetup f = setup(kSolid, 160, 90);
    const float aspect = aspectOf(r);
    r.state().upload(Slots{});
    const std::vector<RGBA> alone = r.product(f);

    struct Caster {
        float x, y, size, z, life;
    };
    struct Case {
        const char* name;
        std::vector<Caster> casters;
    };
    const Case table[] = {
        {"on the floor line", {{0.2f, 0.03f, 0.04f, 0.0f, 0.002f}}},
        {"below the floor line, as dark as on it", {{0.2f, 0.01f, 0.03f, 0.0f, 0.002f}}},
        {"0.05 up", {{0.25f, 0.08f, 0.04f, 0.0f, 0.002f}}},
        {"0.15 up, wide", {{0.3f, 0.18f, 0.08f, 0.0f, 0.002f}}},
        {"just under 0.2 up", {{0.3f, 0.229f, 0.05f, 0.0f, 0.002f}}},
        {"just over 0.2 up: none", {{0.3f, 0.231f, 0.05f, 0.0f, 0.002f}}},
        {"free slot: none", {{0.2f, 0.03f, 0.04f, 0.0f, 0.0f}}},
        {"life under 0.001: none", {{0.2f, 0.03f, 0.04f, 0.0f, 0.0009f}}},
        {"towards the camera: wider, moved out", {{0.2f, 0.05f, 0.03f, -0.8f, 0.002f}}},
        {"far away: narrower, moved in", {{0.15f, 0.05f, 0.03f, 1.5f, 0.002f}}},
        {"two overlapping: the darker, not the sum",
         {{0.2f, 0.04f, 0.05f, 0.0f, 0.002f}, {0.26f, 0.07f, 0.05f, 0.0f, 0.002f}}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        Slots slots{};
        for (size_t k = 0; k < c.casters.size(); ++k) {
            const Caster& k0 = c.casters[k];
            Piece p = live(k0.x, k0.y, k0.size, k0.life);
            p.z = k0.z;
            slots[10 + 30 * k] = p;
        }
        r.state().upload(slots);
        const std::vector<RGBA> got = r.product(f);
        float darkest = 0.0f;
        for (int y = 0; y < f.outH; ++y)
            for (int x = 0; x < f.outW; ++x) {
                const size_t i = static_cast<size_t>(y * f.outW + x);
                const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(f.outW);
                const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(f.outH);
                // The effect is clear over the floor left of its lit patch.
                if (!(v < 0.08f && u < 0.58f)) {
                    ASSERT_EQ(maxDifference({got[i]}, {alone[i]}), 0.0f) << "pixel " << x << ", " << y;
                    continue;
                }
                ASSERT_EQ(alone[i].a, 0.0f);
                float shadow = 0.0f;
                for (const Caster& k : c.casters) {
                    const float persp = 2.0f / std::max(2.0f + k.z, 0.35f);
                    const float cpx = aspect * 0.5f + (k.x * aspect - aspect * 0.5f) * persp;
                    const float sz0 = k.size * persp, hgt = k.y - 0.03f;
                    if (!(hgt < 0.2f) || k.life < 0.001f) continue;
                    const float sx = u * aspect - cpx, sy = (v - 0.03f) * 5.0f;
                    shadow = std::max(shadow, std::exp(-(sx * sx + sy * sy) / std::max(sz0 * sz0 * 2.0f, 1e-6f)) *
                                                  std::exp(-std::max(hgt, 0.0f) * 12.0f) * 0.5f);
                }
                darkest = std::max(darkest, shadow);
                EXPECT_NEAR(got[i].a, shadow, 2e-4f) << "pixel " << x << ", " << y;
                EXPECT_EQ(std::max({got[i].r, got[i].g, got[i].b}), 0.0f) << "pixel " << x << ", " << y;
            }
        const bool casts = c.casters[0].life >= 0.001f && c.casters[0].y - 0.03f < 0.2f;
        if (casts) {
            EXPECT_GT(darkest, 0.02f) << "the case casts no shadow to measure";
        }
    }
}

// ---------------------------------------------------------------------------
// The lit gas puff: a puff that glows less than half draws with the light of
// the solid pieces instead of glowing.

// A bilinear read of 8-bit texels, as the texture unit reads them.
template <typename Texel>
RGBA bilinear(const Texel& texel, int w, int h, float u, float v) {
    auto byte = [](float c) { return static_cast<float>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)) / 255.0f; };
    const float x = u * static_cast<float>(w) - 0.5f, y = v * static_cast<float>(h) - 0.5f;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    RGBA o{0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const int tx = std::clamp(x0 + (k & 1), 0, w - 1), ty = std::clamp(y0 + (k >> 1), 0, h - 1);
        const float wt = ((k & 1) ? fx : 1.0f - fx) * ((k >> 1) ? fy : 1.0f - fy);
        const RGBA t = texel(tx, ty);
        o = {o.r + wt * byte(t.r), o.g + wt * byte(t.g), o.b + wt * byte(t.b), o.a + wt * byte(t.a)};
    }
    return o;
}

// What a lit gas puff in slot `slot` adds at output uv (u, v), premultiplied,
// worked out from the formula for a record without flutter, at rest (no
// motion blur). The light around it and the floor's come from the effect.
RGBA litPuff(const Piece& p, int slot, const fx::DebrisMaterial& mat, const RenderRig& rig, float u, float v) {
    const int ew = rig.effectW(), eh = rig.effectH();
    const float aspect = static_cast<float>(ew) / static_cast<float>(eh);
    const auto effect = [&](float su, float sv) {
        return bilinear([&](int x, int y) { return debristest::effectTexel(x, y, ew, eh); }, ew, eh, su, sv);
    };
    const auto smooth = [](float e0, float e1, float x) {
        const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
        return t * t * (3 - 2 * t);
    };
    const auto sq = [](float a, float b) { return a * a + b * b; };
    const float persp = 2.0f / std::max(2.0f + p.z, 0.35f);
    const float cpx = aspect * 0.5f + (p.x * aspect - aspect * 0.5f) * persp, cpy = 0.5f + (p.y - 0.5f) * persp;
    const float life = p.life, ph = p.phase, age = (1.0f - life) * mat.mLife;
    const float endB = 1.0f - smooth(0.0f, 0.5f, life);
    const float grow = 1.0f + mat.mExpand * (1.0f - life);
    const float sz = p.size * persp * grow * (1.0f + 0.35f * endB);
    const float dx = u * aspect - cpx, dy = v - cpy;
    const float ca = std::cos(p.angle), sa = std::sin(p.angle), ct = std::cos(p.tilt), st = std::sin(p.tilt);
    const float fore = std::max(std::fabs(ct), 0.2f);
    const float lx = (ca * dx + sa * dy) / sz, ly = (-sa * dx + ca * dy) / sz, lfx = lx / fore;

    // Three lobes rolling around each other.
    const float rot = age * (0.6f + 0.4f * (ph - std::floor(ph)));
    const float o1x = std::cos(ph + rot) * 0.45f, o1y = std::sin(ph + rot) * 0.45f;
    const float o2x = std::cos(ph * 1.7f - rot) * 0.4f, o2y = std::sin(ph * 1.7f - rot) * 0.4f;
    float m = (std::exp(-sq(lx, ly) * 2.2f) + 0.7f * std::exp(-sq(lx - o1x, ly - o1y) * 3.0f) +
               0.6f * std::exp(-sq(lx - o2x, ly - o2y) * 3.5f)) *
              0.32f;
    const RGBA t = bilinear(debristest::atlasTexel, 384, 256,
                            (static_cast<float>(slot % 12) + std::clamp(lx * 0.15f + 0.5f, 0.02f, 0.98f)) / 12.0f,
                            (static_cast<float>(slot / 12) + std::clamp(ly * 0.15f + 0.5f, 0.02f, 0.98f)) / 8.0f);
    const float alb[3] = {t.r / t.a, t.g / t.a, t.b / t.a};  // the tile is opaque

    // The light bounced from the effect around it and from the floor.
    RGBA around{0, 0, 0, 0};
    for (const auto& d : {std::array<float, 2>{0.05f / aspect, 0.0f}, {-0.05f / aspect, 0.0f}, {0.0f, 0.05f}, {0.0f, -0.05f}}) {
        const RGBA e = effect(u + d[0], v + d[1]);
        around = {around.r + e.r * 0.25f, around.g + e.g * 0.25f, around.b + e.b * 0.25f, around.a + e.a * 0.25f};
    }
    const float envK = std::min(around.a + 0.15f, 1.0f);
    const float env[3] = {around.a > 1e-3f ? around.r / around.a * envK : 0.0f,
                          around.a > 1e-3f ? around.g / around.a * envK : 0.0f,
                          around.a > 1e-3f ? around.b / around.a * envK : 0.0f};
    const RGBA fl = effect(u, 0.04f);
    const float nearFloor = std::exp(-std::max(p.y - 0.03f, 0.0f) * 10.0f);
    const float floorLight[3] = {(fl.a > 1e-3f ? fl.r / fl.a : env[0]) * 0.25f * nearFloor,
                                 (fl.a > 1e-3f ? fl.g / fl.a : env[1]) * 0.25f * nearFloor,
                                 (fl.a > 1e-3f ? fl.b / fl.a : env[2]) * 0.25f * nearFloor};

    // The key light on a flat piece: n has length 1 as it is.
    const float dif = std::fabs(ca * st * -0.4472f + sa * st * 0.6202f + ct * 0.6202f);
    const float light = (0.34f + 0.8f * dif) * (ct < 0.0f ? 0.62f : 1.0f);
    const float variety = 0.72f + 0.56f * (ph * 3.17f - std::floor(ph * 3.17f));
    const float haze = p.z > 0.0f ? 1.0f - std::clamp(p.z * 0.18f, 0.0f, 0.45f) : 1.0f;
    float c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = std::min(alb[k] * light + env[k] * alb[k] * 0.45f + floorLight[k] * alb[k], 1.0f) * variety * haze;

    // The same mass over a bigger area; the melt at the end; depth; fade.
    m /= grow * grow;
    const float blob = std::exp(-sq(lfx, ly) * 1.6f) * 0.85f;
    m = (m * (1.0f - endB) + (std::min(m, blob) + blob * 0.35f) * endB) * (1.0f - 0.85f * endB);
    m *= 1.0f - std::clamp(std::fabs(p.z) * 0.35f, 0.0f, 0.6f) * 0.35f;
    m *= smooth(0.0f, 0.3f, life);
    if (m <= 0.001f) return {0, 0, 0, 0};
    return {c[0] * m, c[1] * m, c[2] * m, m};
}

TEST(DebrisGasPuff, LitPuffFromTheFormula) {
    RenderRig& r = rig();
    fx::DebrisMaterial lit = fx::kDebrisMaterials[kGas].record;
    lit.mAdditive = 0.0f;
    ASSERT_EQ(lit.mShape, 4);
    ASSERT_EQ(lit.mFlutA, 0.0f) << "the formula leaves out the flutter";
    const FrameSetup f = setup(kGas, 320, 180);
    r.state().upload(Slots{});
    const std::vector<RGBA> alone = r.product(f, &lit);

    struct Case {
        const char* name;
        float x, y, size, life, z, tilt, angle, phase;
    };
    // Above the bottom 8 % of the frame, out of the floor shadow.
    const Case table[] = {
        {"face on, in the clear", 0.13f, 0.62f, 0.03f, 1.0f, 0.0f, 0.0f, 0.0f, 0.3f},
        {"tilted and turned", 0.13f, 0.62f, 0.03f, 1.0f, 0.0f, 1.1f, 0.7f, 5.1f},
        {"seen from behind", 0.13f, 0.62f, 0.03f, 1.0f, 0.0f, 2.6f, -0.4f, 11.9f},
        {"older: the lobes have rolled", 0.13f, 0.62f, 0.025f, 0.6f, 0.0f, 0.2f, 0.0f, 2.0f},
        {"grown, melting at the end of life", 0.13f, 0.62f, 0.012f, 0.25f, 0.0f, 0.0f, 0.3f, 60.5f},
        {"far away, hazy", 0.05f, 0.55f, 0.04f, 1.0f, 1.2f, 0.4f, 1.0f, 47.2f},
        {"in front of the subject, near the camera", 0.45f, 0.6f, 0.025f, 1.0f, -0.5f, 0.3f, 0.0f, 23.4f},
        {"behind, over the lit floor patch", 0.8f, 0.13f, 0.02f, 1.0f, 0.0f, 0.5f, 0.0f, 7.7f},
    };
    constexpr int kSlot = 17;  // an opaque tile without a clear corner
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        Piece p = live(c.x, c.y, c.size, c.life);
        p.z = c.z;
        p.tilt = c.tilt;
        p.angle = c.angle;
        p.phase = c.phase;
        Slots slots{};
        slots[kSlot] = p;
        r.state().upload(slots);
        const std::vector<RGBA> got = r.product(f, &lit);
        int covered = 0, shadowed = 0;
        for (int y = 0; y < f.outH; ++y)
            for (int x = 0; x < f.outW; ++x) {
                const size_t i = static_cast<size_t>(y * f.outW + x);
                const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(f.outW);
                const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(f.outH);
                if (v < 0.08f) {
                    shadowed += maxDifference({got[i]}, {alone[i]}) > 0.0f ? 1 : 0;
                    continue;
                }
                const RGBA piece = litPuff(p, kSlot, lit, r, u, v);
                const RGBA& e = alone[i];
                // In front it covers the effect, behind the effect covers it.
                const RGBA want = c.z < -0.05f ? RGBA{piece.r + e.r * (1 - piece.a), piece.g + e.g * (1 - piece.a),
                                                      piece.b + e.b * (1 - piece.a), piece.a + e.a * (1 - piece.a)}
                                               : RGBA{e.r + piece.r * (1 - e.a), e.g + piece.g * (1 - e.a),
                                                      e.b + piece.b * (1 - e.a), e.a + piece.a * (1 - e.a)};
                EXPECT_NEAR(got[i].a, want.a, 1e-3f) << "pixel " << x << ", " << y;
                EXPECT_NEAR(got[i].r, want.r, 2.5f / 255.0f) << "pixel " << x << ", " << y;
                EXPECT_NEAR(got[i].g, want.g, 2.5f / 255.0f) << "pixel " << x << ", " << y;
                EXPECT_NEAR(got[i].b, want.b, 2.5f / 255.0f) << "pixel " << x << ", " << y;
                covered += piece.a > 0.05f && maxDifference({want}, {e}) > 0.05f ? 1 : 0;
            }
        EXPECT_GT(covered, 40) << "too little of the puff shows to test the formula";
        if (c.y > 0.25f) {
            EXPECT_EQ(shadowed, 0) << "the floor is out of the case's reach";
        }
    }
}

// ---------------------------------------------------------------------------
// The host's context comes back as given.

TEST(DebrisContract, EveryPathLeavesTheContextAsGiven) {
    RenderRig& r = rig();
    struct Row {
        const char* name;
        int w, h;
        bool failBins;
        bool material;
    };
    const Row rows[] = {{"first size", 160, 90, false, true},
                        {"same size again", 160, 90, false, true},
                        {"new size", 100, 60, false, true},
                        {"bins fail", 128, 72, true, true},
                        {"no material", 128, 72, false, false}};
    r.state().upload(mixedScene(kGas));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        orutest::HostTarget target(row.w, row.h, GL_RGBA8);
        orutest::ContractGuard guard;
        guard.setHost(target);
        fx::DebrisDrawInputs in = r.inputs(setup(kGas, row.w, row.h), target.fbo());
        if (!row.material) in.material = nullptr;
        r.renderer().failBinAllocation(row.failBins);
        guard.around(row.name, [&] { r.renderer().draw(in, r.quad()); });
        r.renderer().failBinAllocation(false);
        EXPECT_EQ(r.renderer().bins().IsAllocated(), !row.failBins && row.material);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

TEST(DebrisContract, ReleaseThenBuildAgain) {
    RenderRig& r = rig();
    r.state().upload(mixedScene(kFragment));
    const FrameSetup f = setup(kFragment, 96, 54);
    const std::vector<RGBA> before = r.product(f);
    r.renderer().release();
    EXPECT_FALSE(r.renderer().isBuilt());
    EXPECT_FALSE(r.renderer().bins().IsAllocated());
    ASSERT_TRUE(r.renderer().build());
    EXPECT_EQ(maxDifference(r.product(f), before), 0.0f);
}

// ---------------------------------------------------------------------------
// In the plug-in the state is drawn by the simulation right before; the
// pieces must be where that draw put them, not where they were.

TEST(DebrisPipeline, SeesTheStateDrawnJustBefore) {
    RenderRig& r = rig();
    ffglex::FFGLShader copy;
    ASSERT_TRUE(copy.Compile(kPassVS, R"(#version 410 core
uniform sampler2D src;
out vec4 fragColor;
void main()
{
	fragColor = texelFetch( src, ivec2( gl_FragCoord.xy ), 0 );
})"));
    copy.Set("src", 0);
    ffglex::FFGLFBO drawn[4];
    for (auto& t : drawn) ASSERT_TRUE(t.Initialise(debristest::kSlots, 1, GL_RGBA32F));

    const FrameSetup f = setup(kLeaf, 160, 90);
    orutest::HostTarget slow(320, 180, GL_RGBA8);
    const float shifts[] = {0.0f, 0.3f, -0.25f};
    for (float shift : shifts) {
        SCOPED_TRACE(shift);
        Slots s = mixedScene(kLeaf);
        for (Piece& p : s) p.x += shift;
        r.state().upload(s);
        orutest::HostTarget out(f.outW, f.outH, GL_RGBA32F);
        // A slow draw ahead (the effect's main pass), the simulation's draws,
        // then at once the renderer's.
        {
            const FrameSetup big = setup(kLeaf, 320, 180);
            glBindFramebuffer(GL_FRAMEBUFFER, slow.fbo());
            glViewport(0, 0, big.outW, big.outH);
            r.drawReference(big);
        }
        for (int k = 0; k < 4; ++k) {
            glBindFramebuffer(GL_FRAMEBUFFER, drawn[k].GetGLID());
            glViewport(0, 0, debristest::kSlots, 1);
            fx::UnitBindings units;
            units.bind(0, r.state()[k]);
            ffglex::ScopedShaderBinding bind(copy.GetGLID());
            r.quad().Draw();
        }
        out.bindAsHost();
        fx::DebrisDrawInputs in = r.inputs(f, out.fbo());
        for (int k = 0; k < 4; ++k) in.state[k] = drawn[k].GetTextureID();
        r.renderer().draw(in, r.quad());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_LE(maxDifference(out.read(), r.reference(f)), 2.0f * kByte);
    }
    for (auto& t : drawn) t.Release();
    copy.FreeGLResources();
}

// ---------------------------------------------------------------------------
// Speed, by hand: --gtest_also_run_disabled_tests
// --gtest_filter=*DebrisSpeed*. Wall time to glFinish of one draw with 80
// live pieces at the sizes the simulation gives, beside the per-pixel walk
// over all slots and beside a plain copy of the effect picture.

Slots benchSlots(int record, uint32_t seed) {
    const fx::DebrisMaterial& m = fx::kDebrisMaterials[record].record;
    std::mt19937 gen(seed);
    auto u = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); };
    const float mid = 0.5f * (m.mSizeMin + m.mSizeMax);
    Slots s{};
    for (int i = 0; i < 80; ++i) {
        Piece& p = s[static_cast<size_t>((i * 37) % 96)];
        p.size = std::clamp(mid * (0.65f + 0.7f * u(0, 1)) * std::exp((u(0, 1) - 0.5f) * 1.9f), m.mSizeMin * 0.4f,
                            m.mSizeMax * 2.0f);
        p.x = u(0.15f, 0.85f);
        p.y = i % 5 == 0 ? 0.03f + p.size * 0.5f : u(0.05f, 0.95f);  // a fifth on the floor
        p.vx = u(-0.6f, 0.6f);
        p.vy = i % 5 == 0 ? 0.0f : u(-1.2f, 0.8f);
        p.life = u(0.05f, 1.0f);
        p.angle = u(-3, 3);
        p.tilt = u(-3, 3);
        p.phase = u(0, 97);
        p.z = u(-0.6f, 1.0f);
        p.lifeS = 1.0f;
    }
    return s;
}

template <class Draw>
double medianMs(Draw&& draw, int runs) {
    std::vector<double> ms;
    draw();
    glFinish();
    // ORU_DEBRIS_SPEED_CPU=1: the process's CPU time instead of wall time;
    // steadier on a shared machine (run with LP_NUM_THREADS=1 to compare).
    const bool cpu = std::getenv("ORU_DEBRIS_SPEED_CPU") != nullptr;
    auto cpuMs = [] {
        return static_cast<double>(std::clock()) * 1000.0 / static_cast<double>(CLOCKS_PER_SEC);
    };
    for (int k = 0; k < runs; ++k) {
        glFinish();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpuMs();
        draw();
        glFinish();
        ms.push_back(cpu ? cpuMs() - c0
                         : std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Mesa lets a geometry stage emit more than GL 4.1 promises; a driver that
// holds to the 1024 output components would refuse to link it, and debris
// would be off on that machine. Each vertex carries gl_Position and the
// stage's own outputs.
TEST(DebrisGeometryStages, FitTheOutputComponentsEveryDriverOffers) {
    const struct {
        const char* name;
        const char* text;
    } stages[] = {{"pieces", kDebrisPiecesGS}, {"tiles", kDebrisTilesGS}};
    const std::regex maxVertices(R"(max_vertices\s*=\s*(\d+))");
    const std::regex output(R"((^|\n)\s*(flat\s+)?out\s+(float|int|uint|[iu]?vec([234]))\s+\w+\s*;)");
    for (const auto& stage : stages) {
        const std::string text = stage.text;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, maxVertices)) << stage.name;
        const int vertices = std::stoi(m[1].str());
        int components = 4;  // gl_Position
        for (auto it = std::sregex_iterator(text.begin(), text.end(), output); it != std::sregex_iterator(); ++it)
            components += (*it)[4].matched ? std::stoi((*it)[4].str()) : 1;
        EXPECT_LE(vertices * components, 1024) << stage.name << ": " << vertices << " vertices of " << components;
    }
}

// The tile stage's boxes over a bin table of known bits: in both modes every
// bin it must cover is covered whole, nothing outside the rows asked for is
// touched, and where no band holds more runs than the stage has boxes for,
// nothing else is either. "every other bin" overflows every band.
// Tables of bins for the covers over them: which bins hold a slot, the rows
// a draw covers, and whether a cover may spill past its bins.
struct BinCase {
    const char* name;
    int across, up, firstRow, endRow;
    bool overflows;  // for the geometry stage: more boxes than it may emit
    std::function<bool(int, int)> used;

    std::vector<float> bits() const {
        std::vector<float> b(static_cast<size_t>(across * up) * 4, 0.0f);
        for (int y = 0; y < up; ++y)
            for (int x = 0; x < across; ++x)
                if (used(x, y)) b[static_cast<size_t>(y * across + x) * 4 + 2] = 64.0f;
        return b;
    }
};

const std::vector<BinCase>& binCases() {
    static const std::vector<int> noise = [] {
        std::mt19937 gen(5);
        std::vector<int> n(400 * 70);
        for (int& v : n) v = static_cast<int>(gen() % 3);
        return n;
    }();
    static const std::vector<BinCase> cases = {
        {"none", 40, 30, 0, 30, false, [](int, int) { return false; }},
        {"all", 40, 30, 0, 30, false, [](int, int) { return true; }},
        {"blocks of alike rows", 90, 70, 0, 70, false, [](int x, int y) { return (x / 7 + y / 5) % 2 == 0; }},
        {"sparse noise, some rows", 60, 70, 9, 41, false, [](int x, int y) { return noise[static_cast<size_t>(y * 400 + x)] == 0 && x % 5 == 0; }},
        {"every other bin", 400, 66, 0, 66, true, [](int x, int) { return x % 2 == 0; }},
        {"noise", 400, 70, 3, 70, true, [](int x, int y) { return noise[static_cast<size_t>(y * 400 + x)] != 0; }},
        {"a disc, odd rows", 70, 45, 5, 40, false, [](int x, int y) { return (x - 33) * (x - 33) + (y - 21) * (y - 21) < 19 * 19; }},
    };
    return cases;
}

TEST(DebrisGeometryStages, TileBoxesCoverTheirBinsOnly) {
    rig();  // the context
    ffglex::FFGLShader p;
    ASSERT_TRUE(p.Compile(kDebrisPiecesVS, kDebrisTilesGS, R"(#version 410 core
out vec4 fragColor;
void main()
{
	fragColor = vec4( 1.0 );
})"));
    p.Set("binTable", 3);
    ffglex::FFGLScreenQuad quad;
    ASSERT_TRUE(quad.Initialise());
    for (const BinCase& c : binCases()) {
        const std::vector<float> bits = c.bits();
        ffglex::FFGLFBO table;
        ASSERT_TRUE(table.Initialise(c.across, c.up, GL_RGBA32F));
        glBindTexture(GL_TEXTURE_2D, table.GetTextureID());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, c.across, c.up, GL_RGBA, GL_FLOAT, bits.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        fx::TexelBuffer buffer;
        ASSERT_TRUE(buffer.create(c.across, c.up));
        buffer.fillFrom(table.GetTextureID(), 4);

        // The output ends inside the last bins, as it does at most sizes.
        const int w = c.across * 8 - 3, h = c.up * 8 - 5;
        for (bool empty : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (empty ? ", bins without slots" : ", bins with slots"));
            orutest::HostTarget out(w, h, GL_RGBA8);
            out.clear({0, 0, 0, 0});
            out.bindAsHost();
            p.Set("binCount", static_cast<float>(c.across), static_cast<float>(c.up));
            p.Set("binFrac", static_cast<float>(w) / static_cast<float>(c.across * 8),
                  static_cast<float>(h) / static_cast<float>(c.up * 8));
            p.Set("rowRange", static_cast<float>(c.firstRow), static_cast<float>(c.endRow));
            p.Set("emptyBins", empty ? 1 : 0);
            {
                fx::UnitBindings units;
                units.bindBuffer(3, buffer.texture());
                ffglex::ScopedShaderBinding bind(p.GetGLID());
                quad.Draw();
            }
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            const std::vector<RGBA> img = out.read();
            int missing = 0, extra = 0, outside = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool drawn = img[static_cast<size_t>(y * w + x)].r > 0.5f;
                    const int bx = x / 8, by = y / 8;
                    if (by < c.firstRow || by >= c.endRow)
                        outside += drawn;
                    else if (c.used(bx, by) != empty)
                        missing += !drawn;
                    else
                        extra += drawn;
                }
            EXPECT_EQ(missing, 0);
            EXPECT_EQ(outside, 0);
            if (!c.overflows) {
                EXPECT_EQ(extra, 0);
            }
        }
        buffer.release();
        table.Release();
    }
    quad.Release();
    p.FreeGLResources();
}

// The CPU's cover, as a software rasteriser draws it: every pixel of its bins
// once (a square or box drawn twice would shade it twice), no other pixel,
// nothing outside the host viewport; with points of any width the driver
// allows, no wider than a bin, or too narrow for one, and behind another run
// in the same buffer.
TEST(DebrisTileCover, CoversEachOfItsBinsOnceAndNothingElse) {
    rig();  // the context
    ffglex::FFGLShader p;
    ASSERT_TRUE(p.Compile(kDebrisCoverVS, R"(#version 410 core
out vec4 fragColor;
void main()
{
	fragColor = vec4( 0.25 );
})"));
    GLfloat range[2] = {1.0f, 1.0f};
    glGetFloatv(GL_POINT_SIZE_RANGE, range);
    const int corner[2] = {5, 3};  // the viewport's, in the framebuffer
    for (const BinCase& c : binCases())
        for (const int maxSide : {static_cast<int>(range[1]), 8, 4}) {
            const std::vector<float> bits = c.bits();
            // Mostly the output ends inside the last bins.
            const int w = c.across * 8 - (maxSide == 8 ? 0 : 3), h = c.up * 8 - (maxSide == 8 ? 0 : 5);
            fx::BinGrid grid;
            grid.across = c.across;
            grid.up = c.up;
            grid.width = w;
            grid.height = h;
            grid.binSize = 8;
            grid.maxSide = maxSide;
            for (const bool empty : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", points up to " + std::to_string(maxSide) +
                             (empty ? ", bins without slots" : ", bins with slots"));
                fx::TileCover cover;
                cover.add(bits, grid, 0, c.up, !empty);  // not drawn
                const int run = cover.add(bits, grid, c.firstRow, c.endRow, empty);
                fx::BoxMesh mesh;
                ASSERT_TRUE(mesh.upload(cover));
                orutest::HostTarget out(w + 11, h + 9, GL_RGBA8);
                out.clear({0, 0, 0, 0});
                out.bindAsHost();
                glViewport(corner[0], corner[1], w, h);
                glEnable(GL_BLEND);
                glBlendFunc(GL_ONE, GL_ONE);
                {
                    ffglex::ScopedShaderBinding bind(p.GetGLID());
                    mesh.draw(cover.run(run));
                }
                glBlendFunc(GL_ONE, GL_ZERO);
                glDisable(GL_BLEND);
                EXPECT_FALSE(glIsEnabled(GL_PROGRAM_POINT_SIZE));
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
                const std::vector<RGBA> img = out.read();
                int wrong = 0;
                for (int y = 0; y < out.height(); ++y)
                    for (int x = 0; x < out.width(); ++x) {
                        const int vx = x - corner[0], vy = y - corner[1];
                        const bool inside = vx >= 0 && vy >= 0 && vx < w && vy < h;
                        const bool want = inside && vy / 8 >= c.firstRow && vy / 8 < c.endRow &&
                                          c.used(vx / 8, vy / 8) != empty;
                        const float got = img[static_cast<size_t>(y * out.width() + x)].r;
                        wrong += std::abs(got - (want ? 64.0f / 255.0f : 0.0f)) > 0.5f / 255.0f;
                    }
                EXPECT_EQ(wrong, 0);
                mesh.release();
            }
        }
    p.FreeGLResources();
}

TEST(DebrisSpeed, DISABLED_WallTimeToFinish) {
    std::vector<std::array<int, 2>> sizes = {{1920, 1080}, {3840, 2160}};
    if (const char* only = std::getenv("ORU_DEBRIS_SPEED_SIZE")) {  // e.g. 1920x1080
        int w = 0, h = 0;
        if (std::sscanf(only, "%dx%d", &w, &h) == 2) sizes = {{w, h}};
    }
    for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        const auto t0 = std::chrono::steady_clock::now();
        RenderRig r(w, h);  // the effect at the output size
        std::printf("set-up with the renderer's build: %.0f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        orutest::HostTarget out(w, h, GL_RGBA8);
        ffglex::FFGLShader copy;
        ASSERT_TRUE(copy.Compile(kPassVS, R"(#version 410 core
uniform sampler2D src;
in vec2 uv;
out vec4 fragColor;
void main()
{
	fragColor = texture( src, uv );
})"));
        copy.Set("src", 0);
        auto drawCopy = [&] {
            out.bindAsHost();
            fx::UnitBindings units;
            units.bind(0, r.effect());
            ffglex::ScopedShaderBinding bind(copy.GetGLID());
            r.quad().Draw();
        };
        const double copyMs = medianMs(drawCopy, 9);
        std::printf("%dx%d  copy %.2f ms\n", w, h, copyMs);
        std::fflush(stdout);

        // The fixed part of drawing into half-float layers instead: four
        // RGBA16F layers cleared, then one pass reading them and the effect.
        {
            ffglex::FFGLFBO layers[4];
            for (auto& l : layers) ASSERT_TRUE(l.Initialise(w, h, GL_RGBA16F));
            ffglex::FFGLShader compose;
            ASSERT_TRUE(compose.Compile(kPassVS, R"(#version 410 core
uniform sampler2D fxTex, l0, l1, l2, l3;
in vec2 uv;
out vec4 fragColor;
void main()
{
	vec4 f = texture( fxTex, uv ), a = texture( l0, uv ), b = texture( l1, uv ), g = texture( l2, uv ), h = texture( l3, uv );
	vec4 behind = b + vec4( h.rgb, max( h.r, h.a ) ) * ( 1.0 - b.a );
	vec4 res = f + behind * ( 1.0 - f.a );
	vec4 infront = a + vec4( g.rgb, g.a ) * ( 1.0 - a.a );
	fragColor = clamp( infront + res * ( 1.0 - infront.a ), 0.0, 1.0 );
})"));
            compose.Set("fxTex", 0);
            for (int k = 0; k < 4; ++k) compose.Set(("l" + std::to_string(k)).c_str(), k + 1);
            auto drawLayers = [&] {
                const GLfloat zero[4] = {0, 0, 0, 0};
                for (auto& l : layers) {
                    glBindFramebuffer(GL_FRAMEBUFFER, l.GetGLID());
                    glClearBufferfv(GL_COLOR, 0, zero);
                }
                out.bindAsHost();
                fx::UnitBindings units;
                units.bind(0, r.effect());
                for (GLuint k = 0; k < 4; ++k) units.bind(k + 1, layers[k].GetTextureID());
                ffglex::ScopedShaderBinding bind(compose.GetGLID());
                r.quad().Draw();
            };
            const double layersMs = medianMs(drawLayers, 9);
            std::printf("%dx%d  four half-float layers, cleared and composed, no piece drawn: %.2f ms (%.2f copies)\n",
                        w, h, layersMs, layersMs / copyMs);
            std::fflush(stdout);
            for (auto& l : layers) l.Release();
            compose.FreeGLResources();
        }

        const int records[] = {kLeaf, kGas, kSparks, kSolid};
        for (int record : records) {
            r.state().upload(benchSlots(record, 7u + static_cast<uint32_t>(record)));
            FrameSetup f = setup(record, w, h);
            const fx::DebrisDrawInputs in = r.inputs(f, out.fbo());
            auto drawProduct = [&] {
                out.bindAsHost();
                r.renderer().draw(in, r.quad());
            };
            r.state().upload(Slots{});
            const double emptyMs = medianMs(drawProduct, 9);
            r.state().upload(benchSlots(record, 7u + static_cast<uint32_t>(record)));
            const double productMs = medianMs(drawProduct, 9);
            const double copyNowMs = medianMs(drawCopy, 9);  // the machine is shared: measured alongside
            {
                // How much of the output the pieces' bins cover, and how many
                // slot visits a pixel makes on average.
                const ffglex::FFGLFBO& bins = r.renderer().bins();
                std::vector<float> b(static_cast<size_t>(bins.GetWidth() * bins.GetHeight()) * 4);
                glBindFramebuffer(GL_READ_FRAMEBUFFER, bins.GetGLID());
                glReadPixels(0, 0, bins.GetWidth(), bins.GetHeight(), GL_RGBA, GL_FLOAT, b.data());
                glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                double used = 0, visits = 0;
                for (size_t k = 0; k < b.size(); k += 4) {
                    int n = 0;
                    for (int c = 0; c < 4; ++c) n += __builtin_popcount(static_cast<unsigned>(b[k + static_cast<size_t>(c)]));
                    used += n > 0;
                    visits += n;
                }
                const double bins_n = static_cast<double>(b.size() / 4);
                std::printf("    bins with pieces %.1f%%, slot visits per output pixel %.2f\n", 100.0 * used / bins_n,
                            visits / bins_n);
            }
            // The walk is the same whatever the material; once is enough.
            const double referenceMs = record == kLeaf && !std::getenv("ORU_DEBRIS_SPEED_NO_WALK") ? medianMs([&] {
                out.bindAsHost();
                r.drawReference(f);
            }, 1) : 0.0;
            std::printf("%dx%d  %-10s renderer %.2f ms (%.2f copies; no live piece %.2f ms), reference walk %.1f ms "
                        "(%.1f copies)\n",
                        w, h, record == kSolid ? "Solid" : record == kLeaf ? "Leaf Paper" : record == kGas ? "Gas Fire" : "Sparks",
                        productMs, productMs / copyNowMs, emptyMs, referenceMs, referenceMs / copyNowMs);
            std::fflush(stdout);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        copy.FreeGLResources();
    }
}

}  // namespace

