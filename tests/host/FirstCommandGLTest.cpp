// The README's first command, as a new user runs it: after its install and
// build steps, the rest (keying the sample, the render) runs as written in a
// folder laid out like the repository, and the pieces it promises must show:
// its render and the same render with "Material" "None" differ visibly in
// most frames. The command is read from the README, so the two cannot drift.
#include "HostImage.h"
#include "Subprocess.h"
#include "VideoPipe.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using orutest::RunResult;
using orutest::runProcess;
using namespace oruhost;

const std::string kSource = ORU_SOURCE_DIR;
const std::string kHost = ORU_HOST_EXE;
const std::string kDir = std::string(ORU_TEST_SCRATCH) + "/first-command";

// Two renders of this many frames at most stay quick; past the first five
// seconds the clip looks alike.
constexpr long long kMaxFrames = 50;
// A pixel differs visibly when a channel moves by an eighth of its range:
// far above rounding, and the pieces are inks and paper over grass and road.
constexpr int kVisibleStep = 32;
// A frame shows debris when 0.5% of it differs visibly: at 384x288, about 550
// pixels, a dozen small leaves. The command's render measured 1.2% at one
// second and 2% to 4.3% after it.
constexpr double kFrameShare = 0.005;
// Most frames from the first second on: pieces come and go with the walkers.
constexpr double kFramesWithDebris = 0.8;

std::string firstCommand() {
    std::ifstream readme(kSource + "/README.md");
    bool inBlock = false;
    for (std::string line; std::getline(readme, line);) {
        if (!inBlock) {
            inBlock = line == "```sh";
            continue;
        }
        if (line == "```") break;
        if (!line.empty() && line[0] != '#') return line;
    }
    return "";
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

bool link(const std::string& target, const std::string& name) {
    unlink(name.c_str());
    return symlink(target.c_str(), name.c_str()) == 0;
}

// Share of pixels of which some channel differs by kVisibleStep or more.
double visibleShare(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.rgba.empty()) return -1.0;
    size_t differing = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        int worst = 0;
        for (size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(a.rgba[i + c] - b.rgba[i + c]));
        differing += worst >= kVisibleStep;
    }
    return static_cast<double>(differing) / static_cast<double>(a.rgba.size() / 4);
}

TEST(FirstCommand, RendersPiecesBreakingOff) {
    const std::string command = firstCommand();
    ASSERT_FALSE(command.empty()) << "no command in the README's first sh block";
    const std::vector<std::string> parts = split(command, " && ");
    // What installs and builds has run before this test can.
    ASSERT_GE(parts.size(), 3u) << command;
    EXPECT_EQ(parts[0].rfind("scripts/setup.sh", 0), 0u) << command;
    EXPECT_EQ(parts[1].rfind("scripts/build.sh", 0), 0u) << command;
    const std::string render = parts.back();
    ASSERT_EQ(render.rfind("build/bin/oruhost render build/bin/OruPrint.so ", 0), 0u) << render;

    // The repository's layout: the build and the scripts as they are, the
    // sample beside what the command makes from it.
    const std::string build = kHost.substr(0, kHost.rfind("/bin/oruhost"));
    for (const std::string& d : {kDir, kDir + "/samples"}) mkdir(d.c_str(), 0755);
    ASSERT_TRUE(link(build, kDir + "/build"));
    ASSERT_TRUE(link(kSource + "/scripts", kDir + "/scripts"));
    struct stat st;
    ASSERT_EQ(stat((kSource + "/samples/vtest.avi").c_str(), &st), 0) << "no sample: scripts/setup.sh fetches it";
    ASSERT_TRUE(link(kSource + "/samples/vtest.avi", kDir + "/samples/vtest.avi"));
    const std::vector<std::pair<std::string, std::string>> env{{"ORU_BUILD_DIR", kDir + "/build"},
                                                               {"ORU_SAMPLES_DIR", kDir + "/samples"}};
    const auto shell = [&](const std::string& line) { return runProcess({"/bin/bash", "-c", line}, env, kDir); };
    for (size_t i = 2; i + 1 < parts.size(); ++i) {
        const RunResult r = shell(parts[i]);
        ASSERT_EQ(r.exitCode, 0) << parts[i] << ": " << r.err;
    }

    // The render as written, into pictures, and again without debris.
    const std::regex out(R"(--out \S+)");
    const std::regex frames(R"(--frames (\d+))");
    const std::regex material(R"(--set ("Material=[^"]*"|Material=\S+))");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(render, found, frames)) << render;
    const long long count = std::min(std::stoll(found[1].str()), kMaxFrames);
    ASSERT_TRUE(std::regex_search(render, found, material)) << render;
    ASSERT_EQ(found[1].str().find("None"), std::string::npos) << render;
    ASSERT_TRUE(std::regex_search(render, out)) << render;
    const auto variant = [&](const std::string& folder, bool none) {
        std::string line = std::regex_replace(render, out, "--out " + folder + "/%04d.png");
        line = std::regex_replace(line, frames, "--frames " + std::to_string(count));
        if (none) line = std::regex_replace(line, material, "--set Material=None");
        return line;
    };
    for (const char* folder : {"pieces", "none"}) {
        mkdir((kDir + "/" + folder).c_str(), 0755);
        const RunResult r = shell(variant(folder, std::string(folder) == "none"));
        ASSERT_EQ(r.exitCode, 0) << variant(folder, false) << ": " << r.err;
    }

    // From the first second of the clip on.
    std::smatch in;
    ASSERT_TRUE(std::regex_search(render, in, std::regex(R"(--in (\S+))"))) << render;
    VideoInfo info;
    std::string error;
    ASSERT_TRUE(probeVideo(kDir + "/" + in[1].str(), info, error)) << error;
    const long long from = std::llround(info.rate.value());
    ASSERT_LT(from, count);
    long long showing = 0;
    std::ostringstream shares;
    for (long long n = from; n < count; ++n) {
        char name[32];
        std::snprintf(name, sizeof(name), "/%04lld.png", n);
        Image pieces, none;
        ASSERT_TRUE(loadImage(kDir + "/pieces" + name, pieces, error)) << error;
        ASSERT_TRUE(loadImage(kDir + "/none" + name, none, error)) << error;
        const double share = visibleShare(pieces, none);
        showing += share >= kFrameShare;
        shares << " " << n << ":" << share * 100.0 << "%";
    }
    EXPECT_GE(static_cast<double>(showing), kFramesWithDebris * static_cast<double>(count - from))
        << showing << " of " << count - from << " frames show debris; visibly different pixels by frame:"
        << shares.str();
}

}  // namespace
