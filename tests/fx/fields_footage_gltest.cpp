// The body velocity field on real footage: people walking across a square
// (samples/vtest.avi, 10 frames a second). The walking direction of each
// person comes from the footage itself, by tracking the person's silhouette
// against the median background; the body velocity averaged over the person
// must point the same way. The run also draws a picture of the flow.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Footage.h"

namespace {

using namespace fieldstest;
using namespace footage;

// ---- the picture ------------------------------------------------------------

struct Image {
    int w, h;
    std::vector<uint8_t> rgb;  // rows from the top
    void blend(int x, int y, float r, float g, float b, float a) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = &rgb[static_cast<size_t>(((h - 1 - y) * w + x) * 3)];
        const float c[3] = {r, g, b};
        for (int i = 0; i < 3; ++i)
            p[i] = static_cast<uint8_t>(std::lround(std::clamp(fl(p[i]) * (1 - a) + c[i] * 255.0f * a, 0.0f, 255.0f)));
    }
    void line(float x0, float y0, float x1, float y1, float r, float g, float b) {
        const int steps = static_cast<int>(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))) + 1;
        for (int s = 0; s <= steps; ++s) {
            const float t = fl(s) / fl(steps);
            blend(static_cast<int>(std::lround(x0 + (x1 - x0) * t)), static_cast<int>(std::lround(y0 + (y1 - y0) * t)),
                  r, g, b, 1.0f);
        }
    }
    void arrow(float x, float y, float dx, float dy, float r, float g, float b) {
        const float len = std::hypot(dx, dy);
        if (len < 2.0f) return;
        const float ux = dx / len, uy = dy / len, head = std::min(5.0f, len * 0.4f);
        line(x, y, x + dx, y + dy, r, g, b);
        line(x + dx, y + dy, x + dx - head * (ux * 0.8f - uy * 0.5f), y + dy - head * (uy * 0.8f + ux * 0.5f), r, g, b);
        line(x + dx, y + dy, x + dx - head * (ux * 0.8f + uy * 0.5f), y + dy - head * (uy * 0.8f - ux * 0.5f), r, g, b);
    }
};

void hue(float angle, float rgb[3]) {
    const float h = (angle / 6.2831853f + 1.0f) * 6.0f;
    for (int i = 0; i < 3; ++i) {
        const float k = std::fmod(h + fl(5 - 2 * i), 6.0f);  // r, g, b phases: right is red
        rgb[i] = 1.0f - std::clamp(std::min(k, 4.0f - k), 0.0f, 1.0f);
    }
}

// The frame in grey, the body velocity as a hue (direction) of growing
// strength (speed), arrows on a grid and a colour wheel for the key.
void drawFlow(const Frame& frame, const Field& body, const std::string& path) {
    Image img{kWidth, kHeight, std::vector<uint8_t>(static_cast<size_t>(kWidth * kHeight * 3))};
    const float full = 0.03f;  // uv per second drawn at full strength
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = &frame[static_cast<size_t>((y * kWidth + x) * 3)];
            const float l = 0.25f + 0.6f * (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f;
            img.blend(x, y, l, l, l, 1.0f);
            const float vx = body.at(x, y, 0), vy = body.at(x, y, 1);
            const float speed = std::hypot(vx, vy);
            float c[3];
            hue(std::atan2(vy, vx), c);
            img.blend(x, y, c[0], c[1], c[2], 0.75f * std::clamp(speed / full, 0.0f, 1.0f));
        }
    // Arrows: the mean velocity of 20 x 20 blocks, three seconds of it.
    for (int by = 0; by + 20 <= kHeight; by += 20)
        for (int bx = 0; bx + 20 <= kWidth; bx += 20) {
            float vx = 0, vy = 0;
            for (int y = by; y < by + 20; ++y)
                for (int x = bx; x < bx + 20; ++x) {
                    vx += body.at(x, y, 0) / 400.0f;
                    vy += body.at(x, y, 1) / 400.0f;
                }
            if (std::hypot(vx, vy) < 0.004f) continue;
            const float x = fl(bx + 10), y = fl(by + 10), dx = vx * kWidth * 3.0f, dy = vy * kHeight * 3.0f;
            img.arrow(x + 1, y - 1, dx, dy, 0.0f, 0.0f, 0.0f);
            img.arrow(x, y, dx, dy, 1.0f, 1.0f, 1.0f);
        }
    const int cx = kWidth - 26, cy = kHeight - 26;
    for (int y = cy - 20; y <= cy + 20; ++y)
        for (int x = cx - 20; x <= cx + 20; ++x) {
            const float r = std::hypot(fl(x - cx), fl(y - cy));
            if (r > 20.0f) continue;
            float c[3];
            hue(std::atan2(fl(y - cy), fl(x - cx)), c);
            img.blend(x, y, c[0], c[1], c[2], 0.85f * std::min(1.0f, r / 20.0f) + 0.15f);
        }
    EXPECT_NE(stbi_write_png(path.c_str(), kWidth, kHeight, 3, img.rgb.data(), kWidth * 3), 0) << path;
}

