/*
 * Carries pictures between files, memory and GL, and measures what comes back. Decoded files and
 * generated cards share one 8-bit straight form; from there an upload premultiplies and flips them
 * into a padded texture, or the in-memory route premultiplies, resizes and stacks them as floats.
 * A drawn frame returns through HostTarget::read() in that same float form, top row first, so it
 * can be checked, compared or turned back into a file. The pixel functions need no GL, while the
 * texture and framebuffer classes need their context current for each GL call, deletion included.
 */
#include "HostImage.h"

#include "HostFiles.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace oruhost {

namespace {

constexpr uint8_t kPadding[4] = {255, 0, 255, 255};  // opaque magenta, premultiplied

// stb gives images top row first; GL textures start at the bottom.
template <typename T>
void flipRows(std::vector<T>& pixels, int width, int height) {
    // Counted in elements of T, not bytes. Only half the rows are visited: with height 5, rows 0
    // and 4 then 1 and 3 swap, and row 2 stays where it is.
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height / 2; ++y) {
        auto top = pixels.begin() + static_cast<std::ptrdiff_t>(y * row);
        auto bottom = pixels.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row);
        std::swap_ranges(top, top + static_cast<std::ptrdiff_t>(row), bottom);
    }
}

// Takes the binding query, not the target: HostTarget saves the draw and read bindings separately,
// because a caller may have two different framebuffers bound.
GLint boundFramebuffer(GLenum query) {
    GLint v = 0;
    glGetIntegerv(query, &v);
    return v;
}

}  // namespace

bool loadImage(const std::string& pathUtf8, Image& image, std::string& error) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!readFile(pathUtf8, bytes, why)) {
        error = "cannot read image '" + pathUtf8 + "': " + why;
        return false;
    }
    // stb takes the length as an int, so a larger file has to be refused before the cast below
    // could change its size.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        error = "cannot read image '" + pathUtf8 + "': empty or too large file";
        return false;
    }
    int w = 0;
    int h = 0;
    int channels = 0;
    // The final 4 makes stb deliver RGBA whatever the file holds, opaque where it has no alpha;
    // channels only receives the file's own count.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) {
        error = "cannot read image '" + pathUtf8 + "': " + stbi_failure_reason();
        return false;
    }
    // The caller's image is touched only from here on, so a failed load leaves it as it was.
    image.width = w;
    image.height = h;
    // Widening w before the multiplication keeps the element count from overflowing an int on
    // large pictures.
    image.rgba.assign(pixels, pixels + static_cast<size_t>(w) * h * 4);
    stbi_image_free(pixels);
    return true;
}

// Encodes into memory first and leaves the disk to writeFile, so the UTF-8 path is handled in one
// place and a failed encoding never touches the file. The image must hold width * height * 4
// bytes, since stb gets only a pointer and a row stride.
bool writePng(const std::string& pathUtf8, const Image& image, std::string& error) {
    std::vector<uint8_t> bytes;
    auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        const auto* p = static_cast<const uint8_t*>(data);
        // stb may deliver the file in several pieces, so each one is appended.
        out->insert(out->end(), p, p + size);
    };
    if (!stbi_write_png_to_func(append, &bytes, image.width, image.height, 4, image.rgba.data(), image.width * 4)) {
        error = "cannot encode PNG for '" + pathUtf8 + "'";
        return false;
    }
    std::string why;
    if (!writeFile(pathUtf8, bytes, why)) {
        error = "cannot write image '" + pathUtf8 + "': " + why;
        return false;
    }
    return true;
}

PremultipliedImage premultiply(const Image& image) {
    PremultipliedImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(image.rgba.size());
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        const unsigned a = image.rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            // Adding 127 turns the truncating division into rounding: colour 201 at alpha 128
            // gives 25855 / 255 = 101, where the exact value is 100.89. Even colour 255 gives just
            // a, so the result never exceeds its alpha. InputTexture::prepare() uses the same
            // formula; change both together, or a comparison with an uploaded picture will show
            // rounding differences.
            const unsigned p = (image.rgba[i + c] * a + 127u) / 255u;
            out.rgba[i + c] = static_cast<float>(p) / 255.0f;
        }
        out.rgba[i + 3] = static_cast<float>(a) / 255.0f;
    }
    return out;
}

