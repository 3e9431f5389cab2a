// The look at fixed settings and clock, against pictures kept beside this
// file. ORU_UPDATE_GOLDEN=1 writes them anew (look at them before keeping).
#include <cmath>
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
