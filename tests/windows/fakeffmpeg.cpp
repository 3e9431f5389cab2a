// A stand-in for ffmpeg and ffprobe in the video tests of both hosts, built
// for Linux and for Windows, so the pipes between oruhost and its encoder
// and decoder are tested the same way on both (Debian has no Windows
// ffmpeg). It knows only the arguments oruhost passes, and its "videos" are
// small files:
//   read:  a text line "FAKEVIDEO width height frames rate_num rate_den [fail-after N]"
//   write: a line "FAKEOUT width height frames", then the frames' RGBA bytes.
// Which program it is comes from its name (ffprobe, else ffmpeg).
//   ffmpeg compare A B TOLERANCE   compares two written videos, channel by channel.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

struct Clip {
    int width = 0, height = 0, frames = 0, rateNum = 0, rateDen = 1, failAfter = -1;
};

std::string after(const std::vector<std::string>& args, const std::string& flag) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag) return args[i + 1];
    return {};
}

// "file:PATH" as oruhost names a local file.
std::string localPath(const std::string& arg) { return arg.rfind("file:", 0) == 0 ? arg.substr(5) : std::string(); }

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

bool readClip(const std::string& input, Clip& clip, std::string& error) {
    const std::string path = localPath(input);
    std::ifstream in(path);
    if (path.empty() || !in) {
        error = input + ": No such file or directory";
        return false;
    }
    std::string magic, word;
    in >> magic >> clip.width >> clip.height >> clip.frames >> clip.rateNum >> clip.rateDen;
    if (in >> word && word == "fail-after") in >> clip.failAfter;
    if (magic != "FAKEVIDEO" || clip.width <= 0 || clip.height <= 0 || clip.rateNum <= 0 || clip.rateDen <= 0) {
        error = input + ": Invalid data found when processing input";
        return false;
    }
    return true;
}

void binary(std::FILE* f) {
#if defined(_WIN32)
    _setmode(_fileno(f), _O_BINARY);
#else
    (void)f;
#endif
}

int probe(const std::vector<std::string>& args) {
    Clip clip;
    std::string error;
    if (!readClip(after(args, "-i"), clip, error)) return fail(error);
    // Text mode, as ffprobe writes: on Windows the lines end in CR LF.
    std::printf("width=%d\nheight=%d\navg_frame_rate=%d/%d\nr_frame_rate=%d/%d\nnb_frames=%d\n", clip.width,
                clip.height, clip.rateNum, clip.rateDen, clip.rateNum, clip.rateDen, clip.frames);
    return 0;
}

int number(const std::string& text, const std::string& key, int otherwise) {
    const size_t at = text.find(key);
    return at == std::string::npos ? otherwise : std::atoi(text.c_str() + at + key.size());
}

// Frames of a gradient with a bar moving across it, at the size asked.
int decode(const std::vector<std::string>& args) {
    Clip clip;
    std::string error;
    const std::string input = after(args, "-i");
    if (!readClip(input, clip, error)) return fail(error);
    const std::string filters = after(args, "-vf");
    const int width = number(filters, "scale=", clip.width);
    const size_t colon = filters.find(':', filters.find("scale="));
    const int height = colon == std::string::npos ? clip.height : std::atoi(filters.c_str() + colon + 1);
    const int first = number(filters, "start_frame=", 0);
    const int count = std::atoi(after(args, "-frames:v").c_str());
    binary(stdout);
    std::vector<unsigned char> frame(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int k = first; k < clip.frames && k < first + count; ++k) {
        if (clip.failAfter >= 0 && k - first >= clip.failAfter) return fail(input + ": Invalid data found when processing input");
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned char* p = &frame[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
                p[0] = static_cast<unsigned char>(x * 255 / std::max(width - 1, 1));
                p[1] = static_cast<unsigned char>(y * 255 / std::max(height - 1, 1));
                p[2] = (x + 4 * k) % 32 < 12 ? 220 : 30;
                p[3] = 255;
            }
        if (std::fwrite(frame.data(), 1, frame.size(), stdout) != frame.size()) return fail("pipe:1: Broken pipe");
    }
    return 0;
}

int encode(const std::vector<std::string>& args) {
    const std::string size = after(args, "-s");
    const int width = std::atoi(size.c_str());
    const size_t x = size.find('x');
    const int height = x == std::string::npos ? 0 : std::atoi(size.c_str() + x + 1);
    const std::string path = localPath(args.back());
    if (width <= 0 || height <= 0 || path.empty()) return fail("Unable to parse the arguments");
    binary(stdin);
    std::vector<unsigned char> all, frame(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    int frames = 0;
    while (std::fread(frame.data(), 1, frame.size(), stdin) == frame.size()) {
        all.insert(all.end(), frame.begin(), frame.end());
        ++frames;
        if (std::getenv("FAKE_FFMPEG_ENCODER_FAIL")) return fail("Conversion failed!");
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "FAKEOUT " << width << " " << height << " " << frames << "\n";
    out.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
    return out ? 0 : fail(args.back() + ": cannot write");
}

bool readOutput(const std::string& path, std::string& header, std::vector<unsigned char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in || !std::getline(in, header)) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int compare(const std::vector<std::string>& args) {
    if (args.size() != 5) return fail("usage: ffmpeg compare A B TOLERANCE");
    std::string ha, hb;
    std::vector<unsigned char> a, b;
    if (!readOutput(args[2], ha, a) || !readOutput(args[3], hb, b)) return fail("cannot read a video to compare");
    if (ha != hb || a.size() != b.size() || a.empty()) return fail("the videos differ: \"" + ha + "\" against \"" + hb + "\"");
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
    std::printf("%s: largest difference %d/255\n", ha.c_str(), largest);
    return largest <= std::atoi(args[4].c_str()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::string name = args[0];
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (args.size() > 1 && args[1] == "compare") return compare(args);
    if (name.rfind("ffprobe", 0) == 0) return probe(args);
    if (after(args, "-i") == "pipe:0") return encode(args);
    return decode(args);
}
