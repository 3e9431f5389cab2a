/*
 * Two passes turn the mask and body fields into three textures: the first writes `at` at field
 * size, the second fills the padded `slopes` and `more` together. draw() remakes the targets when
 * the field size changes, and field_ stays empty while they are not usable. compile() has to
 * succeed first, and map() follows the size draw() last settled on.
 */
#include "FinishFields.h"

#include "PassShaders.h"
#include "PassUtil.h"

namespace fx {

bool FinishFields::compile() {
    if (!atProgram_.Compile(kPassVS, kFinishAtFS) || !slopesProgram_.Compile(kPassVS, kFinishSlopesFS)) return false;
    atProgram_.Set("maskField", 0);
    atProgram_.Set("bodyField", 1);
    slopesProgram_.Set("maskField", 0);
    slopesProgram_.Set("pad", kPad);
    return true;
}

void FinishFields::release() {
    atProgram_.FreeGLResources();
    slopesProgram_.FreeGLResources();
    at_.Release();
    slopes_.Release();
    more_.release();
    field_ = Size{};
}

bool FinishFields::makeTargets(Size field, GLuint hostFramebuffer) {
    at_.Release();
    if (makeTargetPair(slopes_, more_, field.w + 2 * kPad, field.h + 2 * kPad, GL_RGBA32F, GL_RGBA32F, GL_LINEAR,
                       hostFramebuffer) &&
        at_.Initialise(field.w, field.h, GL_RGBA16F))
        return true;
    at_.Release();
    slopes_.Release();
    more_.release();
    return false;
}

bool FinishFields::draw(GLuint hostFramebuffer, GLuint maskField, GLuint bodyField, Size field,
                        const ffglex::FFGLScreenQuad& quad) {
    if (!isReady() || field.empty() || !maskField || !bodyField) return false;
    // A failed attempt leaves field_ empty, which differs from the non-empty size asked for, so
    // the next frame tries again.
    if (field != field_ || !at_.IsAllocated()) field_ = makeTargets(field, hostFramebuffer) ? field : Size{};
    if (field_.empty()) return false;
    runPass(at_, hostFramebuffer, atProgram_, quad, [&](ffglex::FFGLShader&, UnitBindings& units) {
        units.bind(0, maskField);
        units.bind(1, bodyField);
    });
    runPass(slopes_, hostFramebuffer, slopesProgram_, quad,
            [&](ffglex::FFGLShader&, UnitBindings& units) { units.bind(0, maskField); });
    return true;
}

// The pad shrinks and shifts the coordinate: at 480 wide the texture is 484, so u 0 lands at 2/484
// and u 1 at 482/484.
void FinishFields::map(float out[4]) const {
    const float w = static_cast<float>(field_.w), h = static_cast<float>(field_.h);
    const float pw = w + 2.0f * kPad, ph = h + 2.0f * kPad;
    out[0] = w / pw;
    out[1] = h / ph;
    out[2] = static_cast<float>(kPad) / pw;
    out[3] = static_cast<float>(kPad) / ph;
}

}  // namespace fx
