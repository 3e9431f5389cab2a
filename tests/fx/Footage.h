// The sample footage for the GL tests: people walking across a square
// (samples/vtest.avi, 10 frames a second), decoded with ffmpeg, and the people
// found in it against the median background.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FieldsRig.h"

namespace footage {

constexpr int kWidth = 480, kHeight = 360;  // decoded size, one field texel per pixel
constexpr double kFrameTime = 0.1;          // the footage's frame rate

inline float fl(int v) { return static_cast<float>(v); }

inline std::string samplesDir() {
    const char* env = std::getenv("ORU_SAMPLES_DIR");
    return env && *env ? env : ORU_SAMPLES_DIR;
}

// Frames as straight RGB rows from the bottom.
using Frame = std::vector<uint8_t>;

// Decodes the frames whose numbers `select` picks (an ffmpeg select
// expression), scaled to kWidth x kHeight. The footage is DivX 3, for which
// ffmpeg is the decoder at hand (scripts/setup.sh installs it).
inline std::vector<Frame> decode(const std::string& select, size_t count) {
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + samplesDir() + "/vtest.avi' -vf \"select='" + select +
                            "',scale=" + std::to_string(kWidth) + ":" + std::to_string(kHeight) +
                            ",vflip\" -vsync vfr -f rawvideo -pix_fmt rgb24 -";
    std::vector<Frame> frames;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return frames;
    const size_t size = static_cast<size_t>(kWidth * kHeight * 3);
    while (frames.size() < count) {
        Frame f(size);
        if (std::fread(f.data(), 1, size, pipe) != size) break;
        frames.push_back(std::move(f));
    }
    pclose(pipe);
    return frames;
}

inline std::vector<float> lumaOf(const Frame& f) {
    std::vector<float> l(f.size() / 3);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = (0.299f * f[i * 3] + 0.587f * f[i * 3 + 1] + 0.114f * f[i * 3 + 2]) / 255.0f;
    return l;
}

inline std::vector<float> medianOf(const std::vector<std::vector<float>>& planes) {
    std::vector<float> m(planes[0].size()), v(planes.size());
    for (size_t i = 0; i < m.size(); ++i) {
        for (size_t k = 0; k < planes.size(); ++k) v[k] = planes[k][i];
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        m[i] = v[v.size() / 2];
    }
    return m;
}

// A person: a connected region that differs from the background, with the
// body velocity averaged over it.
struct Person {
    float x, y;  // centroid, pixels
    int area;
    float vx, vy;  // uv per second
};

// With `labels`, each pixel of a person gets the person's index + 1, others 0.
inline std::vector<Person> people(const std::vector<float>& luma, const std::vector<float>& background,
                                  const fieldstest::Field* body, std::vector<int>* labels = nullptr) {
    std::vector<uint8_t> fg(luma.size()), seen(luma.size(), 0);
    if (labels) labels->assign(luma.size(), 0);
    std::vector<int> members;
    for (size_t i = 0; i < luma.size(); ++i) fg[i] = std::fabs(luma[i] - background[i]) > 0.12f;
    std::vector<Person> out;
    std::vector<int> stack;
    for (int start = 0; start < kWidth * kHeight; ++start) {
        if (!fg[static_cast<size_t>(start)] || seen[static_cast<size_t>(start)]) continue;
        seen[static_cast<size_t>(start)] = 1;
        stack.assign(1, start);
        members.clear();
        double sx = 0, sy = 0, vx = 0, vy = 0;
        int area = 0;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % kWidth, y = i / kWidth;
            members.push_back(i);
            sx += x;
            sy += y;
            ++area;
            if (body) {
                vx += body->at(x, y, 0);
                vy += body->at(x, y, 1);
            }
            // Parts of one person a few pixels apart stay one person.
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= kWidth || yy >= kHeight) continue;
                    const size_t j = static_cast<size_t>(yy * kWidth + xx);
                    if (fg[j] && !seen[j]) {
                        seen[j] = 1;
                        stack.push_back(static_cast<int>(j));
                    }
                }
        }
        if (area < 90) continue;  // noise, not a person
        if (labels)
            for (int i : members) (*labels)[static_cast<size_t>(i)] = static_cast<int>(out.size()) + 1;
        out.push_back({static_cast<float>(sx / area), static_cast<float>(sy / area), area,
                       static_cast<float>(vx / area), static_cast<float>(vy / area)});
    }
    return out;
}

}  // namespace footage