Image unpremultiply(const PremultipliedImage& image) {
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(image.rgba.size());
    auto to8 = [](float v) {
        // lround has no defined result for NaN or infinity, and clamp would let NaN through.
        if (!std::isfinite(v)) return uint8_t{0};
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        const float a = image.rgba[i + 3];
        const uint8_t a8 = to8(a);
        out.rgba[i + 3] = a8;
        // The test uses the rounded alpha: 0.001 becomes 0, so the pixel turns fully transparent
        // instead of having its colour divided by a tiny number. Otherwise colour 0.25 at alpha
        // 0.5 divides to 0.5 and is stored as 128.
        for (size_t c = 0; c < 3; ++c) out.rgba[i + c] = a8 == 0 ? 0 : to8(image.rgba[i + c] / a);
    }
    return out;
}

// Both pictures need sides of at least 1: with an empty input the clamp below would get an upper
// bound under its lower one. Weights are worked out once per column and once per row, then reused
// for every pixel. Shrinking also reads just two neighbours per axis: from 8 columns to 2, the
// first output column blends columns 1 and 2.
PremultipliedImage resized(const PremultipliedImage& image, int width, int height) {
    PremultipliedImage out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    // Where a pixel centre of the output falls in the input, and its neighbours' weights.
    struct Tap {
        int lo, hi;
        float t;
    };
    const auto taps = [](int from, int to) {
        std::vector<Tap> list(static_cast<size_t>(to));
        for (int i = 0; i < to; ++i) {
            // From 2 pixels to 4, the centres fall at -0.25, 0.25, 0.75 and 1.25; the clamp moves
            // the outer two to 0 and 1, so edges repeat the border pixel rather than reading
            // outside.
            const float x = std::clamp((static_cast<float>(i) + 0.5f) * static_cast<float>(from) / static_cast<float>(to) - 0.5f,
                                       0.0f, static_cast<float>(from - 1));
            // Truncation equals floor here because x is never negative. On the last pixel hi stays
            // equal to lo, with weight 0.
            const int lo = static_cast<int>(x);
            list[static_cast<size_t>(i)] = {lo, std::min(lo + 1, from - 1), x - static_cast<float>(lo)};
        }
        return list;
    };
    const std::vector<Tap> columns = taps(image.width, width);
    const std::vector<Tap> rows = taps(image.height, height);
    for (int y = 0; y < height; ++y) {
        const Tap& r = rows[static_cast<size_t>(y)];
        for (int x = 0; x < width; ++x) {
            const Tap& c = columns[static_cast<size_t>(x)];
            float* o = &out.rgba[(static_cast<size_t>(y) * width + x) * 4];
            for (int k = 0; k < 4; ++k) {
                // Blends along x in both rows first, then between the two results along y.
                const float top = image.at(c.lo, r.lo)[k] * (1.0f - c.t) + image.at(c.hi, r.lo)[k] * c.t;
                const float bottom = image.at(c.lo, r.hi)[k] * (1.0f - c.t) + image.at(c.hi, r.hi)[k] * c.t;
                o[k] = top * (1.0f - r.t) + bottom * r.t;
            }
        }
    }
    return out;
}

void compositeOver(PremultipliedImage& top, const PremultipliedImage& bottom) {
    for (size_t i = 0; i + 3 < top.rgba.size() && i + 3 < bottom.rgba.size(); i += 4) {
        // Taken before the loop overwrites top's alpha. The clamp keeps an alpha above 1 from
        // subtracting the lower picture. With alpha 0.5, colour 0.5 over an opaque 1.0 gives 0.5 +
        // 0.5 * 1.0 = 1.0.
        const float rest = 1.0f - std::clamp(top.rgba[i + 3], 0.0f, 1.0f);
        for (size_t c = 0; c < 4; ++c) top.rgba[i + c] += rest * bottom.rgba[i + c];
    }
}

