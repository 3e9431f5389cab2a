// orukey end to end on small synthetic sequences: what moves comes out
// opaque, the still background transparent, specks dropped, small holes
// closed, and every failure a one-line message with a non-zero exit.
#include "HostImage.h"
#include "tests/host/Subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using oruhost::Image;
using orutest::RunResult;

const std::string kKey = ORU_KEY_EXE;

// A fresh folder per test, so cases never read each other's frames.
std::string freshFolder(const std::string& name) {
    // The name may hold several levels, as "moving/in" does, so missing parents are created too.
    // Emptying the folder first keeps output of an earlier run or case from passing as this one's.
    const std::filesystem::path dir = std::filesystem::path(ORU_TEST_SCRATCH) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Builds the path that the "/%04d.png" patterns given to orukey stand for: 3 becomes "/0003.png".
// Four digits is a minimum, so larger numbers simply get longer.
std::string numbered(const std::string& dir, int n) {
    char name[32];  // room for any int
    std::snprintf(name, sizeof name, "/%04d.png", n);
    return dir + name;
}

RunResult key(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kKey};
    argv.insert(argv.end(), args.begin(), args.end());
    return orutest::runProcess(argv);
}

Image flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    Image img{w, h, {}};
    for (int i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), {r, g, b, 255});
    return img;
}

// Writes red, green and blue only and leaves alpha as it was. Nothing is clipped: the rectangle
// must lie inside the image, as one past the right edge would run on into the next row.
void fill(Image& img, int x0, int y0, int w, int h, const uint8_t (&rgb)[3]) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            std::copy(rgb, rgb + 3, &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4]);
}

uint8_t alphaAt(const Image& img, int x, int y) { return img.rgba[(static_cast<size_t>(y) * img.width + x) * 4 + 3]; }

// A failed ASSERT_TRUE returns from this helper only; the calling test is marked failed but runs
// on.
void write(const std::string& path, const Image& img) {
    std::string error;
    ASSERT_TRUE(oruhost::writePng(path, img, error)) << error;
}

// Uses EXPECT_TRUE because a function that returns a value cannot use gtest's ASSERT macros.
Image read(const std::string& path) {
    Image img;
    std::string error;
    EXPECT_TRUE(oruhost::loadImage(path, img, error)) << error;
    return img;
}

// 192x144 (regions scale from 480x360 by 0.16: specks under 14 pixels go,
// holes under 38 close). Over a gradient that no single value matches, a
// magenta square with a 6x6 background-coloured hole and a magenta ring with
// a 14x14 opening move 18 pixels a frame, so no pixel is covered in more than
// two of the nine frames; frame 4 also has a 2-pixel white speck. Magenta is
// above the background in red and blue and below it in green: only a median
// gives the background back.
constexpr int kW = 192, kH = 144, kFrames = 9, kFirst = 3, kStep = 18;
// The ring covers rows 6 to 35 and the square rows 60 to 83, so they stay apart even with the
// 3-pixel margins the test allows around each. The opening has 14 x 14 = 196 pixels, well over the
// 38 below which holes close; the square's hole has 36, just under.
constexpr int kSquareY = 60, kSquare = 24, kRingY = 6, kRing = 30, kOpening = 14;
constexpr int kSpeckX = 170, kSpeckY = 120, kSpeckFrame = 4;
constexpr uint8_t kMagenta[3] = {230, 20, 230};
constexpr uint8_t kWhite[3] = {255, 255, 255};

// Red runs from 60 to 107 and green from 80 to 127 with blue fixed at 100, which keeps magenta's
// 230, 20, 230 far from the background at every pixel.
Image gradient() {
    Image img = flat(kW, kH, 0, 0, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = &img.rgba[(static_cast<size_t>(y) * kW + x) * 4];
            p[0] = static_cast<uint8_t>(60 + x / 4);
            p[1] = static_cast<uint8_t>(80 + y / 3);
            p[2] = 100;
        }
    return img;
}

// Left edge shared by square and ring: 4 in frame 0 and 148 in frame 8, where the 30-pixel ring
// ends at column 177, still inside the 192.
int objectX(int frame) { return 4 + frame * kStep; }

