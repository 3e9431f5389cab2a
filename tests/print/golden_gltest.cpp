// The look at fixed settings and clock, against pictures kept beside this
// file. ORU_UPDATE_GOLDEN=1 writes them anew (look at them before keeping).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>
#include <cstdlib>

#include "PrintFixture.h"

namespace printtest {
namespace {

constexpr int kW = 240, kH = 135;

// A subject on a transparent ground: an opaque ellipse of ramps and stripes
// with a soft rim, so the silhouette, the mask and every technique show.
oruhost::Image subject() {
    oruhost::Image image{kW, kH, {}};
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float u = float(x) / float(kW), v = float(y) / float(kH);
            const float dx = (u - 0.5f) / 0.36f, dy = (v - 0.52f) / 0.44f;
            const float r = std::sqrt(dx * dx + dy * dy);
            const float alpha = std::fmin(std::fmax((1.0f - r) * 12.0f, 0.0f), 1.0f);
            const float stripes = 0.5f + 0.5f * std::sin(u * 40.0f) * std::cos(v * 23.0f);
            image.rgba.push_back(static_cast<uint8_t>(255.0f * u));
            image.rgba.push_back(static_cast<uint8_t>(255.0f * (1.0f - v) * stripes));
            image.rgba.push_back(static_cast<uint8_t>(255.0f * (0.3f + 0.7f * v * (1.0f - u))));
            image.rgba.push_back(static_cast<uint8_t>(255.0f * alpha));
        }
    return image;
}

// The pictures were kept from llvmpipe. Another driver may round the block
// hash's dot product differently (llvmpipe fuses it into multiply-adds), and
// a block whose technique hash sits within about 1e-3 of a threshold then
// takes another technique or ink: the whole block is drawn otherwise, and
// nothing else. Such a driver is judged on the picture outside the blocks
// whose choice flipped, and on their number.
struct Flipped {
    int blocks = 0;        // regions of 64 pixels or more off by more than 3/255
    int largestSide = 0;   // the widest or tallest of them, in pixels
    std::vector<bool> in;  // the pixels of those regions
};

Flipped flippedBlocks(const oruhost::PremultipliedImage& out, const oruhost::PremultipliedImage& want) {
    const int w = out.width, h = out.height;
    std::vector<int> label(static_cast<size_t>(w * h), 0);
    int regions = 0;
    auto off = [&](int x, int y) {
        const size_t i = static_cast<size_t>(y * w + x) * 4;
        for (size_t c = 0; c < 4; ++c)
            if (std::fabs(out.rgba[i + c] - want.rgba[i + c]) > 3.0f / 255.0f) return true;
        return false;
    };
    Flipped f;
    f.in.assign(static_cast<size_t>(w * h), false);
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            if (label[static_cast<size_t>(y0 * w + x0)] || !off(x0, y0)) continue;
            // A block's own pattern leaves pixels alike inside it: neighbours
            // within two pixels belong to the same region.
            ++regions;
            int minX = x0, maxX = x0, minY = y0, maxY = y0;
            std::vector<std::pair<int, int>> stack{{x0, y0}};
            std::vector<size_t> pixels;
            label[static_cast<size_t>(y0 * w + x0)] = regions;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                pixels.push_back(static_cast<size_t>(y * w + x));
                minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        int& l = label[static_cast<size_t>(ny * w + nx)];
                        if (l || !off(nx, ny)) continue;
                        l = regions;
                        stack.push_back({nx, ny});
                    }
            }
            if (pixels.size() < 64) continue;  // rounding along an edge, judged as usual
            ++f.blocks;
            f.largestSide = std::max({f.largestSide, maxX - minX + 1, maxY - minY + 1});
            for (const size_t i : pixels) f.in[i] = true;
        }
    return f;
}

struct Golden {
    const char* file;
    std::vector<std::pair<const char*, float>> settings;
    double time;
    float barPhase;
};

}  // namespace