// ---- the test ---------------------------------------------------------------

TEST(Footage, BodyVelocityPointsTheWayPeopleWalk) {
    const int firsts[] = {100, 200, 500};
    const size_t length = 12;
    std::string select;
    for (int first : firsts)
        select += (select.empty() ? "" : "+") + std::string("between(n\\,") + std::to_string(first) + "\\," +
                  std::to_string(first + static_cast<int>(length) - 1) + ")";
    const std::vector<Frame> frames = decode(select, length * 3);
    ASSERT_EQ(frames.size(), length * 3) << "decoding " << samplesDir()
                                         << "/vtest.avi needs ffmpeg and the sample; scripts/setup.sh brings both";
    std::vector<std::vector<float>> lumas;
    for (const Frame& f : frames) lumas.push_back(lumaOf(f));
    const std::vector<float> background = medianOf(lumas);

    int judged = 0, within45 = 0;
    double cosines = 0.0;
    for (size_t segment = 0; segment < 3; ++segment) {
        SCOPED_TRACE("from frame " + std::to_string(firsts[segment]));
        RigOptions o;
        o.maskPreset = 2;  // the whole picture is the subject
        o.initWidth = 640;
        o.initHeight = 480;  // field 480 x 360
        FieldsRig rig(o);
        ASSERT_TRUE(rig.ready());
        FieldsInput in(kWidth, kHeight);
        for (size_t n = 0; n < length; ++n) {
            const size_t k = segment * length + n;
            in.fillRGB(frames[k]);
            ASSERT_TRUE(rig.frame(in, static_cast<double>(n) * kFrameTime));
            if (n < 5) continue;  // warm-up, and the velocity builds up
            const Field body = rig.body();
            ASSERT_EQ(body.w, kWidth);
            ASSERT_EQ(body.h, kHeight);
            // Each person now, matched with the same person three frames ago.
            const std::vector<Person> now = people(lumas[k], background, &body);
            const std::vector<Person> before = people(lumas[k - 3], background, nullptr);
            for (const Person& p : now) {
                const Person* match = nullptr;
                float nearest = 1e9f;
                for (const Person& q : before) {
                    const float d = std::hypot(p.x - q.x, p.y - q.y);
                    if (d < nearest) {
                        nearest = d;
                        match = &q;
                    }
                }
                // Only clear cases: a nearby region of about the same size
                // that moved at least 5 pixels.
                if (!match || nearest > 30.0f || nearest < 5.0f || fl(match->area) < 0.7f * fl(p.area) ||
                    fl(match->area) > 1.4f * fl(p.area))
                    continue;
                const float wx = (p.x - match->x) / kWidth, wy = (p.y - match->y) / kHeight;
                const float cosine = (p.vx * wx + p.vy * wy) / (std::hypot(p.vx, p.vy) * std::hypot(wx, wy) + 1e-12f);
                ++judged;
                within45 += cosine > std::cos(3.14159265f / 4.0f);
                cosines += cosine;
            }
            if (segment == 0 && n == length - 1) {
                const char* env = std::getenv("ORU_FLOW_PNG");
                drawFlow(frames[k], body, env && *env ? env : "fields_flow.png");
            }
        }
    }
    ASSERT_GE(judged, 20) << "too few people to judge";
    EXPECT_GE(fl(within45) / fl(judged), 0.8f) << within45 << " of " << judged << " within 45 degrees";
    EXPECT_GE(cosines / judged, 0.75) << "mean cosine over " << judged;
}

}  // namespace
