// imgdiff A B [--tolerance N] [--require-varied]
// Exit 0 when every channel of every pixel of A and B differs by at most N
// (default 1, i.e. 1/255), 1 when not, 2 when an image cannot be read.
// --require-varied also fails when either picture is a single colour.
#include "ImageDiff.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using oru::imgdiff::Image;

bool loadImage(const char* path, Image& out) {
    int w = 0, h = 0, n = 0;
    // Asking stb_image for 4 channels expands every picture to RGBA, so the file's own channel
    // count in n plays no part and the buffer always holds w * h * 4 bytes.
    unsigned char* data = stbi_load(path, &w, &h, &n, 4);
    if (!data) {
        std::fprintf(stderr, "imgdiff: cannot read %s: %s\n", path, stbi_failure_reason());
        return false;
    }
    out.width = w;
    out.height = h;
    // The vector takes a copy, which is why the stb buffer can be freed right after. Widening
    // before the multiplication matters: 30000 x 30000 x 4 is 3.6 billion, more than a 32-bit int
    // holds.
    out.rgba.assign(data, data + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    stbi_image_free(data);
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: imgdiff A B [--tolerance N] [--require-varied]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* paths[2] = {nullptr, nullptr};
    int count = 0;
    long tolerance = 1;
    bool requireVaried = false;
    for (int i = 1; i < argc; ++i) {
        // With --tolerance as the last argument this test fails, and the leading '-' then sends it
        // to the usage message instead of taking it as a path.
        if (std::strcmp(argv[i], "--tolerance") == 0 && i + 1 < argc) {
            char* end = nullptr;
            tolerance = std::strtol(argv[++i], &end, 10);
            // strtol stops at the first character it cannot use, so "3x" leaves end on the 'x' and
            // is refused. The upper bound also keeps the later cast to int lossless.
            if (*end != '\0' || tolerance < 0 || tolerance > 255) return usage();
        } else if (std::strcmp(argv[i], "--require-varied") == 0) {
            requireVaried = true;
        } else if (argv[i][0] != '-' && count < 2) {
            paths[count++] = argv[i];
        } else {
            return usage();
        }
    }
    if (count != 2) return usage();

    Image a, b;
    if (!loadImage(paths[0], a) || !loadImage(paths[1], b)) return 2;

    const auto d = oru::imgdiff::diffImages(a, b, static_cast<int>(tolerance));
    if (!d.sameSize) {
        std::printf("size differs: %s is %dx%d, %s is %dx%d\n", paths[0], a.width, a.height, paths[1], b.width,
                    b.height);
        return 1;
    }
    // worstChannel is an index in the byte order of a pixel, so 2 prints as B.
    static const char kChannels[] = "RGBA";
    std::printf("%dx%d: max channel difference %d/255 (%c at %d,%d), %zu pixels over %ld/255\n", a.width,
                a.height, d.maxDiff, kChannels[d.worstChannel], d.worstX, d.worstY, d.pixelsOver, tolerance);
    bool ok = oru::imgdiff::withinTolerance(d);
    if (requireVaried) {
        // Both pictures are checked even if the first is flat, so each flat one gets named. ok is
        // only ever lowered here, so a failed comparison stays failed.
        for (int i = 0; i < 2; ++i) {
            if (!oru::imgdiff::isVaried(i == 0 ? a : b)) {
                std::printf("%s is a single colour\n", paths[i]);
                ok = false;
            }
        }
    }
    return ok ? 0 : 1;
}
