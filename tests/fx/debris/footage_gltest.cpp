// Debris on real footage: people walking across a square, keyed upstream by
// their difference from the median background (as a keyer earlier in the
// chain would hand them over in alpha). Pieces must break off the people and
// nowhere else; gas must rise, and solid pieces fall and come to rest on the
// floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fx/Footage.h"

namespace {

using namespace fieldstest;
using namespace footage;

constexpr int kFirst = 100;
constexpr size_t kLength = 60;

struct Clip {
    std::vector<Frame> rgb;
    std::vector<std::vector<int>> people;  // per frame, person labels per pixel
};

const Clip& clip() {
    static Clip* c = [] {
        auto* out = new Clip();
        out->rgb = decode("between(n\\," + std::to_string(kFirst) + "\\," +
                              std::to_string(kFirst + static_cast<int>(kLength) - 1) + ")",
                          kLength);
        if (out->rgb.size() != kLength) return out;
        std::vector<std::vector<float>> lumas;
        for (const Frame& f : out->rgb) lumas.push_back(lumaOf(f));
        const std::vector<float> background = medianOf(lumas);
        for (const auto& l : lumas) {
            std::vector<int> labels;
            people(l, background, nullptr, &labels);
            out->people.push_back(std::move(labels));
        }
        return out;
    }();
    return *c;
}

// The keyed input of frame n: the people opaque, the square transparent.
void fillKeyed(FieldsInput& in, size_t n) {
    const Frame& f = clip().rgb[n];
    const std::vector<int>& who = clip().people[n];
    in.fill([&](int x, int y) {
        const size_t i = static_cast<size_t>(y * kWidth + x);
        const float a = who[i] ? 1.0f : 0.0f;
        return RGBA{f[i * 3] / 255.0f * a, f[i * 3 + 1] / 255.0f * a, f[i * 3 + 2] / 255.0f * a, a};
    });
}

// Distance in pixels from (x, y) to the nearest person pixel, up to `reach`.
float distanceToPerson(const std::vector<int>& who, float px, float py, int reach) {
    const int cx = static_cast<int>(px), cy = static_cast<int>(py);
    float best = 1e9f;
    for (int y = cy - reach; y <= cy + reach; ++y)
        for (int x = cx - reach; x <= cx + reach; ++x) {
            if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || !who[static_cast<size_t>(y * kWidth + x)]) continue;
            best = std::min(best, std::hypot(fl(x) + 0.5f - px, fl(y) + 0.5f - py));
        }
    return best;
}

struct Figures {
    int spawned = 0;
    int onPerson = 0;      // break-off point within 12 pixels of a person
    int live = 0;          // live pieces summed over the last 30 frames
    double meanVy = 0.0;   // their mean vertical velocity, uv per second
    int resting = 0;       // pieces lying still on the floor at the end
};

Figures runMaterial(float material) {
    RigOptions o;
    o.maskPreset = 0;  // the input's alpha
    o.initWidth = kWidth;
    o.initHeight = kHeight;
    o.hostWidth = kWidth;
    o.hostHeight = kHeight;
    FieldsRig rig(o);
    EXPECT_TRUE(rig.ready());
    FieldsInput in(kWidth, kHeight);
    rig.set("Material", material);
    Figures out;
    const fx::Debris& d = rig.fx().debris();
    Field s0, s1, s2;
    for (size_t n = 0; n < kLength; ++n) {
        fillKeyed(in, n);
        EXPECT_TRUE(rig.frame(in, static_cast<double>(n) * kFrameTime));
        s0 = readTarget(d.state(0));
        s1 = readTarget(d.state(1));
        s2 = readTarget(d.state(2));
        for (int i = 0; i < 96; ++i) {
            if (s2.at(i, 0, 2) > 0.5f) {
                ++out.spawned;
                const float px = s0.at(i, 0, 0) * kWidth, py = s0.at(i, 0, 1) * kHeight;
                out.onPerson += distanceToPerson(clip().people[n], px, py, 12) <= 12.0f ? 1 : 0;
            }
            if (n >= kLength - 30 && s1.at(i, 0, 0) > 0.0f && s2.at(i, 0, 2) < 0.5f) {
                ++out.live;
                out.meanVy += s0.at(i, 0, 3);
            }
        }
    }
    if (out.live) out.meanVy /= out.live;
    for (int i = 0; i < 96; ++i) {
        const float floorY = 0.03f + s2.at(i, 0, 0) * 0.5f;
        if (s1.at(i, 0, 0) > 0.0f && std::fabs(s0.at(i, 0, 1) - floorY) < 1e-4f && s0.at(i, 0, 3) == 0.0f)
            ++out.resting;
    }
    return out;
}

TEST(DebrisFootage, PiecesBreakOffThePeople) {
    ASSERT_EQ(clip().rgb.size(), kLength) << "decoding " << samplesDir()
                                          << "/vtest.avi needs ffmpeg and the sample; scripts/setup.sh brings both";
    struct Case {
        const char* name;
        float material;
    };
    const Case cases[] = {{"Fragment", 2}, {"Solid", 3},  {"Leaf Paper", 4}, {"Water", 5},     {"Viscous", 6},
                          {"Gas Fire", 7}, {"Light", 8},  {"Sparks", 9},     {"Sand Dust", 10}, {"Digital", 11}};
    // Each material costs a minute of software rendering: the short form
    // runs the three with behaviour of their own (resting, rising,
    // dripping); ORU_DEBRIS_FOOTAGE_ALL=1 runs all ten.
    const char* all = std::getenv("ORU_DEBRIS_FOOTAGE_ALL");
    const bool everyMaterial = all && *all && std::string(all) != "0";
    for (const Case& c : cases) {
        const std::string name = c.name;
        if (!everyMaterial && name != "Solid" && name != "Gas Fire" && name != "Water") continue;
        SCOPED_TRACE(c.name);
        const Figures f = runMaterial(c.material);
        std::printf("%-10s spawned %3d, on a person %3d (%.0f%%), live %4d, mean vy %+.3f, resting %d\n", c.name,
                    f.spawned, f.onPerson, 100.0 * f.onPerson / std::max(f.spawned, 1), f.live, f.meanVy, f.resting);
        EXPECT_GT(f.spawned, 10);
        EXPECT_GE(fl(f.onPerson), 0.95f * fl(f.spawned));
        if (name == "Gas Fire") {
            EXPECT_GT(f.meanVy, 0.02);
        }
        if (name == "Solid") {
            EXPECT_LT(f.meanVy, -0.02);
            EXPECT_GT(f.resting, 0);
        }
    }
}

}  // namespace
