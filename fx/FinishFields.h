// The fields the 3D finish and the volume look read at a pixel, remade once a
// frame at field size. Where a pixel read the mask field five times and the
// body field once for its slopes, its wide blur and the body's velocity, it
// reads three textures here: `at` holds the fields' own texels (coverage,
// wide blur, velocity: half floats copied as they are, read where the fields
// were, so the reads are the same), `slopes` and `more` the differences the
// slopes take two texels either side, in full floats, with kPad texels past
// each edge that hold what the edge clamp of the old reads gave. A filtered
// read of differences is the difference of the filtered reads; the results
// differ from the old ones by float rounding only.
#pragma once

#include "RenderTargets.h"
#include "ffgl/ffglex/FFGLFBO.h"
#include "ffgl/ffglex/FFGLScreenQuad.h"
#include "ffgl/ffglex/FFGLShader.h"
#include "ffgl/ffglex/Texture2D.h"

namespace fx {

class FinishFields {
public:
    static constexpr int kPad = 2;  // the slopes reach two texels

    FinishFields() = default;
    FinishFields(const FinishFields&) = delete;
    FinishFields& operator=(const FinishFields&) = delete;

    bool compile();
    bool isReady() const { return atProgram_.IsReady() && slopesProgram_.IsReady(); }
    void release();

    // Remakes all three from the mask and body fields, both of `field` size.
    // False when a target cannot be made: the frame then has none to read.
    // The viewport is left at the slopes' size.
    bool draw(GLuint hostFramebuffer, GLuint maskField, GLuint bodyField, Size field,
              const ffglex::FFGLScreenQuad& quad);

    GLuint at() const { return at_.GetTextureID(); }
    GLuint slopes() const { return slopes_.GetTextureID(); }
    GLuint more() const { return more_.id(); }
    // A picture coordinate uv (0..1) to the padded textures': uv x (x, y) + (z, w).
    void map(float out[4]) const;

private:
    bool makeTargets(Size field, GLuint hostFramebuffer);

    ffglex::FFGLShader atProgram_, slopesProgram_;
    ffglex::FFGLFBO at_, slopes_;
    ffglex::Texture2D more_;  // slopes_'s second colour attachment
    Size field_;
};

}  // namespace fx
