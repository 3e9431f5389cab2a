// orusheet: tiles pictures of one size into a contact sheet, row by row,
// with a thin dark frame around each.
//   orusheet --columns N --out SHEET.png|SHEET.jpg A.png B.png ...
// A .jpg sheet (quality 90) keeps pictures of fine patterns small.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "HostImage.h"

int main(int argc, char** argv) {
    int columns = 4;
    std::string out;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--columns" && i + 1 < argc) {
            // atoi returns 0 for text that is not a number, which the columns < 1 test below turns
            // into the usage message.
            columns = std::atoi(argv[++i]);
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "orusheet: unknown option %s\n", a.c_str());
            return 2;
        } else {
            inputs.push_back(a);
        }
    }
    if (out.empty() || inputs.empty() || columns < 1) {
        std::fprintf(stderr, "usage: orusheet --columns N --out SHEET.png|SHEET.jpg A.png B.png ...\n");
        return 2;
    }

    std::vector<oruhost::Image> tiles(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string error;
        if (!oruhost::loadImage(inputs[i], tiles[i], error)) {
            std::fprintf(stderr, "orusheet: %s\n", error.c_str());
            return 1;
        }
        // The grid is laid out from the first picture's size alone, and the copy loop reads that
        // many pixels from each tile, so a smaller one would be read past its end.
        if (tiles[i].width != tiles[0].width || tiles[i].height != tiles[0].height) {
            std::fprintf(stderr, "orusheet: %s is %dx%d, the first picture %dx%d\n", inputs[i].c_str(),
                         tiles[i].width, tiles[i].height, tiles[0].width, tiles[0].height);
            return 1;
        }
    }

    constexpr int kGap = 4;
    const int tw = tiles[0].width, th = tiles[0].height;
    const int n = static_cast<int>(tiles.size());
    // Rounds up so a partly filled last row still counts: 5 pictures in 4 columns give (5 + 3) / 4
    // = 2 rows. With fewer pictures than columns the sheet shrinks to the pictures there are.
    const int rows = (n + columns - 1) / columns;
    const int cols = n < columns ? n : columns;
    oruhost::Image sheet;
    // Each tile brings the gap before it, and the final kGap closes the far edge: two tiles 100
    // wide give 2 * 104 + 4 = 212.
    sheet.width = cols * (tw + kGap) + kGap;
    sheet.height = rows * (th + kGap) + kGap;
    sheet.rgba.assign(static_cast<size_t>(sheet.width) * static_cast<size_t>(sheet.height) * 4, 0);
    // i walks the alpha bytes, with the colour in the three before each. This must come before the
    // tiles are drawn, since blending reads the ground from the sheet; what no tile covers stays
    // as the frames and the empty cells of the last row.
    for (size_t i = 3; i < sheet.rgba.size(); i += 4) {
        sheet.rgba[i - 3] = sheet.rgba[i - 2] = sheet.rgba[i - 1] = 24;
        sheet.rgba[i] = 255;
    }
    for (int k = 0; k < n; ++k) {
        // With 4 columns and 100x50 tiles, picture 5 lands in column 1, row 1, at ox = 4 + 104 =
        // 108 and oy = 4 + 54 = 58.
        const int ox = kGap + (k % columns) * (tw + kGap), oy = kGap + (k / columns) * (th + kGap);
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
                const uint8_t* s = &tiles[static_cast<size_t>(k)].rgba[(static_cast<size_t>(y) * tw + x) * 4];
                uint8_t* d = &sheet.rgba[(static_cast<size_t>(oy + y) * sheet.width + ox + x) * 4];
                // Transparent parts of a picture show on the sheet's dark ground.
                const unsigned a = s[3];
                // Alpha 255 copies the picture and 0 keeps the ground. In between, 200 at alpha
                // 128 over 24 gives (25600 + 3048) / 255 = 112. The sheet's own alpha is left at
                // 255.
                for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * a + d[c] * (255u - a)) / 255u);
            }
    }
    // The length test comes first so that size() - 4 cannot wrap below zero. The match is
    // case-sensitive, so names ending in .JPG or .jpeg go to the PNG writer.
    const bool jpeg = out.size() > 4 && out.compare(out.size() - 4, 4, ".jpg") == 0;
    if (jpeg) {
        std::vector<uint8_t> rgb;
        rgb.reserve(sheet.rgba.size() / 4 * 3);
        // JPEG has no alpha channel; dropping it loses nothing because the sheet is opaque
        // throughout.
        for (size_t i = 0; i < sheet.rgba.size(); i += 4) rgb.insert(rgb.end(), {sheet.rgba[i], sheet.rgba[i + 1], sheet.rgba[i + 2]});
        if (!stbi_write_jpg(out.c_str(), sheet.width, sheet.height, 3, rgb.data(), 90)) {
            std::fprintf(stderr, "orusheet: cannot write %s\n", out.c_str());
            return 1;
        }
        return 0;
    }
    std::string error;
    if (!oruhost::writePng(out, sheet, error)) {
        std::fprintf(stderr, "orusheet: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
