// Pictures on both sides of the plug-in: files (stb) in straight alpha with
// the top row first; GL textures and framebuffers in premultiplied alpha with
// the bottom row first, as a host keeps them.
#pragma once

#include "ContextContract.h"
#include "ffgl/FFGLAbi.h"
#include "ffgl/ffglex/Texture2D.h"

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

namespace oruhost {

// 8-bit straight (not premultiplied) RGBA, top row first: what files hold.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// Float premultiplied RGBA, top row first: what the host reads back.
struct PremultipliedImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;
    const float* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

bool loadImage(const std::string& pathUtf8, Image& image, std::string& error);
bool writePng(const std::string& pathUtf8, const Image& image, std::string& error);

// Premultiplied in 8 bits, as uploaded: round(c * a / 255), as 0..1 floats.
PremultipliedImage premultiply(const Image& image);
// Divides by alpha where alpha is above zero; transparent pixels become 0,0,0,0.
Image unpremultiply(const PremultipliedImage& image);
// Bilinear, pixel centres on pixel centres as a GPU's filter has them, in
// premultiplied colour so transparent pixels lend no colour to their neighbours.
PremultipliedImage resized(const PremultipliedImage& image, int width, int height);
// `top` over `bottom`, of the same size, as a host stacks a layer over the
// one below: top + (1 - top's alpha) * bottom.
void compositeOver(PremultipliedImage& top, const PremultipliedImage& bottom);

// A hard-edged card: colour bars, a checkerboard, a soft-alpha band and a
// fully transparent hole, so flat, identity and alpha mistakes all show.
Image makeTestCard(int width, int height, int variant = 0);

struct PremultipliedVerdict {
    size_t notFinite = 0;       // NaN or infinity in any channel
    size_t outOfRange = 0;      // a channel below 0 or alpha above 1
    size_t colourAboveAlpha = 0;
    bool valid() const { return notFinite == 0 && outOfRange == 0 && colourAboveAlpha == 0; }
    std::string describe() const;
};
// tolerance absorbs the rounding of half-float targets.
PremultipliedVerdict checkPremultiplied(const PremultipliedImage& image, float tolerance);
// The same for straight colour: every channel in 0..1, none above alpha to count.
PremultipliedVerdict checkStraight(const PremultipliedImage& image, float tolerance);
bool isFlat(const PremultipliedImage& image, float tolerance);
// Largest channel difference; images of different sizes differ by infinity.
float maxDifference(const PremultipliedImage& a, const PremultipliedImage& b);

// The host's input texture: the picture in the bottom-left corner of a larger
// allocation (hosts hand such textures over), the rest a loud opaque magenta
// so a plug-in that ignores the picture's extent shows it.
class InputTexture {
public:
    InputTexture() = default;
    InputTexture(const InputTexture&) = delete;
    InputTexture& operator=(const InputTexture&) = delete;

    // A picture of the size already held replaces only the picture's texels,
    // through a buffer kept between uploads: no allocation per frame.
    bool upload(const Image& image, std::string& error);
    const ffgl::FFGLTextureStruct& record() const { return record_; }
    ffgl::FFGLTextureStruct& record() { return record_; }

    // Allocated size for a picture side: past the next multiple of 64.
    static int paddedSide(int side, int maxSide);

private:
    // Premultiplied and flipped into rows of `rowTexels`, bottom row first.
    void prepare(const Image& image, int rowTexels);
    ffglex::Texture2D texture_;
    ffgl::FFGLTextureStruct record_{};
    std::vector<uint8_t> texels_;
};

// The framebuffer the plug-in draws into.
class HostTarget {
public:
    enum class Format { RGBA8, RGBA16F, RGBA32F };

    HostTarget() = default;
    ~HostTarget();
    HostTarget(const HostTarget&) = delete;
    HostTarget& operator=(const HostTarget&) = delete;

    // Reallocates only when the size or format changes.
    bool allocate(int width, int height, Format format, std::string& error);
    int width() const { return width_; }
    int height() const { return height_; }
    HostBinding binding() const;
    // Binds the framebuffer for drawing and reading and sets the viewport.
    void bind() const;
    // Clears to transparent black, as a host does before a layer draws.
    void clear() const;
    // As the plug-in drew it: premultiplied, or straight from a source whose
    // convention is straight (ColourRule.h); HostInstance::shown() makes it
    // premultiplied either way.
    PremultipliedImage read() const;
    // The colour texture, for a host that shows it with a draw of its own.
    GLuint colourTexture() const { return texture_; }
    void release();

private:
    GLuint framebuffer_ = 0;
    GLuint texture_ = 0;
    int width_ = 0;
    int height_ = 0;
    Format format_ = Format::RGBA8;
};

// "RGBA8", "RGBA16F", "RGBA32F".
const char* formatName(HostTarget::Format format);

}  // namespace oruhost
