// orukey: keys what moves in a numbered picture sequence against the still
// background, as a keyer earlier in a VJ's chain would, so that opaque
// footage gets a subject with an outline.
//   orukey --in frames/%04d.png [--first N] --frames COUNT --out keyed/%04d.png [--threshold T]
// The background is the per-pixel median of the frames; each frame is written
// as RGBA with alpha soft over a band around the threshold, specks dropped and
// small holes closed. Output numbers follow the input's.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "HostImage.h"
#include "HostText.h"

namespace {

constexpr long long kMaxFrames = 100000;
// The median needs no more than this many frames, spread over the sequence;
// it bounds the memory a long sequence takes.
constexpr long long kBackgroundFrames = 64;
// Region sizes in pixels of a 480x360 picture, scaled with the picture's area.
constexpr double kSpeckArea = 90.0;
constexpr double kHoleArea = 240.0;
constexpr double kReferenceArea = 480.0 * 360.0;

struct Options {
    std::string in;
    std::string out;
    long long first = 1;
    long long frames = 0;
    float threshold = 0.12f;
};

int fail(const std::string& message, int code = 1) {
    std::fprintf(stderr, "orukey: %s\n", message.c_str());
    return code;
}

bool loadFrame(const std::string& path, const oruhost::Image* like, oruhost::Image& image, std::string& error) {
    if (!oruhost::loadImage(path, image, error)) return false;
    if (like && (image.width != like->width || image.height != like->height)) {
        error = path + " is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                ", the sequence's first picture " + std::to_string(like->width) + "x" + std::to_string(like->height);
        return false;
    }
    return true;
}

// Per-channel median of the samples; alpha of the result is unused.
oruhost::Image medianBackground(const std::vector<oruhost::Image>& samples) {
    oruhost::Image background = samples[0];
    std::vector<uint8_t> values(samples.size());
    const size_t middle = samples.size() / 2;
    for (size_t i = 0; i < background.rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        for (size_t k = 0; k < samples.size(); ++k) values[k] = samples[k].rgba[i];
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
        background.rgba[i] = values[middle];
    }
    return background;
}

struct Region {
    int area = 0;
    bool touchesBorder = false;
};

// Labels the connected regions where mask equals `value`; label -1 elsewhere.
// Opaque regions join diagonally and the gaps between them do not, so that a
// hole is never counted as connected to the outside through a diagonal.
std::vector<Region> labelRegions(const std::vector<uint8_t>& mask, uint8_t value, bool diagonal, int w, int h,
                                 std::vector<int>& label) {
    std::vector<Region> regions;
    label.assign(mask.size(), -1);
    std::vector<int> stack;
    for (int start = 0; start < w * h; ++start) {
        if (mask[start] != value || label[start] >= 0) continue;
        const int id = static_cast<int>(regions.size());
        regions.push_back({});
        Region& region = regions.back();
        label[start] = id;
        stack.push_back(start);
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            const int x = p % w, y = p / w;
            ++region.area;
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) region.touchesBorder = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx == 0 && dy == 0) || (!diagonal && dx != 0 && dy != 0)) continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const int q = ny * w + nx;
                    if (mask[q] != value || label[q] >= 0) continue;
                    label[q] = id;
                    stack.push_back(q);
                }
        }
    }
    return regions;
}

