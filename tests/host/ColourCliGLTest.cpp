// Colour by plug-in type and declared API version, end to end: a source of
// straight colour declaring API 2.1 or 2.2 passes check, soak and play and is
// shown premultiplied by the host; the same source declaring 2.3 fails; an
// effect or mixer returning straight colour fails whatever its API. The
// picture render writes (PNG, over a picture, video) is the one the main host
// would show, the same for a straight 2.1 source and a premultiplied 2.3 one.
#include "HostImage.h"
#include "Subprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using orutest::RunResult;
using orutest::runProcess;
using namespace oruhost;

const std::string kHost = ORU_HOST_EXE;
const std::string kRamp21 = ORU_RAMP21_PLUGIN;
const std::string kRamp22 = ORU_RAMP22_PLUGIN;
const std::string kRamp23 = ORU_RAMP23_PLUGIN;
const std::string kKinds = ORU_KINDS_PLUGIN;
const std::string kMix = ORU_MIX_PLUGIN;
constexpr int kWidth = 32;
constexpr int kHeight = 16;
constexpr double kAlpha = 0.5;

std::string scratch(const std::string& name) { return std::string(ORU_TEST_SCRATCH) + "/colour-" + name; }

RunResult host(const std::vector<std::string>& args, const std::string& mode = "") {
    std::vector<std::string> argv{kHost};
    argv.insert(argv.end(), args.begin(), args.end());
    if (mode.empty()) return runProcess(argv);
    return runProcess(argv, {{"ORU_THIRD_MODE", mode}});
}

Image load(const std::string& path) {
    Image image;
    std::string error;
    EXPECT_TRUE(loadImage(path, image, error)) << error;
    return image;
}

// The ramp's straight colour at pixel (x, y), top row first: (u, v, 0.25)
// with alpha kAlpha, u and v at the pixel's centre, v up.
std::array<double, 3> rampColour(int x, int y) {
    return {(x + 0.5) / kWidth, (kHeight - y - 0.5) / kHeight, 0.25};
}

// Largest difference, in 1/255 steps, between an 8-bit picture and what
// expected(x, y, channel) says in 0..1.
template <typename Fn>
int worstStep(const Image& image, Fn expected) {
    double worst = 0.0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const double got = image.rgba[(static_cast<size_t>(y) * image.width + x) * 4 + c] / 255.0;
                worst = std::max(worst, std::fabs(got - expected(x, y, c)));
            }
    return static_cast<int>(std::lround(worst * 255.0));
}

void writeSolid(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
    Image image{kWidth, kHeight, {}};
    for (int i = 0; i < kWidth * kHeight; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, 255});
    std::string error;
    ASSERT_TRUE(writePng(path, image, error)) << error;
}

struct Source {
    const char* name;
    const std::string* plugin;
    const char* mode;
};
// The same picture three ways a host meets it: straight from API 2.1 and 2.2
// sources, premultiplied from a 2.3 one.
const Source kRightSources[] = {
    {"2.1 straight", &kRamp21, ""},
    {"2.2 straight", &kRamp22, ""},
    {"2.3 premultiplied", &kRamp23, "premultiplied"},
};

TEST(Colour, CheckJudgesByTypeAndApiVersion) {
    const struct {
        const std::string* plugin;
        const char* mode;
        int exit;
        const char* says;
    } cases[] = {
        {&kRamp21, "", 0, "ok   valid straight output in every frame"},
        {&kRamp22, "", 0, "ok   valid straight output in every frame"},
        {&kRamp21, "premultiplied", 0, "ok   valid straight output in every frame"},
        {&kRamp23, "premultiplied", 0, "ok   valid premultiplied output in every frame"},
        {&kRamp23, "", 1, "FAIL valid premultiplied output in every frame (finite, 0..1, rgb <= alpha): frame "},
        {&kKinds, "straight", 1, "FAIL valid premultiplied output in every frame (finite, 0..1, rgb <= alpha): frame "},
        {&kMix, "straight", 1, "FAIL valid premultiplied output in every frame (finite, 0..1, rgb <= alpha): frame "},
    };
    for (const auto& c : cases) {
        const RunResult r = host({"check", *c.plugin, "--frames", "12", "--size", "64x36"}, c.mode);
        const std::string what = *c.plugin + " " + c.mode + "\n" + r.out + r.err;
        EXPECT_EQ(r.exitCode, c.exit) << what;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << what;
        if (c.exit == 1) {
            EXPECT_NE(r.out.find("pixels with colour above alpha\n"), std::string::npos) << what;
        }
    }
}

