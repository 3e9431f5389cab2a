// Small pieces every pass of the pipeline uses: texture units bound for the
// length of a pass, and one full-screen draw into a target.
#pragma once

#include <cmath>
#include <cstdint>

#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"
#include "ffgl/ffglex/Scoped.h"
#include "ffgl/ffglex/Texture2D.h"

namespace fx {

// Textures bound to units for one pass (2D, or buffer textures); every unit
// is unbound again and unit 0 made active when it goes out of scope.
class UnitBindings {
public:
    UnitBindings() = default;
    UnitBindings(const UnitBindings&) = delete;
    UnitBindings& operator=(const UnitBindings&) = delete;
    ~UnitBindings() {
        for (GLuint unit = 0; unit < 32; ++unit) {
            if (!((planes_ | buffers_) & (1u << unit))) continue;
            glActiveTexture(GL_TEXTURE0 + unit);
            if (planes_ & (1u << unit)) glBindTexture(GL_TEXTURE_2D, 0);
            if (buffers_ & (1u << unit)) glBindTexture(GL_TEXTURE_BUFFER, 0);
        }
        if (planes_ | buffers_) glActiveTexture(GL_TEXTURE0);
    }
    void bind(GLuint unit, GLuint texture) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, texture);
        planes_ |= 1u << unit;
    }
    void bindBuffer(GLuint unit, GLuint texture) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_BUFFER, texture);
        buffers_ |= 1u << unit;
    }

private:
    uint32_t planes_ = 0;   // units with a 2D texture bound
    uint32_t buffers_ = 0;  // units with a buffer texture bound
};

// The host's viewport as a frame found it; every stage puts it back.
struct Viewport {
    GLint x = 0, y = 0, w = 0, h = 0;
    void restore() const { glViewport(x, y, w, h); }
};

// Per-sixtieth-of-a-second factors raised to 60 x dt, so smoothing does not
// depend on the frame rate.
inline float perSixtieth(float factorPer60th, float dt) {
    return static_cast<float>(std::pow(static_cast<double>(factorPer60th), 60.0 * static_cast<double>(dt)));
}

// Makes `texture` (of the target's size) the second colour attachment of
// `target`'s framebuffer, so that a pass draws its outputs 0 and 1 into both;
// false when the framebuffer is then incomplete.
inline bool attachSecondTarget(ffglex::FFGLFBO& target, GLuint texture, GLuint hostFramebuffer) {
    ffglex::ScopedFBOBinding bind(target.GetGLID(), hostFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, texture, 0);
    const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, buffers);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Remakes `target` (`format`) and `second` (`secondFormat`, `secondFilter`)
// at `w` x `h`, the second as the target's second colour attachment; on a
// failure both are released and the result is false.
inline bool makeTargetPair(ffglex::FFGLFBO& target, ffglex::Texture2D& second, int w, int h, GLenum format,
                           GLenum secondFormat, GLenum secondFilter, GLuint hostFramebuffer) {
    target.Release();
    second.release();
    if (target.Initialise(w, h, format) && second.allocate(w, h, secondFormat, nullptr, secondFilter) &&
        attachSecondTarget(target, second.id(), hostFramebuffer))
        return true;
    target.Release();
    second.release();
    return false;
}

// Draws one quad into `target` over its whole size with `program`; `setup`
// sets uniforms and binds textures. The host's framebuffer is bound again
// afterwards; the viewport is left at the target's size for the caller to
// restore once its stage is done.
template <class Setup>
void runPass(ffglex::FFGLFBO& target, GLuint hostFramebuffer, ffglex::FFGLShader& program,
             const ffglex::FFGLScreenQuad& quad, Setup&& setup) {
    ffglex::ScopedFBOBinding fbo(target.GetGLID(), hostFramebuffer);
    glViewport(0, 0, target.GetWidth(), target.GetHeight());
    ffglex::ScopedShaderBinding bind(program.GetGLID());
    UnitBindings units;
    setup(program, units);
    quad.Draw();
}

}  // namespace fx
