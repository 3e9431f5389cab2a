// The debris materials: how pieces of each kind move and look, and how the
// "Material", "Debris", "Collide", "Ground" and "Inertia" parameters reach
// the debris programs.
#pragma once

#include <cstdint>
#include <vector>

#include "DebrisShapes.h"
#include "ffgl/ffglqs/Params.h"

namespace ffglex {
class FFGLShader;
}

namespace fx {

// 23 four-byte fields; each carries the uniform of the same name.
struct DebrisMaterial {
    float mG;         // gravity, uv/s^2; [0, 0.5) floats (each piece draws a small one)
    float mTau;       // drag time constant of a middle-size piece, s
    float mInherit;   // share of the body's velocity taken at break-off
    float mPop;       // outward throw along the body's surface normal
    float mSpin;      // in-plane spin at break-off, rad/s
    float mFlutA;     // flutter strength
    float mFlutW;     // flutter angular frequency
    float mStretch;   // drop and spark stretch along the travel, per speed
    float mExpand;    // growth over the life
    float mTwinkle;   // flicker depth of light and sparks
    float mAdditive;  // glowing share of a gas piece
    float mLife;      // life in seconds
    float mSizeMin;   // half extent, frame heights
    float mSizeMax;
    float mSpawn;     // break-off rate multiplier
    float mDrip;      // > 0: drips from the underside of a slow body
    float mQuant;     // > 0.5: pixel-snapped
    float mTurb;      // turbulent kicks
    int32_t mShape;   // a DebrisShape (shapes.txt)
    float mSizeBy;    // violence sets the size: + bigger, - smaller
    float mRest;      // restitution
    float mFric;      // friction
    float mCollide;   // collision strength; 0 collides with nothing
};
static_assert(sizeof(DebrisMaterial) == 23 * 4, "23 four-byte fields");

// One material: its label in "Material" and its record. Its index is the
// number an effect names for "Auto", and "Material" lists it at that index
// plus kFirstMaterialOption.
struct DebrisMaterialRow {
    const char* label;
    DebrisMaterial record;
};
constexpr int kDebrisMaterialCount = 10;
extern const DebrisMaterialRow kDebrisMaterials[kDebrisMaterialCount];

// "Material" starts with "None" (0: no debris) and "Auto" (1: the effect's
// own material); the table follows.
constexpr int kFirstMaterialOption = 2;
std::vector<ffglqs::ParamOption::Option> debrisMaterialOptions();

// The record the "Material" option value picks (-1 for "None"), clamped into
// the table.
int debrisMaterialRecord(float materialValue, int automaticMaterial);

// Parameter values the simulation reads besides the record.
struct DebrisControls {
    float amount = 0.35f;   // "Debris"
    float collide = 1.0f;   // "Collide"
    float ground = 1.0f;    // "Ground"
    float inertia = 1.0f;   // "Inertia"
};

void sendSimulationMaterial(ffglex::FFGLShader& program, const DebrisMaterial& m, const DebrisControls& c);
void sendRenderMaterial(ffglex::FFGLShader& program, const DebrisMaterial& m);

}  // namespace fx