TEST(Colour, InfoAndCheckSayWhichConventionAndWhy) {
    const struct {
        const std::string* plugin;
        const char* info;
    } cases[] = {
        {&kRamp21, "colour: straight (a source declaring API 2.1 returns straight colour; the host premultiplies it)\n"},
        {&kRamp22, "colour: straight (a source declaring API 2.2 returns straight colour; the host premultiplies it)\n"},
        {&kRamp23, "colour: premultiplied (a source declaring API 2.3 returns premultiplied colour, as every type does "
                   "from API 2.3)\n"},
        {&kKinds, "colour: premultiplied (an effect declaring API 2.1 gets premultiplied inputs and returns "
                  "premultiplied colour, whatever its API)\n"},
        {&kMix, "colour: premultiplied (a mixer declaring API 2.1 gets premultiplied inputs and returns "
                "premultiplied colour, whatever its API)\n"},
    };
    for (const auto& c : cases) {
        const RunResult info = host({"info", *c.plugin});
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_NE(info.out.find(c.info), std::string::npos) << info.out;
        const std::string text = std::string(c.info).substr(std::string("colour: ").size());
        const std::string convention = text.substr(0, text.find(' '));
        const RunResult check = host({"check", *c.plugin, "--frames", "3", "--size", "32x18"}, "premultiplied");
        EXPECT_NE(check.out.find("ok   colour: " + convention + " output " + text.substr(convention.size() + 1)),
                  std::string::npos)
            << check.out;
    }
    EXPECT_NE(host({"info", kRamp21}).out.find("name: Oru Ramp\nshort name: Ramp\napi: 2.1\n"), std::string::npos);
    EXPECT_NE(host({"info", kKinds}).out.find("name: Oru Kinds\nshort name: (none)\napi: 2.1\n"), std::string::npos);
}

TEST(Colour, RenderWritesWhatTheMainHostWouldShow) {
    const std::string alpha = "Alpha=" + std::to_string(kAlpha);
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string under = scratch("under.png");
    writeSolid(under, 0, 0, 255);
    for (const Source& s : kRightSources) {
        SCOPED_TRACE(s.name);
        // Alone: straight colour with its alpha, as a PNG carries it. The 2.3
        // source's 8-bit premultiplied target loses a bit of colour in the
        // division by alpha.
        const std::string alone = scratch("alone.png");
        RunResult r = host({"render", *s.plugin, "--size", size, "--set", alpha, "--out", alone}, s.mode);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_LE(worstStep(load(alone), [](int x, int y, int c) { return c == 3 ? kAlpha : rampColour(x, y)[c]; }), 2);
        // Over blue: premultiplied colour plus what shows through.
        const std::string over = scratch("over.png");
        r = host({"render", *s.plugin, "--size", size, "--set", alpha, "--over", under, "--out", over}, s.mode);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_LE(worstStep(load(over),
                            [](int x, int y, int c) {
                                if (c == 3) return 1.0;
                                return rampColour(x, y)[c] * kAlpha + (c == 2 ? 1.0 - kAlpha : 0.0);
                            }),
                  1);
        // A video has no alpha: over black.
        const std::string video = scratch("ramp.apng");
        const std::string frames = scratch("ramp-%04d.png");
        r = host({"render", *s.plugin, "--size", size, "--set", alpha, "--frames", "2", "--out", video}, s.mode);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const RunResult decode = runProcess({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "apng",
                                             "-ignore_loop", "1", "-i", "file:" + video, "-frames:v", "1", frames});
        ASSERT_EQ(decode.exitCode, 0) << decode.err;
        EXPECT_LE(worstStep(load(scratch("ramp-0001.png")),
                            [](int x, int y, int c) { return c == 3 ? 1.0 : rampColour(x, y)[c] * kAlpha; }),
                  1);
    }
}

TEST(Colour, SoakJudgesByTheSameRule) {
    const std::vector<std::string> args{"--frames", "40", "--seed", "5", "--instances", "2", "--size", "48x27",
                                        "--warmup", "20", "--checkpoints", "1"};
    const auto soak = [&](const std::string& plugin, const std::string& mode) {
        std::vector<std::string> all{"soak", plugin};
        all.insert(all.end(), args.begin(), args.end());
        return host(all, mode);
    };
    const RunResult straight = soak(kRamp21, "");
    EXPECT_EQ(straight.exitCode, 0) << straight.out << straight.err;
    const RunResult wrong = soak(kRamp23, "");
    EXPECT_EQ(wrong.exitCode, 1) << wrong.out << wrong.err;
    EXPECT_NE(wrong.out.find("output read back after PROCESS_OPENGL: "), std::string::npos) << wrong.out;
    EXPECT_NE(wrong.out.find("pixels with colour above alpha; seed 5; replay: oruhost soak "), std::string::npos)
        << wrong.out;
}

}  // namespace
