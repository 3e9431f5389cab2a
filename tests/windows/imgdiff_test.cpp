/*
 * Checks the picture comparison on tiny images built in memory, so no image files are needed. Most
 * tests start from one picture of distinct bytes and alter single channels of it, then check the
 * verdict, the largest difference, its position and the number of pixels over the tolerance. The
 * others cover pictures of unequal shape and the single-colour check.
 */
#include "ImageDiff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using oru::imgdiff::Image;

// A 3x2 picture with distinct values so an off-by-one channel or row shows.
Image base() {
    Image img;
    img.width = 3;
    img.height = 2;
    // The bytes run from 20 to 20 + 23 * 9 = 227, which leaves room for the small steps up and
    // down in the tests without wrapping.
    for (int i = 0; i < 3 * 2 * 4; ++i) img.rgba.push_back(static_cast<uint8_t>(20 + i * 9));
    return img;
}

// Takes the picture by value, so the caller's copy stays as it was and calls can be nested to
// alter several pixels. In the 3x2 picture, x 2, y 1, c 3 gives (1 * 3 + 2) * 4 + 3 = 23, the very
// last byte.
Image withChannel(Image img, int x, int y, int c, int delta) {
    auto& v = img.rgba[static_cast<std::size_t>((y * img.width + x) * 4 + c)];
    v = static_cast<uint8_t>(int(v) + delta);
    return img;
}

struct Case {
    const char* name;
    Image other;
    bool within;
    int maxDiff;
    std::size_t pixelsOver;
};

TEST(ImageDiff, ComparesEveryChannelAgainstTheTolerance) {
    // All cases run at tolerance 1, so a step of 1 passes while still showing in maxDiff. In the
    // last case the steps 5 and -3 fall in different pixels, giving a maximum of 5 and a count of
    // 2.
    const Case cases[] = {
        {"identical", base(), true, 0, 0},
        {"one_step_in_red", withChannel(base(), 2, 1, 0, 1), true, 1, 0},
        {"one_step_down_in_alpha", withChannel(base(), 0, 0, 3, -1), true, 1, 0},
        {"two_steps_in_blue", withChannel(base(), 1, 1, 2, 2), false, 2, 1},
        {"two_steps_in_alpha_last_pixel", withChannel(base(), 2, 1, 3, -2), false, 2, 1},
        {"two_pixels_off", withChannel(withChannel(base(), 0, 0, 1, 5), 2, 0, 0, -3), false, 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = oru::imgdiff::diffImages(base(), c.other, 1);
        EXPECT_TRUE(d.sameSize);
        EXPECT_EQ(oru::imgdiff::withinTolerance(d), c.within);
        EXPECT_EQ(d.maxDiff, c.maxDiff);
        EXPECT_EQ(d.pixelsOver, c.pixelsOver);
    }
}

TEST(ImageDiff, ReportsWhereTheLargestDifferenceIs) {
    const auto d = oru::imgdiff::diffImages(base(), withChannel(base(), 1, 1, 2, 7), 1);
    EXPECT_EQ(d.worstX, 1);
    EXPECT_EQ(d.worstY, 1);
    EXPECT_EQ(d.worstChannel, 2);
}

TEST(ImageDiff, DifferentSizesNeverMatch) {
    Image wide = base();
    wide.width = 2;
    wide.height = 3;  // same byte count, other shape
    // At tolerance 255 no channel difference could fail, so only the shape can make this
    // comparison fail.
    const auto d = oru::imgdiff::diffImages(base(), wide, 255);
    EXPECT_FALSE(d.sameSize);
    EXPECT_FALSE(oru::imgdiff::withinTolerance(d));
}

TEST(ImageDiff, SingleColourPicturesAreNotVaried) {
    Image flat;
    flat.width = 4;
    flat.height = 4;
    flat.rgba.assign(4 * 4 * 4, 0);
    EXPECT_FALSE(oru::imgdiff::isVaried(flat));
    // Only the alpha of the last pixel changes, so a check that skips alpha or stops a pixel early
    // would fail here.
    EXPECT_TRUE(oru::imgdiff::isVaried(withChannel(flat, 3, 3, 3, 255)));
    EXPECT_TRUE(oru::imgdiff::isVaried(base()));
}

}  // namespace