Image movingFrame(int frame) {
    const Image background = gradient();
    Image img = background;
    // Holes show the background through the object.
    const auto showBackground = [&](int x0, int y0, int side) {
        // Copies from the same position in the gradient, so a hole matches the still background
        // exactly and cannot be told from it by colour.
        for (int y = y0; y < y0 + side; ++y) {
            const size_t row = (static_cast<size_t>(y) * kW + x0) * 4;
            std::copy(&background.rgba[row], &background.rgba[row + side * 4], &img.rgba[row]);
        }
    };
    const int x = objectX(frame);
    fill(img, x, kSquareY, kSquare, kSquare, kMagenta);
    // Centred: 9 + 6 + 9 makes the square's 24 pixels.
    showBackground(x + 9, kSquareY + 9, 6);
    fill(img, x, kRingY, kRing, kRing, kMagenta);
    // (30 - 14) / 2 = 8, the thickness of the ring on each side.
    const int inset = (kRing - kOpening) / 2;
    showBackground(x + inset, kRingY + inset, kOpening);
    if (frame == kSpeckFrame) fill(img, kSpeckX, kSpeckY, 2, 1, kWhite);
    return img;
}

TEST(Key, MovingSubjectOpaqueBackgroundTransparent) {
    const std::string in = freshFolder("moving/in"), out = freshFolder("moving/out");
    // Files are numbered 3 to 11 while the picture index runs from 0 to 8, so a tool that ignored
    // --first would not find its first frame.
    for (int f = 0; f < kFrames; ++f) write(numbered(in, kFirst + f), movingFrame(f));
    const RunResult r = key({"--in", in + "/%04d.png", "--first", std::to_string(kFirst), "--frames",
                             std::to_string(kFrames), "--out", out + "/%04d.png"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        // Numbered as the input was.
        const Image keyed = read(numbered(out, kFirst + f));
        ASSERT_EQ(keyed.width, kW);
        ASSERT_EQ(keyed.height, kH);
        const Image source = movingFrame(f);
        const int x = objectX(f);
        size_t opaqueInside = 0, clearOutside = 0, inside = 0, outside = 0;
        for (int y = 0; y < kH; ++y)
            for (int px = 0; px < kW; ++px) {
                const size_t i = (static_cast<size_t>(y) * kW + px) * 4;
                // Straight alpha: the picture's colour is untouched.
                ASSERT_TRUE(std::equal(&keyed.rgba[i], &keyed.rgba[i] + 3, &source.rgba[i]));
                // Leaves out the outermost pixel on each side, giving 22 x 22 pixels to check. The
                // hole is included, so the count only matches if orukey closed it.
                const bool inSquare = px > x && px < x + kSquare - 1 && y > kSquareY && y < kSquareY + kSquare - 1;
                // Pixels within 3 of either object, and the ring itself, go into neither count, so
                // the exact course of the edges is left open.
                const bool nearSquare =
                    px >= x - 3 && px < x + kSquare + 3 && y >= kSquareY - 3 && y < kSquareY + kSquare + 3;
                const bool nearRing = px >= x - 3 && px < x + kRing + 3 && y >= kRingY - 3 && y < kRingY + kRing + 3;
                const uint8_t a = alphaAt(keyed, px, y);
                if (inSquare) {
                    ++inside;
                    opaqueInside += a == 255;
                } else if (!nearSquare && !nearRing) {
                    // In frame 4 this also covers the two speck pixels, which must come out
                    // transparent like the rest.
                    ++outside;
                    clearOutside += a == 0;
                }
            }
        EXPECT_EQ(opaqueInside, inside) << "the square, hole included, is opaque";
        EXPECT_EQ(clearOutside, outside) << "the background is transparent";
        // The point (x + 15, 21) is in the middle of the opening, which spans x + 8 to x + 21 and
        // rows 14 to 27. The next check, at x + 3, falls in the ring's left band.
        EXPECT_EQ(alphaAt(keyed, x + kRing / 2, kRingY + kRing / 2), 0) << "the ring's wide opening stays open";
        EXPECT_EQ(alphaAt(keyed, x + 3, kRingY + kRing / 2), 255) << "the ring itself is opaque";
    }
    const Image speckFrame = read(numbered(out, kFirst + kSpeckFrame));
    // Checks the speck with two pixels around it on each side, so a failure here names the exact
    // pixel.
    for (int y = kSpeckY - 2; y <= kSpeckY + 2; ++y)
        for (int x = kSpeckX - 2; x <= kSpeckX + 3; ++x) EXPECT_EQ(alphaAt(speckFrame, x, y), 0) << x << "," << y;
}

// A flat grey square of 40 pixels on a grey background in one frame of five:
// its alpha by its step in luma against the threshold.
TEST(Key, AlphaIsSoftOverABandAroundTheThreshold) {
    // As fractions, the steps 15, 31 and 62 are about 0.06, 0.12 and 0.24. So 62 is opaque by
    // default but falls below a threshold of 0.4, and 15 is transparent by default but lies well
    // above 0.03. The step of 31 must land in the soft band, hence a range instead of one value.
    const struct {
        const char* name;
        int step;  // in 1/255
        const char* threshold;
        int minAlpha, maxAlpha;
    } cases[] = {
        {"half the default threshold", 15, nullptr, 0, 0},
        {"at the default threshold", 31, nullptr, 64, 192},
        {"twice the default threshold", 62, nullptr, 255, 255},
        {"below a raised threshold", 62, "0.4", 0, 0},
        {"above a lowered threshold", 15, "0.03", 255, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = freshFolder("soft/in"), out = freshFolder("soft/out");
        for (int f = 1; f <= 5; ++f) {
            Image img = flat(96, 96, 100, 100, 100);
            const uint8_t v = static_cast<uint8_t>(100 + c.step);
            // With the square in one frame of five, a pixel there has the values 100, 100, v, 100,
            // 100, whose median is still the background's 100. All three channels rise equally, so
            // the luma step equals c.step.
            if (f == 3) fill(img, 28, 28, 40, 40, {v, v, v});
            write(numbered(in, f), img);
        }
        std::vector<std::string> args{"--in", in + "/%04d.png", "--frames", "5", "--out", out + "/%04d.png"};
        // Without the flag the run depends on orukey's built-in threshold, which the first three
        // cases pin down.
        if (c.threshold) args.insert(args.end(), {"--threshold", c.threshold});
        const RunResult r = key(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Column and row 48 lie well inside the square, which covers 28 to 67; (5, 5) below is
        // plain background.
        const uint8_t a = alphaAt(read(numbered(out, 3)), 48, 48);
        EXPECT_GE(a, c.minAlpha);
        EXPECT_LE(a, c.maxAlpha);
        EXPECT_EQ(alphaAt(read(numbered(out, 3)), 5, 5), 0);
    }
}

// Each case breaks one thing and keeps its other arguments usable, so the message can be tied to
// that cause. Exit code 1 is expected for trouble with the files and 2 for wrong arguments.
TEST(Key, FailuresAreOneLineWithNonZeroExit) {
    const std::string dir = freshFolder("failures");
    const std::string good = dir + "/good", bad = dir + "/bad", mixed = dir + "/mixed";
    // The folder "none" is deliberately not created: the missing input and unwritable output cases
    // rely on its absence.
    for (const std::string& d : {good, bad, mixed}) std::filesystem::create_directories(d);
    for (int f = 1; f <= 3; ++f) {
        write(numbered(good, f), flat(16, 16, 50, 60, 70));
        // Frame 2 is 8 pixels wide between two of 16, which is the "8x16" the message has to
        // mention.
        write(numbered(mixed, f), flat(f == 2 ? 8 : 16, 16, 50, 60, 70));
    }
    std::FILE* junk = std::fopen(numbered(bad, 1).c_str(), "wb");
    ASSERT_NE(junk, nullptr);
    std::fputs("not a picture", junk);
    std::fclose(junk);

    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string mentions;
    } cases[] = {
        {"missing input", {"--in", dir + "/none/%04d.png", "--frames", "3", "--out", dir + "/%04d.png"}, 1,
         dir + "/none/0001.png"},
        {"unreadable picture", {"--in", bad + "/%04d.png", "--frames", "1", "--out", dir + "/%04d.png"}, 1,
         bad + "/0001.png"},
        {"mismatched sizes", {"--in", mixed + "/%04d.png", "--frames", "3", "--out", dir + "/%04d.png"}, 1, "8x16"},
        {"unwritable output", {"--in", good + "/%04d.png", "--frames", "3", "--out", dir + "/none/%04d.png"}, 1,
         dir + "/none/0001.png"},
        {"no frame number", {"--in", good + "/0001.png", "--frames", "3", "--out", dir + "/%04d.png"}, 2, "%04d"},
        {"no frame count", {"--in", good + "/%04d.png", "--out", dir + "/%04d.png"}, 2, "--frames"},
        {"bad threshold", {"--in", good + "/%04d.png", "--frames", "3", "--out", dir + "/%04d.png", "--threshold", "0"},
         2, "--threshold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = key(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // rfind from position 0 can only match at the start, so this tests for the prefix.
        EXPECT_EQ(r.err.rfind("orukey: ", 0), 0u) << r.err;
        // Exactly one newline: the message must end its line and nothing may follow on a further
        // one.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Requires the offending path, size or option in the text, so failing for another reason
        // does not pass.
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    }
}

}  // namespace
