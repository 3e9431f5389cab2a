// Draws made while an instance is set up. Mesa's llvmpipe and zink (and
// other drivers) compile a program's machine code when it is first drawn
// with a given state (the target's format, the formats of the textures it
// reads, blending); unwarmed, that lands in the show frame that first calls
// for the program and freezes the host for most of a second. At set-up each
// stage draws every program a frame can use once, into tiny targets of the
// formats that frame meets, with its own throwaway targets: the instance's
// real targets and temporal state are never touched. The kit holds the tiny
// pictures and targets and gives the host its framebuffers and viewport back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PassUtil.h"
#include "RenderTargets.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/GL.h"

namespace fx {

class WarmUp {
public:
    // `hostFormats`: the formats of the host's framebuffer the frames will draw
    // into (see hostFormatsFor). The bound framebuffers and the viewport are
    // taken as the host's.
    // `drawing` false: the stages only wait for their programs (another
    // instance's warm-up of the same kind drew them already).
    WarmUp(std::vector<GLenum> hostFormats, bool drawing);
    ~WarmUp();
    WarmUp(const WarmUp&) = delete;
    WarmUp& operator=(const WarmUp&) = delete;

    // llvmpipe's texture reads differ for sizes that are powers of two, so
    // the kit's side and the echoes' half of it are none, as a frame's own
    // sizes mostly are not.
    static constexpr int kSide = 21;
    static bool powerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

    // Whether a warm-up of this kind (the effect, named by its program's text,
    // and what else decides the states drawn) is the first on the current
    // context (by its handle); recorded. A later one draws nothing: instances
    // made beside it share its programs, which the driver has compiled
    // already, and those made after the last went find the compiled code in
    // the driver's shader cache, which the first filled (drawing again would
    // only grow the driver's memory, as zink's does by all its pipelines
    // each time). A host's new context that gets an old one's handle is
    // taken for the old one: its first frames then load from that cache.
    static bool firstOfItsKind(const std::string& program, const std::vector<GLenum>& formats,
                               const std::vector<int>& more);
    Size size() const { return {kSide, kSide}; }
    Viewport viewport() const { return {0, 0, kSide, kSide}; }

    bool drawing() const { return draw_; }
    // The host's framebuffer, which every pass binds again after drawing.
    GLuint hostFramebuffer() const { return hostDraw_; }
    const std::vector<GLenum>& hostFormats() const { return hostFormats_; }
    // The formats a host's input may come in: RGBA8 (also the stabilised
    // input's) and the host's own.
    const std::vector<GLenum>& inputFormats() const { return inputFormats_; }
    // A tiny cleared picture to read, and a tiny target standing for the
    // host's framebuffer, of a format; made on first use, null if GL cannot.
    const ffglex::FFGLFBO* picture(GLenum format);
    ffglex::FFGLFBO* target(GLenum format);
    // The host's viewport, as the stages' passes leave their own.
    void restoreViewport() const { host_.restore(); }

    // The format of what is bound for drawing, where it is a framebuffer
    // object with a colour attachment of a known format; else 0.
    static GLenum boundFormat();
    // The host formats to warm for: the bound one when known, else RGBA8 and
    // half float (the formats hosts draw layers in).
    static std::vector<GLenum> hostFormatsFor(GLenum bound);

private:
    ffglex::FFGLFBO* make(std::vector<std::pair<GLenum, std::unique_ptr<ffglex::FFGLFBO>>>& list, GLenum format);

    std::vector<GLenum> hostFormats_;
    std::vector<GLenum> inputFormats_;
    std::vector<std::pair<GLenum, std::unique_ptr<ffglex::FFGLFBO>>> pictures_, targets_;
    bool draw_ = true;
    GLuint hostDraw_ = 0;
    GLuint hostRead_ = 0;
    Viewport host_;
};

}  // namespace fx
