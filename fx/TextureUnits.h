// The texture units of the frame pipeline's effect programs (the main
// versions, pre and state): each framework sampler sits on one fixed unit,
// set once after compiling, and every pass binds its pictures there.
#pragma once

#include "ffgl/ffglex/GL.h"

namespace fx {

enum TextureUnit : GLuint {
    kUnitInput = 0,
    kUnitMask = 1,
    kUnitFinishAt = 2,
    kUnitMotion = 3,
    kUnitPre = 4,
    kUnitBody = 5,
    kUnitReveal = 6,
    kUnitFinishSlopes = 7,
    kUnitState = 8,
    kUnitEcho0 = 9,  // to 12, newest first
    kUnitTileShade = 13,
    kUnitTileMarks = 14,
    kUnitInertia = 15,
    kUnitFinishMore = 16,
};

struct SamplerUnit {
    const char* name;
    TextureUnit unit;
};
constexpr SamplerUnit kSamplerUnits[] = {
    {"inputTexture", kUnitInput},
    {"maskField", kUnitMask},
    {"motionField", kUnitMotion},
    {"preTex", kUnitPre},
    {"physField", kUnitBody},
    {"revealField", kUnitReveal},
    {"stateTex", kUnitState},
    {"echoTex0", kUnitEcho0},
    {"echoTex1", TextureUnit(kUnitEcho0 + 1)},
    {"echoTex2", TextureUnit(kUnitEcho0 + 2)},
    {"echoTex3", TextureUnit(kUnitEcho0 + 3)},
    {"fxTileMarks", kUnitTileMarks},
    {"fxTileShade", kUnitTileShade},
    {"inertiaField", kUnitInertia},
    {"finishAt", kUnitFinishAt},
    {"finishSlopes", kUnitFinishSlopes},
    {"finishMore", kUnitFinishMore},
};

}  // namespace fx