class PrintGolden : public PrintFixture {};

TEST_F(PrintGolden, MatchesKeptPictures) {
    const Golden goldens[] = {
        {"defaults.png", {}, 2.0, 0.0f},
        {"cmyk_blocky_volume.png",
         {{"Palette", 1}, {"Blocky_Edge", 1}, {"Volume_3D", 0.7f}, {"Cell_Size", 12}, {"Keep", 0.2f}},
         7.5,
         0.0f},
        {"newsprint_beat_3d.png",
         {{"Palette", 2}, {"Beat_Sync", 1}, {"Shuffle", 2}, {"Studio_3D", 0.6f}, {"Block_Size", 0.1f}, {"Gutter", 1}},
         3.0,
         0.6f},
        {"neon_luma_key.png",
         {{"Palette", 3}, {"Mask_Source", 1}, {"Luma_Key", 0.3f}, {"Contrast", 1}, {"Blocky_Edge", 0}},
         11.0,
         0.0f},
    };
    const bool update = std::getenv("ORU_UPDATE_GOLDEN") != nullptr;
    const GLubyte* rendererName = glGetString(GL_RENDERER);
    const bool keptHere = rendererName && std::strstr(reinterpret_cast<const char*>(rendererName), "llvmpipe") &&
                          !std::strstr(reinterpret_cast<const char*>(rendererName), "zink");
    setInput(subject());
    for (const Golden& g : goldens) {
        auto fx = make(kW, kH);
        set(*fx, "Scope", 1.0f);  // Person: the subject's alpha
        set(*fx, "Inertia", 1.0f);
        for (const auto& s : g.settings) set(*fx, s.first, s.second);
        // A few frames so the fields have settled on the still subject.
        oruhost::PremultipliedImage out;
        for (int frame = 0; frame < 4; ++frame) out = render(*fx, g.time - (3 - frame) / 60.0, g.barPhase);

        const std::string path = std::string(ORU_GOLDEN_DIR) + "/" + g.file;
        std::string error;
        if (update) {
            ASSERT_TRUE(oruhost::writePng(path, oruhost::unpremultiply(out), error)) << error;
            continue;
        }
        oruhost::Image kept;
        ASSERT_TRUE(oruhost::loadImage(path, kept, error)) << error;
        const oruhost::PremultipliedImage want = oruhost::premultiply(kept);
        ASSERT_EQ(want.width, kW);
        ASSERT_EQ(want.height, kH);
        if (!keptHere) {
            // Whole blocks drawn otherwise, a few at most, each no larger
            // than the largest block (about a fifth of this picture's height
            // at the defaults) plus its gutter.
            const Flipped f = flippedBlocks(out, want);
            std::printf("%s on %s: %d block(s) drawn otherwise\n", g.file, rendererName, f.blocks);
            EXPECT_LE(f.blocks, 2) << g.file;
            EXPECT_LE(f.largestSide, kH / 3) << g.file << ": a difference larger than a block";
            // Outside them, the kept picture as on llvmpipe.
            for (size_t p = 0; p < f.in.size(); ++p) {
                if (!f.in[p]) continue;
                for (size_t c = 0; c < 4; ++c) out.rgba[p * 4 + c] = want.rgba[p * 4 + c];
            }
        }
        // A pixel may differ by rounding; a handful along edges by more.
        int off = 0;
        double sum = 0.0;
        for (size_t i = 0; i < out.rgba.size(); ++i) {
            const float d = std::fabs(out.rgba[i] - want.rgba[i]);
            sum += d;
            if (d > 3.0f / 255.0f) ++off;
        }
        EXPECT_LE(off, kW * kH / 200) << g.file << ": values off by more than 3/255";
        EXPECT_LT(sum / double(out.rgba.size()), 0.5 / 255.0) << g.file << ": mean difference";
    }
}

}  // namespace printtest