// variant must not be negative, as it feeds an array index. Rows up to three fifths of the height
// hold the bars; below them the width is split in thirds: checkerboard, alpha steps, hole.
Image makeTestCard(int width, int height, int variant) {
    static const uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {16, 16, 16}};
    Image card;
    card.width = width;
    card.height = height;
    card.rgba.resize(static_cast<size_t>(width) * height * 4);
    // At least 2 pixels a cell, so small cards keep a visible pattern and the division below never
    // meets zero.
    const int cell = std::max(2, width / 32);
    const int barsEnd = height * 3 / 5;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &card.rgba[(static_cast<size_t>(y) * width + x) * 4];
            uint8_t r = 0, g = 0, b = 0, a = 255;
            if (y < barsEnd) {
                // variant rotates the bars: variant 0 starts with white, variant 1 with yellow, so
                // two inputs of a mixer can be told apart.
                const int bar = (x * 8 / width + variant) % 8;
                r = kBars[bar][0];
                g = kBars[bar][1];
                b = kBars[bar][2];
            } else if (x < width / 3) {
                const bool white = ((x / cell) + (y / cell)) % 2 == 0;
                r = g = b = white ? 235 : 20;
            } else if (x < width * 2 / 3) {
                // Four hard steps of coverage in one colour.
                const int step = (x - width / 3) * 4 / std::max(1, width * 2 / 3 - width / 3);
                r = 250;
                g = variant ? 60 : 140;
                b = 30;
                // Gives 64, 128, 192 and 255; the last step takes one off because 256 does not fit
                // a byte and would wrap to transparent.
                a = static_cast<uint8_t>(64 * (step + 1) - (step == 3 ? 1 : 0));
            } else {
                a = 0;
            }
            p[0] = r;
            p[1] = g;
            p[2] = b;
            p[3] = a;
        }
    }
    return card;
}

std::string PremultipliedVerdict::describe() const {
    std::string text;
    auto add = [&text](size_t n, const char* what) {
        // Counts of zero are left out, so an empty text means nothing was found and reads as
        // "valid".
        if (!n) return;
        text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(notFinite, "values not finite");
    add(outOfRange, "values outside 0..1");
    add(colourAboveAlpha, "pixels with colour above alpha");
    return text.empty() ? "valid" : text;
}

namespace {
// Premultiplied colour is bounded by its alpha; straight colour only by 1.
PremultipliedVerdict checkValues(const PremultipliedImage& image, float tolerance, bool premultiplied) {
    PremultipliedVerdict verdict;
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        const float* p = &image.rgba[i];
        // Such a pixel is counted once and skipped, since range comparisons with NaN say nothing.
        // Each count rises by at most one per pixel, however many channels fail.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) || !std::isfinite(p[3])) {
            ++verdict.notFinite;
            continue;
        }
        // In premultiplied pictures only alpha is held to the upper limit here, so colour 1.2 at
        // alpha 1.0 is counted once, as colour above alpha, and not also as out of range.
        const float top = premultiplied ? p[3] : std::max({p[0], p[1], p[2], p[3]});
        if (std::min({p[0], p[1], p[2], p[3]}) < -tolerance || top > 1.0f + tolerance) ++verdict.outOfRange;
        if (premultiplied && std::max({p[0], p[1], p[2]}) > p[3] + tolerance) ++verdict.colourAboveAlpha;
    }
    return verdict;
}
}  // namespace

PremultipliedVerdict checkPremultiplied(const PremultipliedImage& image, float tolerance) {
    return checkValues(image, tolerance, true);
}
PremultipliedVerdict checkStraight(const PremultipliedImage& image, float tolerance) {
    return checkValues(image, tolerance, false);
}