// Alpha of one frame: a soft key of its difference from the background.
void keyFrame(oruhost::Image& frame, const oruhost::Image& background, float threshold) {
    const int w = frame.width, h = frame.height;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Channel differences weighted as luma, so a grey step counts as its luma
    // step and a change of hue at equal luma still shows.
    std::vector<float> difference(n);
    for (size_t p = 0; p < n; ++p) {
        const uint8_t* f = &frame.rgba[p * 4];
        const uint8_t* b = &background.rgba[p * 4];
        difference[p] = (0.299f * static_cast<float>(std::abs(f[0] - b[0])) +
                         0.587f * static_cast<float>(std::abs(f[1] - b[1])) +
                         0.114f * static_cast<float>(std::abs(f[2] - b[2]))) / 255.0f;
    }
    // A 3x3 mean first: compressed footage flickers pixel by pixel.
    std::vector<float> soft(n);
    const float lo = threshold * (2.0f / 3.0f), hi = threshold * (4.0f / 3.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0.0f;
            int count = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    sum += difference[static_cast<size_t>(ny * w + nx)];
                    ++count;
                }
            const float t = std::clamp((sum / static_cast<float>(count) - lo) / (hi - lo), 0.0f, 1.0f);
            soft[static_cast<size_t>(y * w + x)] = t * t * (3.0f - 2.0f * t);
        }

    const double scale = static_cast<double>(n) / kReferenceArea;
    const int minSpeck = std::max(1, static_cast<int>(std::lround(kSpeckArea * scale)));
    const int maxHole = std::max(1, static_cast<int>(std::lround(kHoleArea * scale)));

    std::vector<uint8_t> solid(n);
    for (size_t p = 0; p < n; ++p) solid[p] = soft[p] >= 0.5f ? 1 : 0;
    std::vector<int> label;
    const std::vector<Region> parts = labelRegions(solid, 1, true, w, h, label);
    for (size_t p = 0; p < n; ++p)
        if (solid[p] && parts[static_cast<size_t>(label[p])].area < minSpeck) solid[p] = 0;
    const std::vector<Region> gaps = labelRegions(solid, 0, false, w, h, label);
    std::vector<uint8_t> hole(n, 0);
    for (size_t p = 0; p < n; ++p) {
        if (solid[p]) continue;
        const Region& gap = gaps[static_cast<size_t>(label[p])];
        hole[p] = !gap.touchesBorder && gap.area < maxHole ? 1 : 0;
    }

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t p = static_cast<size_t>(y * w + x);
            bool besideSolid = false, besideHole = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const size_t q = static_cast<size_t>(ny * w + nx);
                    besideSolid = besideSolid || solid[q];
                    besideHole = besideHole || hole[q];
                }
            // A closed hole takes its soft rim along; the soft fringe stays
            // only around kept regions, not around dropped specks.
            float alpha = 0.0f;
            if (hole[p] || (solid[p] && besideHole))
                alpha = 1.0f;
            else if (besideSolid)
                alpha = soft[p];
            frame.rgba[p * 4 + 3] = static_cast<uint8_t>(std::lround(alpha * 255.0f));
        }
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: orukey --in FRAMES/%04d.png [--first N] --frames COUNT --out KEYED/%04d.png [--threshold T]";
    Options options;
    std::string frames, first = "1", threshold = "0.12";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--in" && hasValue) {
            options.in = argv[++i];
        } else if (a == "--out" && hasValue) {
            options.out = argv[++i];
        } else if (a == "--frames" && hasValue) {
            frames = argv[++i];
        } else if (a == "--first" && hasValue) {
            first = argv[++i];
        } else if (a == "--threshold" && hasValue) {
            threshold = argv[++i];
        } else {
            return fail("unexpected argument '" + oruhost::printable(a) + "'; " + usage, 2);
        }
    }
    if (options.in.empty() || options.out.empty() || frames.empty()) return fail(usage, 2);

    const std::optional<long long> count = oruhost::parseInteger(frames);
    if (!count || *count < 1 || *count > kMaxFrames)
        return fail("bad --frames '" + oruhost::printable(frames) + "': expected 1.." + std::to_string(kMaxFrames), 2);
    const std::optional<long long> firstNumber = oruhost::parseInteger(first);
    if (!firstNumber || *firstNumber < 0 || *firstNumber > kMaxFrames)
        return fail("bad --first '" + oruhost::printable(first) + "': expected 0.." + std::to_string(kMaxFrames), 2);
    const std::optional<double> t = oruhost::parseNumber(threshold);
    if (!t || *t <= 0.0 || *t > 1.0)
        return fail("bad --threshold '" + oruhost::printable(threshold) + "': expected a number above 0, at most 1", 2);
    options.frames = *count;
    options.first = *firstNumber;
    options.threshold = static_cast<float>(*t);

    std::string error;
    const std::optional<oruhost::OutputPattern> in = oruhost::OutputPattern::parse(options.in, error);
    if (!in) return fail("--in: " + error, 2);
    const std::optional<oruhost::OutputPattern> out = oruhost::OutputPattern::parse(options.out, error);
    if (!out) return fail("--out: " + error, 2);
    if (!in->perFrame() || !out->perFrame())
        return fail("--in and --out need a frame number such as %04d", 2);

    const long long sampleCount = std::min(options.frames, kBackgroundFrames);
    std::vector<oruhost::Image> samples(static_cast<size_t>(sampleCount));
    for (long long k = 0; k < sampleCount; ++k) {
        const long long frame = options.first + k * options.frames / sampleCount;
        if (!loadFrame(in->path(frame), k > 0 ? &samples[0] : nullptr, samples[static_cast<size_t>(k)], error))
            return fail(error);
    }
    const oruhost::Image background = medianBackground(samples);
    samples.clear();

    oruhost::Image frame;
    for (long long k = 0; k < options.frames; ++k) {
        const long long number = options.first + k;
        if (!loadFrame(in->path(number), &background, frame, error)) return fail(error);
        keyFrame(frame, background, options.threshold);
        if (!oruhost::writePng(out->path(number), frame, error)) return fail(error);
    }
    return 0;
}
