// Per-channel comparison of two 8-bit RGBA pictures, for checking that the
// Windows build draws what the Linux build draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace oru::imgdiff {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4, rows top to bottom
};

struct Diff {
    bool sameSize = false;
    int maxDiff = 0;             // largest |a - b| over every channel of every pixel
    std::size_t pixelsOver = 0;  // pixels with a channel differing by more than the tolerance
    int worstX = 0;
    int worstY = 0;
    int worstChannel = 0;
};

inline Diff diffImages(const Image& a, const Image& b, int tolerance) {
    Diff d;
    d.sameSize = a.width == b.width && a.height == b.height && a.rgba.size() == b.rgba.size() &&
                 a.rgba.size() == static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height) * 4;
    if (!d.sameSize) return d;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const std::size_t base = (static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width) +
                                      static_cast<std::size_t>(x)) * 4;
            bool over = false;
            for (int c = 0; c < 4; ++c) {
                const std::size_t i = base + static_cast<std::size_t>(c);
                const int delta = std::abs(int(a.rgba[i]) - int(b.rgba[i]));
                if (delta > d.maxDiff) {
                    d.maxDiff = delta;
                    d.worstX = x;
                    d.worstY = y;
                    d.worstChannel = c;
                }
                over = over || delta > tolerance;
            }
            if (over) ++d.pixelsOver;
        }
    }
    return d;
}

inline bool withinTolerance(const Diff& d) { return d.sameSize && d.pixelsOver == 0; }

// A blank or single-colour result would let two broken renders compare equal.
inline bool isVaried(const Image& img) {
    if (img.rgba.size() < 8) return false;
    for (std::size_t i = 4; i + 3 < img.rgba.size(); i += 4) {
        for (std::size_t c = 0; c < 4; ++c) {
            if (img.rgba[i + c] != img.rgba[c]) return true;
        }
    }
    return false;
}

}  // namespace oru::imgdiff