// Compares every pixel with the first, channel by channel, not with its neighbour, so a slow
// gradient cannot pass in small steps. Empty and one-pixel pictures count as flat.
bool isFlat(const PremultipliedImage& image, float tolerance) {
    if (image.rgba.size() < 4) return true;
    for (size_t i = 4; i < image.rgba.size(); ++i) {
        // NaN compares unequal: a picture with NaN is not "flat" by this test.
        if (!(std::fabs(image.rgba[i] - image.rgba[i % 4]) <= tolerance)) return false;
    }
    return true;
}

float maxDifference(const PremultipliedImage& a, const PremultipliedImage& b) {
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size())
        return std::numeric_limits<float>::infinity();
    float worst = 0.0f;
    for (size_t i = 0; i < a.rgba.size(); ++i) {
        const float d = std::fabs(a.rgba[i] - b.rgba[i]);
        // The negated comparison lets NaN in, which is then stored as infinity. Two equal
        // infinities also end up there, because their difference is NaN.
        if (!(d <= worst)) worst = std::isnan(d) ? std::numeric_limits<float>::infinity() : d;
    }
    return worst;
}

int InputTexture::paddedSide(int side, int maxSide) {
    // Side 100 rounds up to 128 and becomes 160; side 64 becomes 96. The extra 32 leaves a margin
    // even on exact multiples of 64. At the texture limit the margin shrinks or vanishes, but the
    // result never falls below the side itself.
    const int padded = (side + 63) / 64 * 64 + 32;
    return std::min(padded, std::max(side, maxSide));
}

// Writes only image.width texels of each row, so with a larger rowTexels the padding to the right
// survives. texels_ must already be sized for rowTexels times the picture's height.
void InputTexture::prepare(const Image& image, int rowTexels) {
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* src = &image.rgba[static_cast<size_t>(image.height - 1 - y) * image.width * 4];
        uint8_t* dst = &texels_[static_cast<size_t>(y) * rowTexels * 4];
        for (int x = 0; x < image.width; ++x) {
            const unsigned a = src[x * 4 + 3];
            for (int c = 0; c < 3; ++c) dst[x * 4 + c] = static_cast<uint8_t>((src[x * 4 + c] * a + 127u) / 255u);
            dst[x * 4 + 3] = static_cast<uint8_t>(a);
        }
    }
}

bool InputTexture::upload(const Image& image, std::string& error) {
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    if (image.width < 1 || image.height < 1 || image.width > maxSide || image.height > maxSide) {
        error = "image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " does not fit a texture (at most " + std::to_string(maxSide) + " a side)";
        return false;
    }
    // Compares the picture's extent, not the allocation: sides 100 and 110 both pad to 160, yet a
    // change between them needs the full path so the margin is magenta again.
    const bool sameSize = texture_.valid() && record_.Width == static_cast<uint32_t>(image.width) &&
                          record_.Height == static_cast<uint32_t>(image.height);
    if (sameSize) {
        // Smaller than the padded allocation this buffer once held: no allocation.
        texels_.resize(static_cast<size_t>(image.width) * image.height * 4);
        // Rows are packed tightly here because only the picture's rectangle is replaced; the
        // margin keeps the magenta from the full upload.
        prepare(image, image.width);
        texture_.upload(0, 0, image.width, image.height, texels_.data());
        const std::vector<GLenum> errors = drainGLErrors();
        if (!errors.empty()) {
            error = "cannot upload the input texture: " + glErrorName(errors.front());
            return false;
        }
        return true;
    }
    const int hw = paddedSide(image.width, maxSide);
    const int hh = paddedSide(image.height, maxSide);

    // The whole buffer is filled with padding first; prepare() then overwrites the picture's
    // corner.
    texels_.resize(static_cast<size_t>(hw) * hh * 4);
    for (size_t i = 0; i < texels_.size(); i += 4)
        std::copy(kPadding, kPadding + 4, texels_.begin() + static_cast<std::ptrdiff_t>(i));
    // Premultiply and flip into the bottom-left corner.
    prepare(image, hw);

    texture_.allocate(hw, hh, GL_RGBA8, texels_.data());
    const std::vector<GLenum> errors = drainGLErrors();
    if (!errors.empty()) {
        error = "cannot upload the input texture: " + glErrorName(errors.front());
        return false;
    }
    // The record changes only after a clean upload. A plug-in finds the picture's edge from these
    // pairs: width 100 in an allocation of 160 ends at texture coordinate 0.625.
    record_.Width = static_cast<uint32_t>(image.width);
    record_.Height = static_cast<uint32_t>(image.height);
    record_.HardwareWidth = static_cast<uint32_t>(hw);
    record_.HardwareHeight = static_cast<uint32_t>(hh);
    record_.Handle = texture_.id();
    return true;
}

HostTarget::~HostTarget() { release(); }

// Zeroing the names makes a second call do nothing, so allocate(), an owner and the destructor can
// each call it.
void HostTarget::release() {
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (texture_) glDeleteTextures(1, &texture_);
    framebuffer_ = 0;
    texture_ = 0;
    width_ = height_ = 0;
}

bool HostTarget::allocate(int width, int height, Format format, std::string& error) {
    // A framebuffer name that outlives allocate() belongs to a complete target, since failures
    // release it; matching size and format is therefore enough.
    if (framebuffer_ && width == width_ && height == height_ && format == format_) return true;
    release();
    // Read after release(), because deleting a bound framebuffer resets that binding to 0; a name
    // saved earlier could be a deleted one that can no longer be bound.
    const GLint draw = boundFramebuffer(GL_DRAW_FRAMEBUFFER_BINDING);
    const GLint read = boundFramebuffer(GL_READ_FRAMEBUFFER_BINDING);
    const GLenum internal = format == Format::RGBA8 ? GL_RGBA8 : format == Format::RGBA16F ? GL_RGBA16F : GL_RGBA32F;
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), width, height, 0, GL_RGBA,
                 format == Format::RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT, nullptr);
    // The default minifying filter expects mipmaps; with this single level the texture would be
    // incomplete when sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    // Has to be asked while the new framebuffer is still bound, before the caller's bindings
    // return.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    const std::vector<GLenum> errors = drainGLErrors();
    if (status != GL_FRAMEBUFFER_COMPLETE || !errors.empty()) {
        error = "cannot create a " + std::to_string(width) + "x" + std::to_string(height) + " output framebuffer";
        release();
        return false;
    }
    width_ = width;
    height_ = height;
    format_ = format;
    return true;
}

HostBinding HostTarget::binding() const {
    HostBinding b;
    b.framebuffer = framebuffer_;
    b.viewport = {0, 0, width_, height_};
    return b;
}

void HostTarget::bind() const {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, width_, height_);
}

// Acts on whatever framebuffer is bound for drawing, so bind() must come first. It also leaves the
// clear colour at transparent black.
void HostTarget::clear() const {
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

PremultipliedImage HostTarget::read() const {
    PremultipliedImage image;
    image.width = width_;
    image.height = height_;
    image.rgba.resize(static_cast<size_t>(width_) * height_ * 4);
    const GLint read = boundFramebuffer(GL_READ_FRAMEBUFFER_BINDING);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    // Floats keep values outside 0..1 and NaN from float targets, which the checks rely on. Pixels
    // of 16 bytes satisfy every pack alignment, so the rows arrive without gaps.
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_FLOAT, image.rgba.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    flipRows(image.rgba, width_, height_);
    return image;
}

const char* formatName(HostTarget::Format format) {
    switch (format) {
    case HostTarget::Format::RGBA8: return "RGBA8";
    case HostTarget::Format::RGBA16F: return "RGBA16F";
    case HostTarget::Format::RGBA32F: return "RGBA32F";
    }
    // Reached only by a value outside the enum; without a default label a compiler can warn when a
    // new format has no case.
    return "?";
}

}  // namespace oruhost
